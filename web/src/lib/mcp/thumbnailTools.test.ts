import { describe, expect, it } from "vitest";
import type { LibraryService } from "./backend";
import { defaultFrameMs, setThumbnail, thumbnailRequest, type ThumbnailHost } from "./thumbnailTools";
import { McpToolError } from "./toolKit";

describe("thumbnail requests", () => {
  it.each([
    [10_000, 2000],
    [100, 50],
    [30, 0],
    [400, 150],
  ])("takes the frame of a %i ms recording at %i ms", (durationMs, frameMs) => {
    expect(defaultFrameMs(durationMs)).toBe(frameMs);
  });

  it.each([
    [{ theme: "neon" }, "theme must be one of: classic, paper, midnight, headline, editorial, console, aurora, split, cinema, poster, glass, pop, auto. list_title_themes describes them."],
    [{ title: "  " }, "title must be non-empty text"],
    [{ title: "t".repeat(201) }, "title can be at most 200 characters"],
    [{ subtitle: "s".repeat(121) }, "subtitle can be at most 120 characters"],
    [{ frameMs: -1 }, "frameMs must be a number of milliseconds, 0 or more"],
    [{ frameMs: 10_001 }, "frameMs 10001 is past the end of the recording (10000 ms)"],
  ])("refuses %j", (args, message) => {
    expect(() => thumbnailRequest(args, {}, "Demo", 10_000)).toThrow(new McpToolError(message));
  });

  it("defaults to the saved thumbnail theme and the title, and picks a theme for auto", () => {
    expect(thumbnailRequest({}, { titleThemes: { title: "paper", thumbnail: "glass", linked: false } }, "Demo", 10_000)).toEqual({
      requestedTheme: "glass",
      theme: "glass",
      title: "Demo",
      frameMs: 2000,
    });
    // "auto" waits for the frame.
    expect(thumbnailRequest({ theme: "auto", title: " Ship it! ", frameMs: 1234.6, subtitle: "" }, {}, "Demo", 10_000)).toEqual({
      requestedTheme: "auto",
      theme: "auto",
      title: "Ship it!",
      frameMs: 1235,
    });
  });
});

describe("saving a thumbnail", () => {
  const project = (extra: object = {}) => ({
    id: "p1",
    title: "Demo",
    status: "ready",
    durationMs: 10_000,
    dir: "/videos/p1/",
    files: { screen: "screen.mp4" },
    editState: { version: 3, tracks: [] },
    ...extra,
  });
  const library = (stored: object, signedIn = true) =>
    ({ getProject: async () => stored, signedIn: async () => signedIn, probeDurationMs: async () => 0, cursorLog: async () => null, keyLog: async () => null }) as unknown as LibraryService;
  const host = (upload: () => Promise<unknown> = async () => null) => {
    const written: { projectId: string; versionId: string | null; type: string }[] = [];
    const value: ThumbnailHost = {
      render: async (file, request) => {
        expect(file).toBe("/videos/p1/screen.mp4");
        return { jpeg: new Blob([request.title], { type: "image/jpeg" }), theme: request.theme === "auto" ? "cinema" : request.theme };
      },
      showMain: async () => null,
      write: async (file, projectId, versionId) => written.push({ projectId, versionId, type: file.type }),
      uploadCloud: upload,
    };
    return { value, written };
  };

  it.each<[string, object, boolean, () => Promise<unknown>, object]>([
    ["a project only here", {}, true, async () => null, { cloud: "not-uploaded", note: "Saved as the project's thumbnail on this computer." }],
    ["a cloud copy while signed out", { cloud: { videoId: "c1" } }, false, async () => null, { cloud: "signed-out" }],
    ["a cloud copy", { cloud: { videoId: "c1" } }, true, async () => null, { cloud: "updated", note: "Saved as the project's thumbnail and updated on Tovrenic." }],
    [
      "a cloud copy that refuses it",
      { cloud: { videoId: "c1" } },
      true,
      () => Promise.reject("The upload was refused"),
      { cloud: "failed", cloudError: "The upload was refused", note: "Saved as the project's thumbnail here; the copy on Tovrenic could not be updated (The upload was refused)." },
    ],
  ])("reports %s", async (_what, extra, signedIn, upload, expected) => {
    const { value, written } = host(upload);
    const reply = await setThumbnail(library(project(extra), signedIn), { videoId: "p1" }, value);
    expect(reply).toMatchObject({ videoId: "p1", versionId: "main", status: "done", theme: "classic", frameMs: 2000, ...expected });
    expect(written).toEqual([{ projectId: "p1", versionId: null, type: "image/jpeg" }]);
  });

  it("reports the theme the frame settled for auto", async () => {
    const { value } = host();
    expect(await setThumbnail(library(project()), { videoId: "p1", theme: "auto" }, value)).toMatchObject({ requestedTheme: "auto", theme: "cinema" });
  });

  it("writes a version's thumbnail into the version and leaves the cloud copy alone", async () => {
    const uploads: string[] = [];
    const { value, written } = host(async () => uploads.push("p1"));
    const stored = project({ cloud: { videoId: "c1" }, versions: [{ id: "v-1", name: "Short", title: "Short take", editState: { version: 3, tracks: [] } }] });
    const reply = await setThumbnail(library(stored), { videoId: "p1", versionId: "v-1" }, value);
    expect(reply).toMatchObject({ versionId: "v-1", title: "Short take", cloud: "not-uploaded" });
    expect(written).toEqual([{ projectId: "p1", versionId: "v-1", type: "image/jpeg" }]);
    expect(uploads).toEqual([]);
  });
});
