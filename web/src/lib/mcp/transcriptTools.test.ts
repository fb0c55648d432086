import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { callTool as call } from "./agentTesting";
import { forgetAvailability } from "./backend";
import { wordState } from "./editEngine";

let native: ScriptedBridge;
const words = ["So", "this", "is", "the", "checkout", "page"].map((text, index) => ({ text, start: index * 1000, end: index * 1000 + 600 }));
const transcriptFile = (wordTiming = "word") => ({
  schema: "tovrenic.transcript",
  version: 1,
  engine: "whisper",
  language: "en",
  wordTiming,
  durationMs: 6000,
  segments: [
    { start: 0, end: 2600, text: "So this is" },
    { start: 3000, end: 5600, text: "the checkout page" },
  ],
  words,
  createdAt: 1,
});

beforeEach(() => {
  forgetAvailability();
  native = installScriptedBridge();
  native.answer("account", { value: { signedIn: false } });
  native.answer("get_settings", { value: { webUrl: "" } });
  native.answer("get_project", {
    value: {
      id: "p1",
      title: "Demo",
      status: "ready",
      mode: "screen",
      durationMs: 6000,
      files: { screen: "/videos/p1/screen.mp4" },
      editRevision: 1,
      transcript: { status: "done" },
      editState: { version: 2, trim: { startMs: 0, endMs: 5000 }, cuts: [{ id: "c1", startMs: 900, endMs: 1400 }] },
      zoomEffects: [],
    },
  });
  native.answer("get_transcript", { value: transcriptFile() });
});

afterEach(() => removeBridge());

describe("word states", () => {
  it.each([
    ["inside the trim and no cut", { start: 100, end: 500 }, "kept"],
    ["half in a cut", { start: 1000, end: 1200 }, "cut"],
    ["less than half in a cut", { start: 1300, end: 1600 }, "kept"],
    ["more than half past the trim", { start: 4800, end: 5300 }, "trimmed"],
    ["half inside the trim", { start: 4800, end: 5200 }, "kept"],
    ["of no length, inside a cut", { start: 1000, end: 1000 }, "cut"],
  ] as const)("a word %s is %s", (_what, word, state) => {
    expect(wordState(word, [{ startMs: 900, endMs: 1400 }], { startMs: 0, endMs: 5000 })).toBe(state);
  });
});

describe("get_transcript", () => {
  it("lists the words with their states and pages through them", async () => {
    const first = await call("get_transcript", { videoId: "p1", limit: 2 });
    expect(first).toMatchObject({ videoId: "p1", versionId: "main", language: "en", wordTiming: "word", totalWords: 6, matchingWords: 6, offset: 0, nextOffset: 2 });
    expect(first.words).toEqual([
      { index: 0, text: "So", startMs: 0, endMs: 600, state: "kept" },
      { index: 1, text: "this", startMs: 1000, endMs: 1600, state: "cut" },
    ]);
    expect(first.segments).toEqual([{ startMs: 0, endMs: 2600, text: "So this is" }]);
    const last = await call("get_transcript", { videoId: "p1", offset: 4, limit: 5000 });
    expect(last.words.map((word: { state: string }) => word.state)).toEqual(["kept", "trimmed"]);
    expect(last.nextOffset).toBeNull();
    expect((await call("get_transcript", { videoId: "p1", offset: 10 })).words).toEqual([]);
  });

  it("keeps the words that overlap fromMs to toMs", async () => {
    const reply = await call("get_transcript", { videoId: "p1", fromMs: 2500, toMs: 4000 });
    expect(reply.words.map((word: { index: number }) => word.index)).toEqual([2, 3]);
    expect(reply.matchingWords).toBe(2);
  });

  it.each([
    ["estimated timings", () => native.answer("get_transcript", { value: transcriptFile("estimated") }), "This transcript has no word timings. Re-transcribe it in Tovrenic to edit by words."],
    ["no transcript", () => native.answer("get_transcript", { value: null }), "This project has no transcript yet. Transcribe it in the Tovrenic editor first."],
  ])("answers a hint for %s", async (_what, arrange, hint) => {
    arrange();
    expect(await call("get_transcript", { videoId: "p1" })).toMatchObject({ totalWords: 0, words: [], hint });
  });

  it("refuses a negative offset", async () => {
    expect(await call("get_transcript", { videoId: "p1", offset: -1 })).toEqual({ error: "offset must be a whole number, 0 or more." });
  });
});
