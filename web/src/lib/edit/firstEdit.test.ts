import { describe, expect, it } from "vitest";
import { addDefaultCamera, firstEditOfRecording, keyBadgesFromKeyLog, type RecordingFacts } from "./firstEdit";
import { normalizeEditState } from "./normalize";
import { smartFocusForEdit, smartFocusZooms } from "./smartFocus";

const D = 20_000;

function recording(overrides: Partial<RecordingFacts> = {}): RecordingFacts {
  return {
    mode: "screen",
    hasCameraFile: false,
    pausedRanges: [],
    clickHighlights: undefined,
    durationMs: D,
    cursorLog: null,
    keyLog: null,
    ...overrides,
  };
}

const leftClick = (tMs: number, x = 0.5, y = 0.5) => ({ tMs, x, y, button: "left" });

const typingLog = {
  capture: "all",
  style: { theme: "light", size: "large", position: "top" },
  events: [
    { tMs: 1200, kind: "text", label: "b" },
    { tMs: 1000, kind: "text", label: "a" },
    { tMs: 3200, kind: "text", label: "c" },
  ],
};

describe("firstEditOfRecording", () => {
  it("gives a bare edit for a recording without clicks and pauses", () => {
    const { editState, zoomEffects } = firstEditOfRecording(recording());
    expect(editState).toEqual(normalizeEditState(undefined, D, false));
    expect(zoomEffects).toEqual([]);
  });

  it("takes left clicks inside the frame and before the end as highlights", () => {
    const cursorLog = {
      clicks: [
        leftClick(1000, 0.2, 0.3),
        { tMs: 2000, x: 0.5, y: 0.5, button: "right" },
        leftClick(3000, 1.2, 0.5),
        leftClick(D - 50),
      ],
    };
    const { editState } = firstEditOfRecording(recording({ cursorLog }));
    expect(editState.interactions.clicks).toEqual([
      { id: "click-1", startMs: 1000, endMs: 1700, x: 0.2, y: 0.3, color: "#2563eb", size: 48 },
    ]);
  });

  it("builds no highlights when they were switched off, but zooms all the same", () => {
    const cursorLog = { clicks: [leftClick(1000)] };
    const { editState, zoomEffects } = firstEditOfRecording(recording({ cursorLog, clickHighlights: false }));
    expect(editState.interactions.clicks).toEqual([]);
    expect(zoomEffects).toHaveLength(1);
  });

  it.each([
    ["300 ms apart give one zoom", 300, [[750, 2250]]],
    [
      "600 ms apart give two, the first ending where the second starts",
      600,
      [
        [750, 1350],
        [1350, 2850],
      ],
    ],
  ])("clicks %s", (_, gap, spans) => {
    const cursorLog = { clicks: [leftClick(1000), leftClick(1000 + gap)] };
    const { zoomEffects } = firstEditOfRecording(recording({ cursorLog }));
    expect(zoomEffects.map((zoom) => [zoom.startMs, zoom.endMs])).toEqual(spans);
    expect(zoomEffects[0]).toMatchObject({ id: "smart-focus-click-1", scale: 1.45, x: 0.5, y: 0.5 });
  });

  it("turns pauses into cuts, clipped to the recording", () => {
    const { editState } = firstEditOfRecording(
      recording({
        pausedRanges: [
          [1000, 1080],
          [5000, 7000],
          [19_000, 25_000],
        ],
      }),
    );
    expect(editState.cuts).toEqual([
      { id: "pause-1", startMs: 5000, endMs: 7000 },
      { id: "pause-2", startMs: 19_000, endMs: D },
    ]);
  });

  it("gives a recording with a camera layer the default camera", () => {
    const { editState } = firstEditOfRecording(recording({ mode: "screen_camera", hasCameraFile: true }));
    expect(editState.camera).toEqual({
      x: 0.17,
      y: 0.81,
      size: 0.26,
      shape: "circle",
      strokeWidth: 3,
      strokeColor: "#ffffff",
      mirror: false,
      visible: true,
    });
    expect(firstEditOfRecording(recording({ mode: "screen_camera" })).editState).not.toHaveProperty("camera");
  });

  it("carries the key badges and the key style", () => {
    const { editState } = firstEditOfRecording(recording({ keyLog: typingLog }));
    expect(editState.interactions.keys.map((badge) => badge.label)).toEqual(["a", "ab", "c"]);
    expect(editState.interactions.keys[0]).toMatchObject({ x: 0.5, y: 0.12, startMs: 1000, endMs: 1200 });
    expect(editState.interactions.keyStyle).toEqual({ theme: "light", size: "large" });
  });
});

