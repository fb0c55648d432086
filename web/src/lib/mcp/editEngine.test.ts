import { beforeEach, describe, expect, it } from "vitest";
import { normalizeEditState } from "../edit/normalize";
import { McpEditError, type Obj } from "./backend";
import { mergeCuts, runBatch, type EditContext, type EditProject } from "./editEngine";

function context(overrides: Partial<EditContext> = {}): EditContext {
  let next = 0;
  return { durationMs: 10_000, hasCameraLayer: false, makeId: (prefix) => `${prefix}-new${++next}`, ...overrides };
}

function project(state: Obj = {}, zoomEffects: unknown[] = []): EditProject {
  return { editState: normalizeEditState(state, 10_000, false) as unknown as Obj, zoomEffects };
}

const run = (operations: unknown, start = project(), ctx = context()) => runBatch(start, operations, ctx);

function refusal(operations: unknown, start = project(), ctx = context()): string {
  try {
    run(operations, start, ctx);
  } catch (error) {
    expect(error).toBeInstanceOf(McpEditError);
    return (error as Error).message;
  }
  throw new Error("the batch was applied");
}

const cuts = (result: { project: EditProject }) =>
  (result.project.editState.cuts as { id: string; startMs: number; endMs: number }[]).map(
    ({ id, startMs, endMs }) => `${id}:${startMs}-${endMs}`,
  );

describe("the batch", () => {
  it.each([
    ["no list", "nope", "operations must be a non-empty list"],
    ["an empty list", [], "operations must be a non-empty list"],
    ["51 operations", Array.from({ length: 51 }, () => ({ type: "set_audio" })), "At most 50 operations per call"],
    ["a number in the list", [{ type: "set_audio" }, 3], "operations[1] must be an object"],
    ["an unknown type", [{ type: "explode" }], "operations[0].type must be one of: cut_range, remove_cut, set_trim"],
  ])("refuses %s", (_what, operations, message) => {
    expect(refusal(operations)).toContain(message);
  });

  it("accepts 50 operations and reports each summary in order", () => {
    const result = run(Array.from({ length: 50 }, (_, i) => ({ type: "cut_range", startMs: i * 200, endMs: i * 200 + 150 })));
    expect(result.results).toHaveLength(50);
    expect(result.results[1]).toEqual({ type: "cut_range", summary: "Cut 0.20s–0.35s", id: "cut-new2" });
  });

  it("names the failing operation in a batch, leaves the message alone in a batch of one and changes nothing", () => {
    const start = project({ cuts: [{ id: "c1", startMs: 1000, endMs: 2000 }] });
    const before = structuredClone(start);
    expect(
      refusal(
        [
          { type: "cut_range", startMs: 0, endMs: 500 },
          { type: "set_trim", startMs: 100 },
          { type: "remove_zoom", id: "nope" },
        ],
        start,
      ),
    ).toBe('operations[2] (remove_zoom): No zoom with id "nope"');
    expect(refusal([{ type: "remove_zoom", id: "nope" }], start)).toBe('No zoom with id "nope"');
    expect(start).toEqual(before);
  });

  it("lets errors that are not edit errors pass unchanged", () => {
    const ctx = context({
      makeId: () => {
        throw new TypeError("no ids today");
      },
    });
    expect(() => run([{ type: "cut_range", startMs: 0, endMs: 500 }, { type: "set_audio" }], project(), ctx)).toThrow(
      new TypeError("no ids today"),
    );
  });
});

