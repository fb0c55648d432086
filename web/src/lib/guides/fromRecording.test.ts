import { describe, expect, test } from "vitest";
import type { StepBlock } from "./document";
import { cutText, guideFromRecording, keptAt, mergeShortSentences, narrationNear, sceneChangeTimes, transcriptSentences } from "./fromRecording";

const steps = (blocks: unknown[]) => blocks as StepBlock[];
const words = (...entries: [number, number, string][]) => entries.map(([start, end, text]) => ({ start, end, text }));

describe("moments from the recording's length", () => {
  test.each([
    [10_000, [2500, 7500]],
    [2000, [1000]],
    [60_000, [3750, 11250, 18750, 26250, 33750, 41250, 48750, 56250]],
    [0, []],
  ])("a recording of %s ms", (durationMs, times) => {
    const result = guideFromRecording({ durationMs });
    expect(result.kind).toBe(times.length > 0 ? "interval" : "empty");
    expect(steps(result.blocks).map((step) => step.pendingFrame?.timeMs)).toEqual(times);
    expect(steps(result.blocks).every((step) => step.text === "" && !step.textEdited)).toBe(true);
  });

  test("scene changes that are kept come before sampling", () => {
    const result = guideFromRecording({ durationMs: 10_000, sceneChanges: [1000, 5000], cuts: [{ startMs: 4000, endMs: 6000 }] });
    expect(result.kind).toBe("scenes");
    expect(steps(result.blocks).map((step) => step.pendingFrame?.timeMs)).toEqual([1000]);
  });

  test("a recording with a cloud copy starts with its video at the trim start", () => {
    const result = guideFromRecording({ durationMs: 10_000, videoId: "vid", trim: { startMs: 1200.4, endMs: 0 } }, "empty");
    expect(result).toMatchObject({ kind: "empty", blocks: [{ kind: "video", video: { videoId: "vid", startMs: 1200 }, caption: "Watch the video" }] });
    expect(guideFromRecording({ durationMs: 1000 }, "empty").blocks).toEqual([]);
  });
});

describe("steps from logged clicks and keys", () => {
  const input = {
    durationMs: 30_000,
    clicks: [
      { startMs: 1000, x: 0.5, y: 0.25 },
      { startMs: 5000, x: 0.1, y: 0.1 },
      { startMs: 20_000, x: 1.2, y: 0.5 },
    ],
    keys: [
      { startMs: 5500, label: "hello" },
      { startMs: 9000, label: "⌘S" },
      { startMs: 12_000, label: "Page Down" },
      { startMs: 29_000, label: "late" },
    ],
    cuts: [{ startMs: 4000, endMs: 4500 }, { startMs: 19_000, endMs: 21_000 }],
    trim: { startMs: 0, endMs: 25_000 },
    words: words([800, 1200, "Open"], [1300, 2000, "the menu."]),
    videoId: "vid",
  };

  test("merges clicks and typing, keys become their own steps, and cut or trimmed events are left out", () => {
    const result = guideFromRecording(input);
    expect(result.kind).toBe("clicks");
    const built = steps(result.blocks.slice(1));
    expect(built.map((step) => step.action?.type)).toEqual(["click", "type", "key", "key"]);
    expect(built.map((step) => step.pendingFrame?.timeMs)).toEqual([880, 4880, 9000, 12_000]);
    expect(built[0].pendingFrame).toEqual({ timeMs: 880, raw: true, click: { x: 0.5, y: 0.25 } });
    expect(built[1].action).toEqual({ type: "type", value: "hello" });
    expect(built[0].note).toBe("Open the menu.");
    expect(built.every((step) => step.videoId === "vid" && step.image === undefined)).toBe(true);
  });

  test("keptAt follows the trim and the cuts", () => {
    expect(keptAt(4000, input.cuts, input.trim)).toBe(false);
    expect(keptAt(4500, input.cuts, input.trim)).toBe(true);
    expect(keptAt(25_000, input.cuts, input.trim)).toBe(false);
    expect(keptAt(99_999, [], { startMs: 0, endMs: 0 })).toBe(true);
  });
});

describe("steps from narration", () => {
  test("sentences end at punctuation, pauses and 40 words; short ones are merged", () => {
    const sentences = transcriptSentences(words([0, 300, "Hi"], [400, 500, "there ."], [600, 900, "Now"], [950, 1000, "open"], [1100, 1200, "the"], [1250, 1300, "menu"], [1350, 1400, "and"], [1450, 1500, "save!"], [5000, 5200, "Later"]));
    expect(sentences.map((sentence) => sentence.text)).toEqual(["Hi there.", "Now open the menu and save!", "Later"]);
    const merged = mergeShortSentences(sentences);
    expect(merged.map((sentence) => sentence.text)).toEqual(["Hi there. Now open the menu and save!", "Later"]);
    expect(merged[0]).toMatchObject({ startMs: 0, endMs: 1500 });
  });

  test("a transcript without clicks gives one step per sentence, with private values masked", () => {
    const result = guideFromRecording({ durationMs: 10_000, words: words([0, 400, "Mail"], [500, 900, "ana@example.com"], [1000, 1400, "now."]) });
    expect(result.kind).toBe("transcript");
    expect(steps(result.blocks)).toMatchObject([{ text: "Mail ••• now.", timestampMs: 700, pendingFrame: { timeMs: 700 }, textEdited: true }]);
  });

  test("the narration near a moment: inside, up to 4 s before, up to 2 s after", () => {
    const spoken = words([1000, 2000, "Click save."]);
    expect(narrationNear(spoken, 1500)).toBe("Click save.");
    expect(narrationNear(spoken, 5000)).toBe("Click save.");
    expect(narrationNear(spoken, 7000)).toBeUndefined();
    expect(narrationNear(spoken, 0)).toBe("Click save.");
    expect(narrationNear(words([3000, 4000, "Later."]), 0)).toBeUndefined();
  });

  test("cutting at a space beyond 60 %", () => {
    expect(cutText("aaaa bbbb cccc", 12)).toBe("aaaa bbbb…");
    expect(cutText("aaaaaaaaaaaa bb", 12)).toBe("aaaaaaaaaaa…");
    expect(cutText("short", 12)).toBe("short");
  });
});

describe("scene changes", () => {
  test("a new scene when the picture differs by 8 % and 2 s have passed", () => {
    const dark = [0, 0, 0, 0];
    const light = [40, 40, 40, 40];
    const samples = [
      { tMs: 0, luma: dark },
      { tMs: 1000, luma: light },
      { tMs: 2500, luma: light },
      { tMs: 3000, luma: [45, 45, 45, 45] },
      { tMs: 6000, luma: dark },
    ];
    expect(sceneChangeTimes(samples)).toEqual([0, 2500, 6000]);
    expect(sceneChangeTimes(samples, { max: 2 })).toEqual([0, 2500]);
  });
});
