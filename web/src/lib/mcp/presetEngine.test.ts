import { describe, expect, it } from "vitest";
import { normalizeEditState } from "../edit/normalize";
import { McpEditError, type Obj } from "./backend";
import { runBatch, type EditContext, type EditProject } from "./editEngine";

function context(overrides: Partial<EditContext> = {}): EditContext {
  let next = 0;
  return { durationMs: 10_000, hasCameraLayer: false, makeId: (prefix) => `${prefix}-n${++next}`, ...overrides };
}

const project = (state: Obj = {}): EditProject => ({ editState: normalizeEditState(state, 10_000, false) as unknown as Obj, zoomEffects: [] });
const run = (operations: Obj[], start = project(), ctx = context()) => runBatch(start, operations, ctx);

function refusal(operations: Obj[], start = project()): string {
  try {
    run(operations, start);
  } catch (error) {
    expect(error).toBeInstanceOf(McpEditError);
    return (error as Error).message;
  }
  throw new Error("the batch was applied");
}

const sticker = (fields: Obj) => ({ type: "timeline_add_sticker", startMs: 0, endMs: 1000, ...fields });
const preset = (fields: Obj) => ({ type: "timeline_apply_preset", ...fields });
const withCuts = project({ cuts: [{ id: "c1", startMs: 1000, endMs: 2000 }, { id: "c2", startMs: 4000, endMs: 5000 }] });

describe("stickers", () => {
  it.each([
    [{ sticker: "arrow", emoji: "🔥" }, "Pass sticker (one of the designs) or emoji, not both."],
    [{}, "Pass sticker (one of the designs) or emoji, not both."],
    [{ emoji: "hello" }, "emoji must be one to eight emoji, such as 🔥 or 👉"],
    [{ emoji: "🔥🔥🔥🔥🔥🔥🔥🔥🔥" }, "emoji must be one to eight emoji, such as 🔥 or 👉"],
    [{ sticker: "heart" }, "sticker must be one of: arrow, arrow-curved, badge-check, badge-star, new, subscribe, click-here"],
  ])("refuses %j", (fields, message) => {
    expect(refusal([sticker(fields)])).toBe(message);
  });

  it.each([
    ["a design at its own size on a wide frame", {}, { sticker: "subscribe" }, { width: 0.26, height: (0.26 * 16) / 9 / 3.4, fill: "#dc2626", textColor: "#ffffff", x: 0.72, y: 0.3 }],
    ["a design sized for a vertical frame", { outputAspect: "9:16" }, { sticker: "new", size: 0.2, color: "#00FF00" }, { width: 0.2, height: (0.2 * 9) / 16, fill: "#00ff00" }],
  ])("draws %s", (_what, state, fields, expected) => {
    const result = run([sticker({ id: "s", ...fields })], project(state));
    const object = (result.project.editState.objects as Obj[])[0]!;
    const { height, ...rest } = expected;
    expect(object).toMatchObject({ kind: "sticker", stroke: "transparent", strokeWidth: 0, ...rest });
    expect(object.height).toBeCloseTo(height, 6);
  });

  it.each([
    [0.24, 160],
    [0.06, 60],
    [0.03, 36],
    [undefined, 120],
  ])("draws an emoji of size %s at %i px", (size, px) => {
    const fields = size === undefined ? { emoji: "🔥" } : { emoji: "🔥", size };
    const result = run([sticker({ id: "e", ...fields })]);
    expect((result.project.editState.textOverlays as Obj[])[0]).toMatchObject({ text: "🔥", fontSize: px, background: "transparent" });
  });

  it("gives the motion's pair, places like text and refuses a used id", () => {
    const result = run([sticker({ id: "s", sticker: "arrow", motion: "pop", trackId: "text" })]);
    expect((result.project.editState.objects as Obj[])[0]!.animation).toEqual({ in: { type: "pop", durationMs: 350 }, out: { type: "pop", durationMs: 250 } });
    expect(result.results[0]!.summary).toBe('Added the Arrow sticker 0.00s–1.00s on "Text" (text)');
    expect(refusal([sticker({ id: "s", sticker: "new" })], result.project)).toBe('An item with id "s" already exists; use timeline_update_item');
    expect(run([sticker({ id: "s", emoji: "👉" })], result.project).results[0]!.summary).toBe('Added 👉 sticker 0.00s–1.00s on "Keys" (keys)');
  });
});