describe("shared argument rules", () => {
  it.each([
    [{ type: "cut_range", startMs: "1", endMs: 900 }, "startMs must be a number"],
    [{ type: "cut_range", startMs: Number.NaN, endMs: 900 }, "startMs must be a number"],
    [{ type: "cut_range", startMs: -1, endMs: 900 }, "startMs must be at least 0"],
    [{ type: "cut_range", startMs: 100 }, "startMs and endMs are required"],
    [{ type: "cut_range", startMs: 100, endMs: 10_001 }, "endMs 10001 is past the end of the recording (10000 ms)"],
    [{ type: "cut_range", startMs: 100, endMs: 199 }, "endMs must be at least 100 ms after startMs"],
    [{ type: "cut_range", id: "bad id", startMs: 0, endMs: 900 }, "id may contain only letters, numbers, and . _ : ~ -"],
    [{ type: "cut_range", id: "x".repeat(81), startMs: 0, endMs: 900 }, "id may contain only letters, numbers, and . _ : ~ -"],
    [{ type: "upsert_zoom", startMs: 0, endMs: 900, x: 1.5 }, "x must be at most 1"],
    [{ type: "upsert_zoom", startMs: 0, endMs: 900, scale: 1.1 }, "scale must be at least 1.2"],
    [{ type: "set_audio", muted: "yes" }, "muted must be true or false"],
    [{ type: "set_audio", fadeInMs: 10_001 }, "fadeInMs must be at most 10000"],
    [{ type: "remove_zoom" }, "id must be a non-empty string"],
    [{ type: "remove_zoom", id: "  " }, "id must be a non-empty string"],
    [{ type: "set_output_aspect", aspect: "2:1" }, "aspect must be one of: 16:9, 1:1, 9:16, source"],
  ])("%o is refused with %s", (operation, message) => {
    expect(refusal([operation])).toBe(message);
  });

  it("rounds times, keeps ids with the allowed marks and treats null as not given", () => {
    const result = run([{ type: "cut_range", id: "a.b_c:d~e-f", startMs: 1000.4, endMs: 1200.6, x: null }]);
    expect(cuts(result)).toEqual(["a.b_c:d~e-f:1000-1201"]);
  });
});

describe("cuts", () => {
  it("merges touching cuts into the earlier one and reports its id", () => {
    const first = run([{ type: "cut_range", id: "first", startMs: 1000, endMs: 2000 }]);
    const second = run([{ type: "cut_range", startMs: 2000, endMs: 3000 }], first.project);
    expect(cuts(second)).toEqual(["first:1000-3000"]);
    expect(second.results[0]).toEqual({ type: "cut_range", summary: "Cut 2.00s–3.00s", id: "first" });
  });

  it.each([
    ["inside", 1500, 1550, ["c1:1000-1500", "cut-new1:1550-3000"]],
    ["leaving 50 ms", 1000, 2950, []],
    ["over the start", 500, 1200, ["c1:1200-3000"]],
    ["beside it", 3000, 4000, ["c1:1000-3000"]],
  ])("restores a range %s a cut", (_what, startMs, endMs, expected) => {
    const start = project({ cuts: [{ id: "c1", startMs: 1000, endMs: 3000 }] });
    expect(cuts(run([{ type: "remove_cut", startMs, endMs }], start))).toEqual(expected);
  });

  it("removes a cut by id and refuses an unknown one", () => {
    const start = project({ cuts: [{ id: "c1", startMs: 1000, endMs: 3000 }] });
    const result = run([{ type: "remove_cut", id: "c1" }], start);
    expect(cuts(result)).toEqual([]);
    expect(result.results[0]!.summary).toBe("Removed cut c1");
    expect(refusal([{ type: "remove_cut", id: "c2" }], start)).toBe('No cut with id "c2"');
  });

  it("merges unsorted overlapping cuts and drops empty ones", () => {
    expect(
      mergeCuts([
        { id: "b", startMs: 500, endMs: 900 },
        { id: "a", startMs: 100, endMs: 600 },
        { id: "empty", startMs: 50, endMs: 50 },
        { id: "c", startMs: 1000, endMs: 1100 },
      ]),
    ).toEqual([
      { id: "a", startMs: 100, endMs: 900 },
      { id: "c", startMs: 1000, endMs: 1100 },
    ]);
  });

  it("sets the trim from the current one when a side is left out", () => {
    const first = run([{ type: "set_trim", startMs: 500 }]);
    expect(first.project.editState.trim).toEqual({ startMs: 500, endMs: 10_000 });
    const second = run([{ type: "set_trim", endMs: 8000 }], first.project);
    expect(second.project.editState.trim).toEqual({ startMs: 500, endMs: 8000 });
    expect(second.results[0]!.summary).toBe("Trim set to 0.50s–8.00s");
  });
});

