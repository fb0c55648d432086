import { describe, expect, test } from "vitest";
import { editBackup } from "./backup";
import { renderedVideoName, safeFileName, savedExportName } from "./fileNames";
import { outputFormats } from "./formats";

describe("safe file names", () => {
  test.each([
    ["My Demo", "My-Demo"],
    ["Crème brûlée", "Creme-brulee"],
    ["a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j"],
    ["../../etc/passwd", "etc-passwd"],
    ["  Spaces   and---dashes  ", "Spaces-and-dashes"],
    ["Report. . .", "Report"],
    ["...hidden", "hidden"],
    ["clip.mp4", "clip"],
    ["Notes.JSON", "Notes"],
    ["emoji 🎬 title", "emoji-title"],
    ["tab\there", "tabhere"],
    ["ﬁle", "file"],
    ["", "kestavo-recording"],
    ["***", "kestavo-recording"],
    ["CON", "kestavo-recording"],
    ["lpt1", "kestavo-recording"],
    ["console", "console"],
  ])("%j becomes %j", (title, expected) => {
    expect(safeFileName(title)).toBe(expected);
  });

  test("is cut to 80 characters", () => {
    expect(safeFileName("x".repeat(200))).toBe("x".repeat(80));
  });

  test("an exported version is named after the title and the version", () => {
    expect(renderedVideoName("Demo", outputFormats.mov, "Short cut")).toBe("Demo-Short-cut.mov");
    expect(savedExportName("Demo", outputFormats.webm)).toBe("Demo.webm");
  });

  // No name may end in a separator in front of its extension.
  test.each([
    ["Eco clip", "captions?", "mp4", "Eco-clip-captions.mp4"],
    ["Eco clip", "captions:", "mp4", "Eco-clip-captions.mp4"],
    ["Eco clip", "Captions *", "webm", "Eco-clip-Captions.webm"],
    ["Eco clip", "captions -", "mov", "Eco-clip-captions.mov"],
    ["Eco clip", "captions (en)", "mp4", "Eco-clip-captions-en.mp4"],
    ["Eco clip", " - ", "mp4", "Eco-clip.mp4"],
    ["Eco clip?", undefined, "mp4", "Eco-clip.mp4"],
    ["clip-.mp4", undefined, "mp4", "clip.mp4"],
    ["Notes - .json", undefined, "webm", "Notes.webm"],
    [`${"x".repeat(79)} y`, undefined, "mp4", `${"x".repeat(79)}.mp4`],
    ["???", "captions", "mp4", "captions.mp4"],
  ] as const)("%j, version %j, as %s is saved as %j", (title, version, extension, expected) => {
    const format = Object.values(outputFormats).find((candidate) => candidate.extension === extension)!;
    expect(renderedVideoName(title, format, version)).toBe(expected);
    expect(savedExportName(title, format, version)).toBe(expected);
  });
});

describe("edit backup", () => {
  test("holds the edit and names the media without storing it", () => {
    const { fileName, text } = editBackup({
      title: "My Demo",
      mode: "screen_camera",
      durationMs: 2000,
      mediaType: "video/quicktime",
      hasScreenLayer: false,
      hasCameraLayer: true,
      editState: { version: 3 },
      zoomEffects: [],
    });
    expect(fileName).toBe("My-Demo.kestavo.json");
    expect(text).toContain('\n  "schema": "kestavo.project"');
    expect(JSON.parse(text)).toEqual({
      schema: "kestavo.project",
      version: 1,
      video: { title: "My Demo", mode: "screen_camera", durationMs: 2000 },
      assets: { original: "My-Demo-original.mov", camera: "My-Demo-camera.mov" },
      edits: { editState: { version: 3 }, zoomEffects: [] },
    });
  });
});
