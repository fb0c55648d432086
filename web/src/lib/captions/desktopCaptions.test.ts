import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { saveCaptionFile, saveEditedCaptions } from "./desktopCaptions";
import { normalizeCaptionCues, normalizeCaptionStyle } from "./track";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
});

afterEach(() => removeBridge());

const cues = normalizeCaptionCues([{ id: "caption-1", startMs: 62_500, endMs: 64_000, text: "Hi" }], 100_000);
const stored = { language: "en", revision: 2, cues, style: normalizeCaptionStyle({ preset: "boxed" }) };
const edited = { language: "en", cues, style: normalizeCaptionStyle({ preset: "pop" }) };

describe("saveEditedCaptions", () => {
  it("saves the whole track for the recording's own edit", async () => {
    await saveEditedCaptions("p1", edited, stored, "main");
    expect(native.calls).toEqual([
      { name: "save_caption_track", payload: { id: "p1", track: { ...edited, revision: 3 } } },
    ]);
  });

  it("keeps the shared style and gives a version its own", async () => {
    await saveEditedCaptions("p1", edited, stored, "v1");
    expect(native.calls.map((call) => call.name)).toEqual(["save_caption_track", "update_version"]);
    expect(native.calls[0].payload).toMatchObject({ track: { style: { preset: "boxed" }, revision: 3 } });
    expect(native.calls[1].payload).toEqual({ id: "p1", versionId: "v1", patch: { captionStyle: edited.style } });
  });
});

describe("saveCaptionFile", () => {
  it("saves the SubRip text into the exports folder under a clean name", async () => {
    expect(await saveCaptionFile("p1", cues, "srt", "Demo take #2")).toBe("Saved in the project's exports folder");
    const [call] = native.calls;
    expect(call.name).toBe("save_export");
    expect(call.headers).toEqual({ "x-project-id": "p1", "x-file-name": "Demo-take-2.srt" });
    expect(new TextDecoder().decode(call.payload as Uint8Array)).toBe("1\n00:01:02,500 --> 00:01:04,000\nHi\n");
  });
});