describe("zooms and other items", () => {
  it("adds a zoom with its defaults and updates it by id, keeping what is not given", () => {
    const added = run([{ type: "upsert_zoom", id: "z", startMs: 1000, endMs: 2000 }]);
    expect(added.project.zoomEffects).toEqual([{ id: "z", startMs: 1000, endMs: 2000, x: 0.5, y: 0.5, scale: 2 }]);
    expect(added.results[0]!.summary).toBe("Added 2× zoom at (0.5, 0.5) 1.00s–2.00s");
    const updated = run([{ type: "upsert_zoom", id: "z", endMs: 4000, scale: 3, extra: 1 }], added.project);
    expect(updated.project.zoomEffects).toEqual([{ id: "z", startMs: 1000, endMs: 4000, x: 0.5, y: 0.5, scale: 3 }]);
    expect(updated.results[0]!.summary).toBe("Updated 3× zoom at (0.5, 0.5) 1.00s–4.00s");
    expect(run([{ type: "remove_zoom", id: "z" }], updated.project).project.zoomEffects).toEqual([]);
  });

  it.each([
    ["remove_text", "text overlay"],
    ["remove_object", "object"],
    ["remove_layout", "layout segment"],
  ])("%s refuses an id that is not there", (type, what) => {
    expect(refusal([{ type, id: "gone" }])).toBe(`No ${what} with id "gone"`);
  });

  it("changes only the given audio fields and the aspect", () => {
    const result = run([
      { type: "set_audio", gain: 0.5 },
      { type: "set_output_aspect", aspect: "9:16" },
    ]);
    expect(result.project.editState.audio).toEqual({ muted: false, gain: 0.5, fadeInMs: 0, fadeOutMs: 0 });
    expect(result.project.editState.outputAspect).toBe("9:16");
    const back = run([{ type: "set_output_aspect", aspect: "source" }], result.project);
    expect(back.project.editState.outputAspect).toBeUndefined();
    expect(back.results[0]!.summary).toBe("Output frame matches the recording");
  });

  it("styles the camera bubble only where there is one", () => {
    expect(refusal([{ type: "set_camera", visible: false }])).toBe("This video has no separate camera layer");
    const withCamera = {
      editState: normalizeEditState({ camera: { x: 0.9, y: 0.9, size: 0.2 } }, 10_000, true) as unknown as Obj,
      zoomEffects: [],
    };
    const ctx = context({ hasCameraLayer: true });
    const result = run([{ type: "set_camera", shape: "square", strokeColor: "#ABC" }], withCamera, ctx);
    expect(result.project.editState.camera).toMatchObject({ x: 0.9, shape: "square", strokeColor: "#abc" });
    expect(refusal([{ type: "set_camera", strokeColor: "transparent" }], withCamera, ctx)).toBe(
      "strokeColor must be a hex color such as #ffffff",
    );
  });
});