describe("keyBadgesFromKeyLog", () => {
  const labels = (log: unknown) => keyBadgesFromKeyLog(log, D).badges.map((badge) => badge.label);

  it.each([
    ["typing with a pause", typingLog, ["a", "ab", "c"]],
    ["a password stretch between b and c", { ...typingLog, events: typingLog.events.map((e) => (e.label === "c" ? { ...e, tMs: 1400 } : e)), secureInput: [[1300, 1350]] }, ["a", "ab", "c"]],
    ["the same typing without the stretch", { ...typingLog, events: typingLog.events.map((e) => (e.label === "c" ? { ...e, tMs: 1400 } : e)) }, ["a", "ab", "abc"]],
    ["typing when only shortcuts are captured", { ...typingLog, capture: "shortcuts" }, ["a", "b", "c"]],
    [
      "space and backspace",
      {
        capture: "all",
        events: [
          { tMs: 100, kind: "text", label: "h" },
          { tMs: 200, kind: "key", label: "Space" },
          { tMs: 300, kind: "text", label: "x" },
          { tMs: 400, kind: "key", label: "⌫" },
          { tMs: 500, kind: "shortcut", label: "Ctrl+S" },
          { tMs: 600, kind: "key", label: "Space" },
        ],
      },
      ["h", "h", "h x", "h", "Ctrl+S", "Space"],
    ],
  ])("%s", (_, log, expected) => {
    expect(labels(log)).toEqual(expected);
  });

  it("shows long typed text as an ellipsis and its last 27 characters", () => {
    const events = Array.from("abcdefghijklmnopqrstuvwxyz0123").map((label, i) => ({ tMs: 100 + i * 100, kind: "text", label }));
    const last = labels({ capture: "all", events }).at(-1);
    expect(last).toBe("…" + "defghijklmnopqrstuvwxyz0123");
  });

  it("ends a badge at the next event, after 1200 ms, or at the end of the recording", () => {
    const log = {
      events: [
        { tMs: 1000, kind: "shortcut", label: "Ctrl+C" },
        { tMs: 1500, kind: "shortcut", label: "Ctrl+V" },
        { tMs: 5000, kind: "shortcut", label: "Ctrl+Z" },
        { tMs: D - 150, kind: "shortcut", label: "Ctrl+Y" },
      ],
    };
    const { badges, keyStyle } = keyBadgesFromKeyLog(log, D);
    expect(badges.map((badge) => [badge.id, badge.startMs, badge.endMs])).toEqual([
      ["key-1", 1000, 1500],
      ["key-2", 1500, 2700],
      ["key-3", 5000, 6200],
      ["key-4", D - 150, D],
    ]);
    expect(badges[0]).toMatchObject({ x: 0.5, y: 0.88 });
    expect(keyStyle).toBeUndefined();
  });

  it("gives nothing without events", () => {
    expect(keyBadgesFromKeyLog({ capture: "all" }, D)).toEqual({ badges: [] });
    expect(keyBadgesFromKeyLog(undefined, D)).toEqual({ badges: [] });
  });
});

describe("smartFocusZooms", () => {
  it("keeps at most 50 zoom effects", () => {
    const clicks = Array.from({ length: 51 }, (_, i) => ({ id: `c${i}`, startMs: i * 2000, endMs: i * 2000 + 700, x: 0, y: 1 }));
    const zooms = smartFocusZooms(clicks, "energetic", 200_000);
    expect(zooms).toHaveLength(50);
    expect(zooms[0]).toEqual({ id: "smart-focus-c0", startMs: 0, endMs: 850, x: 0.05, y: 0.95, scale: 2.35 });
  });

  it("is unavailable to an edit without click highlights", () => {
    const clicks = [{ id: "c", startMs: 1000, endMs: 1700, x: 0.5, y: 0.5 }];
    expect(smartFocusForEdit({ interactions: { clicks: [] } }, "subtle", D)).toBeUndefined();
    expect(smartFocusForEdit({ interactions: { clicks } }, "energetic", D)).toEqual(smartFocusZooms(clicks, "energetic", D));
  });

  it("zooms as moderate for an unknown preset", () => {
    const [zoom] = smartFocusZooms([{ startMs: 1000, endMs: 1700, x: 0.5, y: 0.5 }], "wild", D);
    expect(zoom).toEqual({ id: "smart-focus-0", startMs: 800, endMs: 2050, x: 0.5, y: 0.5, scale: 1.85 });
  });
});

describe("addDefaultCamera", () => {
  it.each([
    ["a camera recording without a camera", { mode: "screen_camera", file: true, edit: {} }, true],
    ["a camera recording that has one", { mode: "screen_camera", file: true, edit: { camera: { x: 0.3 } } }, false],
    ["a camera recording without its file", { mode: "screen_camera", file: false, edit: {} }, false],
    ["a screen recording", { mode: "screen", file: true, edit: {} }, false],
  ])("%s needs the default camera: %s", (_, { mode, file, edit }, needed) => {
    const result = addDefaultCamera(edit, mode, file);
    expect(result !== undefined).toBe(needed);
    if (result) expect(result.camera).toMatchObject({ x: 0.17, y: 0.81 });
  });
});