describe("transition presets", () => {
  const transitions = (result: { project: EditProject }) => result.project.editState.transitions;

  it.each([
    ["every cut", [preset({ kind: "transition", preset: "whip", durationMs: 600 })], { type: "whip", durationMs: 600, cuts: [] }, "Transitions at every cut: whip"],
    ["one cut before any", [preset({ kind: "transition", preset: "zoom", cutId: "c2" })], { type: "zoom", durationMs: 400, cuts: [{ cutId: "c2", type: "zoom", durationMs: 400 }] }, "Transition at cut c2: zoom"],
    [
      "one cut off",
      [preset({ kind: "transition", preset: "fade" }), preset({ kind: "transition", preset: "none", cutId: "c1" })],
      { type: "fade", durationMs: 400, cuts: [{ cutId: "c1", type: "none" }] },
      "Transition at cut c1: none",
    ],
    [
      "one cut back to the default",
      [preset({ kind: "transition", preset: "fade" }), preset({ kind: "transition", preset: "zoom", cutId: "c1" }), preset({ kind: "transition", preset: "default", cutId: "c1" })],
      { type: "fade", durationMs: 400, cuts: [] },
      "Transition at cut c1: default",
    ],
  ])("sets transitions at %s", (_what, operations, expected, summary) => {
    const result = run(operations, withCuts);
    expect(transitions(result)).toEqual(expected);
    expect(result.results.at(-1)!.summary).toBe(summary);
  });

  it("removes transitions with none, even without cuts", () => {
    const result = run([preset({ kind: "transition", preset: "none" })]);
    expect(transitions(result)).toBeUndefined();
    expect(result.results[0]!.summary).toBe("Removed transitions at cuts");
  });

  it.each([
    [preset({ kind: "transition", preset: "default" }), withCuts, '"default" applies to one cut (pass cutId); use a type or "none" for every cut'],
    [preset({ kind: "transition", preset: "fade" }), project(), "This project has no cuts yet; transitions play at cut points. Add a cut first (cut_range)."],
    [preset({ kind: "transition", preset: "fade", cutId: "c9" }), withCuts, 'No cut with id "c9". get_video lists editState.cuts.'],
    [preset({ kind: "transition" }), withCuts, "preset is required for transitions (fade, zoom, whip, none, default)"],
    [preset({ kind: "format", preset: "reel" }), withCuts, "Format presets make a new version: call timeline_apply_preset on its own (not inside apply_edits)."],
    [preset({ preset: "reel" }), withCuts, "kind is required (text, motion, transition, format)"],
  ])("refuses %j", (operation, start, message) => {
    expect(refusal([operation], start)).toBe(message);
  });
});

describe("text looks and motions", () => {
  const titled = project({
    textOverlays: [
      { id: "t", text: "Plain", startMs: 0, endMs: 2000 },
      { id: "card", text: "Card", startMs: 3000, endMs: 5000, template: { theme: "classic", layout: "card" } },
    ],
  });

  it("restyles a text in a look, and adds a new one with the look's sample and place", () => {
    const result = run(
      [
        preset({ kind: "text", preset: "callout", itemId: "t" }),
        preset({ kind: "text", preset: "lower-third", id: "n", startMs: 6000, endMs: 8000, motion: "fade" }),
      ],
      titled,
    );
    const [restyled, , added] = result.project.editState.textOverlays as Obj[];
    expect(restyled).toMatchObject({ id: "t", fontSize: 40, color: "#0f172a", background: "#fde047", style: { font: "rounded", weight: 800, shadow: true } });
    expect(added).toMatchObject({ id: "n", text: "Name · Role", x: 0.3, y: 0.8, fontSize: 34, animation: { in: { type: "fade", durationMs: 400 } } });
    expect(result.results.map((item) => item.summary)).toEqual(["Text t in the Callout look", 'Added Lower third text "Name · Role" 6.00s–8.00s on "Keys" (keys)']);
  });

  it.each([
    [preset({ kind: "text", preset: "title", itemId: "card" }), "That text is a title card; it keeps its theme's look."],
    [preset({ kind: "text", preset: "title", itemId: "zz" }), 'No text item with id "zz"'],
    [preset({ kind: "text", preset: "title", id: "t", startMs: 0, endMs: 500 }), 'A text item with id "t" already exists; pass itemId to restyle it'],
    [preset({ kind: "text", preset: "shout" }), "preset is required for text looks (title, subtitle, callout, lower-third, big-number, quote)"],
    [preset({ kind: "motion", preset: "spin", itemId: "t" }), "preset is required for motions (none, fade, pop, slide-up, slide-left, typewriter, pop-fade)"],
    [preset({ kind: "motion", preset: "pop", itemId: "zz" }), 'No text or sticker with id "zz"'],
  ])("refuses %j", (operation, message) => {
    expect(refusal([operation], titled)).toBe(message);
  });

  it("replaces an item's animation with the motion's pair, and none removes it", () => {
    const moved = run([preset({ kind: "motion", preset: "slide-left", itemId: "t" })], titled);
    expect((moved.project.editState.textOverlays as Obj[])[0]!.animation).toEqual({
      in: { type: "slide", durationMs: 450, direction: "left" },
      out: { type: "slide", durationMs: 350, direction: "left" },
    });
    const still = run([preset({ kind: "motion", preset: "none", itemId: "t" })], moved.project);
    expect((still.project.editState.textOverlays as Obj[])[0]!.animation).toBeUndefined();
    expect(still.results[0]!.summary).toBe('Motion "none" on t');
  });
});