describe("deleting transcript words", () => {
  // Words of 300 ms every 500 ms: gaps of 200 ms, except a 60 ms gap between words 2 and 3.
  const words = [
    { text: "So", start: 1000, end: 1300 },
    { text: "this", start: 1500, end: 1800 },
    { text: "is", start: 2000, end: 2300 },
    { text: "the", start: 2360, end: 2660 },
    { text: "checkout", start: 2860, end: 3160 },
    { text: "page", start: 3360, end: 3660 },
  ];
  const withWords = (overrides: Partial<EditContext> = {}) => context({ words, wordTiming: "word", ...overrides });

  it.each([
    ["one word with room on both sides", 1, 1, ["cut-new1:1460-1840"]],
    ["a word next to a short gap", 2, 2, ["cut-new1:1960-2320"]],
    ["two words", 4, 5, ["cut-new1:2820-3700"]],
    ["the first word", 0, 0, ["cut-new1:960-1340"]],
  ])("pads %s like the editor", (_what, fromIndex, toIndex, expected) => {
    expect(cuts(run([{ type: "delete_transcript_words", fromIndex, toIndex }], project(), withWords()))).toEqual(expected);
  });

  // The word 2000–2300 ms deleted, its neighbours `gap` ms before and after it.
  it.each([
    [200, 1960, 2340],
    [80, 1960, 2340],
    [60, 1980, 2320],
    [41, 1999, 2301],
    [40, 1980, 2320],
    [30, 1985, 2315],
    [0, 2000, 2300],
  ])("leaves at least 40 ms before a neighbour %d ms away, or splits a gap of 40 ms or less", (gap, startMs, endMs) => {
    const around = [
      { text: "one", start: 1500, end: 2000 - gap },
      { text: "two", start: 2000, end: 2300 },
      { text: "three", start: 2300 + gap, end: 2800 },
    ];
    const result = run([{ type: "delete_transcript_words", fromIndex: 1 }], project(), context({ words: around, wordTiming: "word" }));
    const cut = result.project.editState.cuts as { startMs: number; endMs: number }[];
    expect(cut.map(({ startMs, endMs }) => [startMs, endMs])).toEqual([[startMs, endMs]]);
  });

  it("joins words already cut on both sides into one cut with the summary of the words asked for", () => {
    const start = project({ cuts: [{ id: "old", startMs: 1460, endMs: 1840 }, { id: "later", startMs: 2820, endMs: 3200 }] });
    const result = run([{ type: "delete_transcript_words", fromIndex: 2, toIndex: 3 }], start, withWords());
    expect(cuts(result)).toEqual(["old:1460-3200"]);
    expect(result.results[0]).toEqual({ type: "delete_transcript_words", summary: 'Deleted words 2–3: "is the"', id: "old" });
  });

  it.each([
    [{ fromIndex: 6 }, withWords(), "fromIndex must be at most 5"],
    [{ fromIndex: 1.5 }, withWords(), "fromIndex must be a whole number"],
    [{ fromIndex: 3, toIndex: 2 }, withWords(), "toIndex must not be before fromIndex"],
    [{ fromIndex: 0 }, withWords({ words: null, wordTiming: "none" }), "This video has no transcript yet. Transcribe it in the editor first."],
    [
      { fromIndex: 0 },
      withWords({ wordTiming: "estimated" }),
      "This transcript only has estimated word times, so cuts would land mid-word. Re-transcribe it in the editor (Re-transcribe for word timings), then try again.",
    ],
  ])("refuses %o", (args, ctx, message) => {
    expect(refusal([{ type: "delete_transcript_words", ...args }], project(), ctx)).toBe(message);
  });
});

describe("phrases and filler words", () => {
  const spoken = (texts: string[]) => texts.map((text, index) => ({ text, start: 1000 + index * 500, end: 1300 + index * 500 }));
  const ctx = (texts: string[]) => context({ words: spoken(texts), wordTiming: "word" });
  const transcript = ["Click", "the", "button,", "then", "click", "THE", "button", "again", "the", "button"];

  it.each([
    [{ phrase: "the button", occurrence: 2 }, ["cut-new1:3460-4340"], 'Deleted "the button" at word 5'],
    [{ phrase: "Click the", all: true }, ["cut-new1:960-1840", "cut-new2:2960-3840"], 'Deleted "Click the" 2 times'],
    [{ phrase: "then" }, ["cut-new1:2460-2840"], 'Deleted "then" at word 3'],
  ])("cuts %o", (args, expected, summary) => {
    const result = run([{ type: "delete_transcript_phrase", ...args }], project(), ctx(transcript));
    expect(cuts(result)).toEqual(expected);
    expect(result.results[0]!.summary).toBe(summary);
  });

  it.each([
    [{ phrase: "the button" }, '"the button" appears 3 times: #1 at word 1 (1.50s), #2 at word 5 (3.50s), #3 at word 8 (5.00s). Pass occurrence (1-based) or all: true.'],
    [{ phrase: "the button", occurrence: 4 }, '"the button" appears 3 time(s); occurrence 4 does not exist'],
    [{ phrase: "checkout" }, '"checkout" does not appear in the transcript. Use get_transcript to check the exact words.'],
    [{ phrase: "  " }, "phrase must be a non-empty string"],
  ])("refuses %o", (args, message) => {
    expect(refusal([{ type: "delete_transcript_phrase", ...args }], project(), ctx(transcript))).toBe(message);
  });

  it("cuts each run of kept fillers once and leaves words like so alone", () => {
    const words = ["So", "um,", "uhh", "we", "start", "Hmmm", "here", "like", "errm", "ok"];
    const start = project({ cuts: [{ id: "done", startMs: 4950, endMs: 5350 }] });
    const result = run([{ type: "remove_filler_words" }], start, ctx(words));
    expect(cuts(result)).toEqual(["filler-new1:1460-2340", "filler-new2:3460-3840", "done:4950-5350"]);
    expect(result.results[0]!.summary).toBe("Removed 3 filler word(s): um,, uhh, Hmmm");
    const none = run([{ type: "remove_filler_words" }], project(), ctx(["all", "clear"]));
    expect(none.results[0]!.summary).toBe("No filler words found");
  });
});

describe("shortening pauses", () => {
  // Words at 1000–1500, 4000–4500 and 4700–5000 in a 10 s recording.
  const words = [
    { text: "one", start: 1000, end: 1500 },
    { text: "two", start: 4000, end: 4500 },
    { text: "three", start: 4700, end: 5000 },
  ];
  let ctx = context({ words, wordTiming: "word" });
  beforeEach(() => {
    ctx = context({ words, wordTiming: "word" });
  });

  it.each([
    ["the defaults", {}, ["pause-new1:0-1000", "pause-new2:1650-3850", "pause-new3:5000-10000"], "Shortened 3 pause(s), removing 8.20s"],
    ["keptMs 5000 keeping 900 ms", { keptMs: 5000 }, ["pause-new1:0-1000", "pause-new2:1950-3550", "pause-new3:5000-10000"], "Shortened 3 pause(s), removing 7.60s"],
    ["a minimum above every gap", { minPauseMs: 6000 }, [], "No pauses long enough to shorten"],
  ])("with %s", (_what, args, expected, summary) => {
    const result = run([{ type: "shorten_pauses", ...args }], project(), ctx);
    expect(cuts(result)).toEqual(expected);
    expect(result.results[0]!.summary).toBe(summary);
  });

  it("skips a pause that is already mostly cut and refuses a minimum below 200", () => {
    const start = project({ cuts: [{ id: "c", startMs: 1500, endMs: 3500 }], trim: { startMs: 1000, endMs: 5000 } });
    expect(cuts(run([{ type: "shorten_pauses" }], start, ctx))).toEqual(["c:1500-3500"]);
    expect(refusal([{ type: "shorten_pauses", minPauseMs: 100 }], project(), ctx)).toBe("minPauseMs must be at least 200");
  });
});

describe("objects", () => {
  it("adds a callout with its defaults above the others and updates it by id", () => {
    const start = project({ objects: [{ id: "box", kind: "rectangle", startMs: 0, endMs: 1000, zIndex: 4 }] });
    const added = run([{ type: "upsert_object", id: "note", kind: "callout", startMs: 1000, endMs: 3000 }], start);
    const note = (added.project.editState.objects as Obj[]).find((object) => object.id === "note");
    expect(note).toMatchObject({
      kind: "callout", x: 0.5, y: 0.5, width: 0.24, height: 0.2, zIndex: 5, fill: "#111827dd", stroke: "#2563eb",
      strokeWidth: 3, text: "Add your callout", textColor: "#ffffff", fontSize: 32,
    });
    expect(added.results[0]!.summary).toBe("Added callout 1.00s–3.00s");
    const updated = run([{ type: "upsert_object", id: "note", text: "Click Pay", fill: "TRANSPARENT" }], added.project);
    expect((updated.project.editState.objects as Obj[]).find((object) => object.id === "note")).toMatchObject({
      text: "Click Pay", fill: "transparent", zIndex: 5, startMs: 1000, endMs: 3000,
    });
  });

  it.each([
    [{ startMs: 0, endMs: 500 }, "kind is required for a new object (rectangle, ellipse, arrow, callout, image)"],
    [{ kind: "star", startMs: 0, endMs: 500 }, "kind must be one of: rectangle, ellipse, arrow, callout, image"],
    [{ kind: "image", startMs: 0, endMs: 500 }, "Image objects need an assetId from get_video's graphicAssets. Upload graphics in the editor."],
    [{ kind: "image", assetId: "logo", startMs: 0, endMs: 500 }, 'No graphic asset "logo" on this video. get_video lists graphicAssets.'],
    [{ kind: "arrow", startMs: 0, endMs: 500, zIndex: 1.5 }, "zIndex must be a whole number"],
    [{ kind: "arrow", startMs: 0, endMs: 500, stroke: "red" }, "stroke must be a hex color such as #ffffff, or transparent"],
  ])("refuses %o", (args, message) => {
    expect(refusal([{ type: "upsert_object", ...args }])).toBe(message);
  });
});

describe("the frame style", () => {
  it("starts from a preset or the current style and takes the fields given", () => {
    const bold = run([{ type: "set_frame_style", preset: "bold", radius: 40 }]);
    expect(bold.project.editState.frameStyle).toEqual({
      background: { kind: "gradient", colors: ["#f97316", "#ec4899"], angle: 135 },
      padding: 0.12,
      radius: 40,
      shadow: 0.8,
    });
    expect(bold.results[0]!.summary).toBe("Frame style bold");
    const plain = run([{ type: "set_frame_style", background: { kind: "color", color: "#ABCDEF" } }], bold.project);
    expect(plain.project.editState.frameStyle).toMatchObject({ background: { kind: "color", color: "#abcdef" }, radius: 40 });
    expect(plain.results[0]!.summary).toBe("Frame style updated");
    const none = run([{ type: "set_frame_style", preset: "none" }], plain.project);
    expect(none.project.editState.frameStyle).toBeUndefined();
  });

  it.each([
    [{ background: "blue" }, "background must be an object"],
    [{ background: { kind: "gradient", colors: ["#fff"] } }, "background.colors must list 2–4 hex colors"],
    [{ background: { kind: "gradient", colors: ["#fff", "pink"] } }, "background.colors[1] must be a hex color such as #ffffff"],
    [{ background: { kind: "pattern" } }, "background.kind must be color, gradient, or image"],
    [{ background: { kind: "image", assetId: "wall" } }, 'No graphic asset "wall" on this video'],
    [{ preset: "fancy" }, "preset must be one of: none, clean, bold, minimal, dark"],
    [{ padding: 0.3 }, "padding must be at most 0.25"],
  ])("refuses %o", (args, message) => {
    expect(refusal([{ type: "set_frame_style", ...args }])).toBe(message);
  });
});

describe("text", () => {
  it("adds plain text with its defaults and keeps what an update leaves out", () => {
    const added = run([{ type: "upsert_text", id: "hello", text: "  Welcome  ", startMs: 0, endMs: 2000 }]);
    expect(added.project.editState.textOverlays).toEqual([
      { id: "hello", text: "Welcome", startMs: 0, endMs: 2000, x: 0.5, y: 0.18, fontSize: 42, color: "#ffffff", background: "#111827cc" },
    ]);
    expect(added.results[0]!.summary).toBe('Added text "Welcome" 0.00s–2.00s');
    const moved = run([{ type: "upsert_text", id: "hello", y: 0.8, background: "transparent" }], added.project);
    expect(moved.project.editState.textOverlays).toEqual([
      { id: "hello", text: "Welcome", startMs: 0, endMs: 2000, x: 0.5, y: 0.8, fontSize: 42, color: "#ffffff", background: "transparent" },
    ]);
    expect(run([{ type: "remove_text", id: "hello" }], moved.project).project.editState.textOverlays).toEqual([]);
  });

  it.each([
    [{ startMs: 0, endMs: 1000 }, "text is required for a new text overlay"],
    [{ text: "Hi", startMs: 0, endMs: 1000, fontSize: 200 }, "fontSize must be at most 160"],
    [{ text: "Hi", startMs: 0, endMs: 1000, theme: "neon" }, "theme must be one of: classic, paper, midnight, headline, editorial, console, aurora, split, cinema, poster, glass, pop, auto. list_title_themes describes them."],
    [{ text: "Hi", startMs: 0, endMs: 1000, layout: "banner" }, "layout must be one of: card, lower-third"],
    [{ text: "Hi", startMs: 0, endMs: 1000, subtitle: 5 }, "subtitle must be text"],
    [{ text: "Hi", startMs: 0, endMs: 1000, subtitle: "s".repeat(121) }, "subtitle can be at most 120 characters"],
  ])("refuses %o", (args, message) => {
    expect(refusal([{ type: "upsert_text", ...args }])).toBe(message);
  });
});

describe("titles", () => {
  const overlay = (result: { project: EditProject }) => (result.project.editState.textOverlays as Obj[])[0]!;

  it.each([
    ["a card lasts 3 s from its start", { theme: "paper", startMs: 1000 }, { startMs: 1000, endMs: 4000, template: { theme: "paper", layout: "card" }, color: "#1c1917", y: 0.45 }, 'Added title card (paper) "Launch day" 1.00s–4.00s'],
    ["a lower third lasts 4 s", { layout: "lower-third", startMs: 7000, subtitle: "  With Ada  " }, { startMs: 7000, endMs: 10_000, template: { theme: "classic", layout: "lower-third", subtitle: "With Ada" }, x: 0.3, y: 0.82 }, 'Added lower third (classic) "Launch day" 7.00s–10.00s'],
    ["auto picks from the title alone", { theme: "auto", startMs: 0, endMs: 2000 }, { template: { theme: "poster", layout: "card" } }, 'Added title card (poster) "Launch day" 0.00s–2.00s'],
    ["given fields go over the theme's", { theme: "midnight", startMs: 0, endMs: 2000, fontSize: 30, x: 0.2 }, { fontSize: 30, x: 0.2, y: 0.45, background: "#0b1437" }, 'Added title card (midnight) "Launch day" 0.00s–2.00s'],
  ])("%s", (_what, fields, expected, summary) => {
    const result = run([{ type: "upsert_text", id: "t", text: "Launch day", ...fields }]);
    expect(overlay(result)).toMatchObject(expected);
    expect(result.results[0]!.summary).toBe(summary);
  });

  it("keeps a title's place and subtitle when only its text changes, and an empty subtitle removes it", () => {
    const start = run([{ type: "upsert_text", id: "t", text: "One", theme: "pop", subtitle: "sub", startMs: 0, endMs: 2000, y: 0.3 }]);
    const renamed = run([{ type: "upsert_text", id: "t", text: "Two" }], start.project);
    expect(overlay(renamed)).toMatchObject({ text: "Two", y: 0.3, template: { theme: "pop", layout: "card", subtitle: "sub" } });
    expect(renamed.results[0]!.summary).toBe('Updated title card (pop) "Two" 0.00s–2.00s');
    const bare = run([{ type: "upsert_text", id: "t", subtitle: "" }], renamed.project);
    expect((overlay(bare).template as Obj).subtitle).toBeUndefined();
    const moved = run([{ type: "upsert_text", id: "t", layout: "lower-third" }], renamed.project);
    expect(overlay(moved)).toMatchObject({ x: 0.3, y: 0.82 });
  });

  it("takes the edit's saved title theme for a new title", () => {
    const saved = project({ titleThemes: { title: "console", thumbnail: "console", linked: true } });
    expect(overlay(run([{ type: "upsert_text", id: "t", text: "npm run build", layout: "card", startMs: 0 }], saved))).toMatchObject({
      template: { theme: "console" },
      color: "#4ade80",
    });
  });
});

describe("restoring transcript words", () => {
  // Words of 300 ms every 500 ms from 1000 ms.
  const words = ["one", "two", "three", "four", "five"].map((text, index) => ({ text, start: 1000 + index * 500, end: 1300 + index * 500 }));
  const ctx = () => context({ words, wordTiming: "word" });

  it.each([
    ["the middle of a cut over three words", [{ id: "c", startMs: 1400, endMs: 2900 }], 2, 2, ["c:1400-1960", "cut-new1:2340-2900"]],
    ["a word whose cut covers only it and its pauses", [{ id: "c", startMs: 1960, endMs: 2340 }], 2, 2, []],
    ["the whole cut", [{ id: "c", startMs: 1400, endMs: 2900 }], 1, 3, []],
    ["words beside a cut that stays", [{ id: "c", startMs: 400, endMs: 900 }], 2, 3, ["c:400-900"]],
  ])("brings back %s", (_what, start, fromIndex, toIndex, expected) => {
    const result = run([{ type: "restore_transcript_words", fromIndex, toIndex }], project({ cuts: start }), ctx());
    expect(cuts(result)).toEqual(expected);
  });

  it("says which words came back", () => {
    const result = run([{ type: "restore_transcript_words", fromIndex: 1, toIndex: 2 }], project({ cuts: [{ id: "c", startMs: 1400, endMs: 2400 }] }), ctx());
    expect(result.results[0]!.summary).toBe('Restored words 1–2: "two three"');
  });
});

describe("camera layouts", () => {
  const withCamera = context({ hasCameraLayer: true });
  const segments = (result: { project: EditProject }) =>
    ((result.project.editState.layoutSegments ?? []) as { id: string; startMs: number; endMs: number; view: string }[]).map(
      ({ id, startMs, endMs, view }) => `${id}:${view}:${startMs}-${endMs}`,
    );
  const cameraProject = (layoutSegments: Obj[]) => ({
    editState: normalizeEditState({ layoutSegments }, 10_000, true) as unknown as Obj,
    zoomEffects: [],
  });
  const split = cameraProject([{ id: "s", startMs: 1000, endMs: 8000, view: "split" }]);

  it.each([
    ["splits an overlapped segment around the range", { id: "c", view: "camera", startMs: 3000, endMs: 5000 }, ["s:split:1000-3000", "c:camera:3000-5000", "s~2:split:5000-8000"]],
    ["clears the range back to the default with both", { view: "both", startMs: 3000, endMs: 5000 }, ["s:split:1000-3000", "s~2:split:5000-8000"]],
    ["takes over a segment it covers whole", { id: "c", view: "screen", startMs: 0, endMs: 9000 }, ["c:screen:0-9000"]],
    ["drops a piece shorter than 100 ms", { id: "c", view: "cutout", startMs: 1050, endMs: 8000 }, ["c:cutout:1050-8000"]],
    ["replaces a segment with the same id", { id: "s", view: "camera", startMs: 0, endMs: 500 }, ["s:camera:0-500"]],
  ])("%s", (_what, fields, expected) => {
    expect(segments(run([{ type: "set_layout", ...fields }], split, withCamera))).toEqual(expected);
  });

  it("joins touching segments of one view and reports no id for both", () => {
    const result = run(
      [
        { type: "set_layout", id: "a", view: "camera", startMs: 0, endMs: 1000 },
        { type: "set_layout", view: "both", startMs: 8000, endMs: 9000 },
      ],
      cameraProject([{ id: "b", startMs: 1000, endMs: 2000, view: "camera" }]),
      withCamera,
    );
    expect(segments(result)).toEqual(["a:camera:0-2000"]);
    expect(result.results).toEqual([
      { type: "set_layout", summary: "Layout camera 0.00s–1.00s", id: "a" },
      { type: "set_layout", summary: "Layout both 8.00s–9.00s" },
    ]);
  });

  it.each([
    [{ view: "camera", startMs: 0, endMs: 1000 }, context(), "Camera layouts need a recording with separate screen and camera layers"],
    [{ startMs: 0, endMs: 1000 }, withCamera, "view is required (both, screen, camera, split, cutout)"],
    [{ view: "pip", startMs: 0, endMs: 1000 }, withCamera, "view must be one of: both, screen, camera, split, cutout"],
    [{ view: "camera", startMs: 0, endMs: 50 }, withCamera, "endMs must be at least 100 ms after startMs"],
  ])("refuses %j", (fields, ctx, message) => {
    expect(refusal([{ type: "set_layout", ...fields }], split, ctx)).toBe(message);
  });
});
