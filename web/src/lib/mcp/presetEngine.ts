// Social presets as operations of the editing engine: ready-made text looks, motions, cut
// transitions and stickers, with the tables the editor offers them from.
import { isEmoji } from "../edit/extras";
import { isObject, McpEditError, type Obj } from "./backend";
import {
  choiceArg,
  colorArg,
  fraction,
  given,
  itemIdArg,
  listOf,
  numberArg,
  rangeArg,
  span,
  textArg,
  withState,
  type Operation,
} from "./editArgs";
import { animationOf, itemsOf, layoutOf, placeItem, trackOfItem, withLayout } from "./timelineEngine";

export interface TextLook {
  id: string;
  label: string;
  sample: string;
  fontSize: number;
  color: string;
  background: string;
  style: Obj;
  x: number;
  y: number;
}

export const TEXT_LOOKS: readonly TextLook[] = [
  { id: "title", label: "Title", sample: "Your title", fontSize: 72, color: "#ffffff", background: "transparent", style: { preset: "title", font: "sans", weight: 800, outlineColor: "#0f172a", outlineWidth: 3, shadow: true }, x: 0.5, y: 0.22 },
  { id: "subtitle", label: "Subtitle", sample: "A short subtitle", fontSize: 44, color: "#f8fafc", background: "transparent", style: { preset: "subtitle", font: "sans", weight: 600, shadow: true }, x: 0.5, y: 0.32 },
  { id: "callout", label: "Callout", sample: "Look here", fontSize: 40, color: "#0f172a", background: "#fde047", style: { preset: "label", font: "rounded", weight: 800, shadow: true }, x: 0.5, y: 0.4 },
  { id: "lower-third", label: "Lower third", sample: "Name · Role", fontSize: 34, color: "#ffffff", background: "#1e3a8ae6", style: { preset: "caption", font: "sans", weight: 700, shadow: false }, x: 0.3, y: 0.8 },
  { id: "big-number", label: "Big number", sample: "10×", fontSize: 150, color: "#ffffff", background: "transparent", style: { font: "sans", weight: 900, outlineColor: "#0f172a", outlineWidth: 4, shadow: true }, x: 0.5, y: 0.45 },
  { id: "quote", label: "Quote", sample: "“Say it simply.”", fontSize: 46, color: "#f8fafc", background: "#0f172acc", style: { font: "serif", weight: 500, shadow: true }, x: 0.5, y: 0.5 },
];
export const TEXT_LOOK_IDS = TEXT_LOOKS.map((look) => look.id);

const step = (type: string, durationMs: number, direction?: string) => ({ type, durationMs, ...(direction ? { direction } : {}) });

export const MOTIONS: Readonly<Record<string, { label: string; in?: Obj; out?: Obj }>> = {
  none: { label: "None" },
  fade: { label: "Fade", in: step("fade", 400), out: step("fade", 400) },
  pop: { label: "Pop", in: step("pop", 350), out: step("pop", 250) },
  "slide-up": { label: "Slide up", in: step("slide", 450, "up"), out: step("slide", 350, "up") },
  "slide-left": { label: "Slide across", in: step("slide", 450, "left"), out: step("slide", 350, "left") },
  typewriter: { label: "Typewriter", in: step("typewriter", 900), out: step("fade", 300) },
  "pop-fade": { label: "Pop and fade", in: step("pop", 350), out: step("fade", 400) },
};
export const MOTION_IDS = Object.keys(MOTIONS);

export const STICKERS: Readonly<Record<string, { label: string; fill: string; textColor: string; width: number; aspect: number }>> = {
  arrow: { label: "Arrow", fill: "#facc15", textColor: "#0f172a", width: 0.16, aspect: 2 },
  "arrow-curved": { label: "Curved arrow", fill: "#f97316", textColor: "#0f172a", width: 0.15, aspect: 1.25 },
  "badge-check": { label: "Check badge", fill: "#22c55e", textColor: "#ffffff", width: 0.1, aspect: 1 },
  "badge-star": { label: "Star badge", fill: "#facc15", textColor: "#0f172a", width: 0.11, aspect: 1 },
  new: { label: "NEW", fill: "#ef4444", textColor: "#ffffff", width: 0.12, aspect: 1 },
  subscribe: { label: "Subscribe", fill: "#dc2626", textColor: "#ffffff", width: 0.26, aspect: 3.4 },
  "click-here": { label: "Click here", fill: "#2563eb", textColor: "#ffffff", width: 0.24, aspect: 3.2 },
};
export const STICKER_IDS = Object.keys(STICKERS);

const motionPair = (id: string): Obj | undefined => {
  const motion = MOTIONS[id]!;
  return motion.in || motion.out ? { ...(motion.in ? { in: { ...motion.in } } : {}), ...(motion.out ? { out: { ...motion.out } } : {}) } : undefined;
};

/** The frame's width to height from the output aspect. */
export function frameAspect(state: Obj): number {
  const aspect = state.outputAspect;
  return aspect === "9:16" ? 9 / 16 : aspect === "1:1" ? 1 : aspect === "4:5" ? 4 / 5 : 16 / 9;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
const first60 = (text: string) => [...text].slice(0, 60).join("");

const isTitleCard = (item: Obj) => item.template !== undefined && item.template !== null;

// ---- Stickers ----

const addSticker: Operation = (project, args, context) => {
  const hasSticker = given(args, "sticker");
  const hasEmoji = given(args, "emoji");
  if (hasSticker === hasEmoji) throw new McpEditError("Pass sticker (one of the designs) or emoji, not both.");
  const state = project.editState;
  const emoji = hasEmoji ? (typeof args.emoji === "string" ? args.emoji.trim() : "") : undefined;
  if (emoji !== undefined && (emoji === "" || !isEmoji(emoji))) throw new McpEditError("emoji must be one to eight emoji, such as 🔥 or 👉");
  const design = hasSticker ? choiceArg(args, "sticker", STICKER_IDS)! : undefined;
  const id = itemIdArg(args, "sticker", context);
  const group = design ? "object" : "text";
  if (itemsOf(state, group).some((item) => item.id === id))
    throw new McpEditError(`An item with id "${id}" already exists; use timeline_update_item`);
  const range = rangeArg(args, context);
  const motion = choiceArg(args, "motion", MOTION_IDS);
  const animation = motion ? motionPair(motion) : animationOf(args, undefined);
  const size = numberArg(args, "size", { min: 0.03, max: 0.9 });
  let item: Obj;
  if (design) {
    const sticker = STICKERS[design]!;
    const highest = itemsOf(state, "object").reduce((top, object) => Math.max(top, Number(object.zIndex ?? 0)), -1);
    const width = clamp(size ?? sticker.width, 0.03, 0.9);
    item = {
      id,
      kind: "sticker",
      sticker: design,
      ...range,
      x: fraction(args, "x") ?? 0.72,
      y: fraction(args, "y") ?? 0.3,
      width,
      height: clamp((width * frameAspect(state)) / sticker.aspect, 0.01, 1),
      rotation: numberArg(args, "rotation", { min: -360, max: 360 }) ?? 0,
      opacity: 1,
      zIndex: clamp(highest + 1, 0, 100),
      fill: colorArg(args, "color") ?? sticker.fill,
      stroke: "transparent",
      strokeWidth: 0,
      textColor: sticker.textColor,
    };
  } else {
    const scale = size === undefined ? 1 : clamp(size / 0.12, 0.3, 2);
    item = {
      id,
      text: emoji,
      ...range,
      x: fraction(args, "x") ?? 0.75,
      y: fraction(args, "y") ?? 0.3,
      fontSize: Math.round(Math.min(160, 120 * scale)),
      color: "#ffffff",
      background: "transparent",
      style: { font: "sans", weight: 400, shadow: false },
    };
  }
  if (animation) item.animation = animation;
  const layout = layoutOf(state);
  const placed = placeItem(state, layout, group, id, range, typeof args.trackId === "string" ? args.trackId : undefined, context);
  const list = design ? { objects: [...itemsOf(state, "object"), item] } : { textOverlays: [...itemsOf(state, "text"), item] };
  return {
    project: withLayout(project, layout, list),
    id,
    summary: `${design ? `Added the ${STICKERS[design]!.label} sticker` : `Added ${emoji} sticker`} ${span(range)}${placed.phrase}`,
  };
};

// ---- Presets: transitions, motions and text looks ----

const TRANSITION_PRESETS = ["fade", "zoom", "whip", "none", "default"] as const;

function applyTransition(project: Parameters<Operation>[0], args: Obj): ReturnType<Operation> {
  if (!given(args, "preset")) throw new McpEditError("preset is required for transitions (fade, zoom, whip, none, default)");
  const preset = choiceArg(args, "preset", TRANSITION_PRESETS)!;
  const durationMs = numberArg(args, "durationMs", { min: 100, max: 1500 });
  const state = project.editState;
  const cuts = listOf(state.cuts);
  const current = isObject(state.transitions) ? state.transitions : undefined;
  if (given(args, "cutId")) {
    const cutId = textArg(args, "cutId", 80)!;
    if (!cuts.some((cut) => cut.id === cutId)) throw new McpEditError(`No cut with id "${cutId}". get_video lists editState.cuts.`);
    const base = current ?? { type: preset === "none" || preset === "default" ? "fade" : preset, durationMs: durationMs ?? 400, cuts: [] };
    const overrides = listOf(base.cuts).filter((item) => item.cutId !== cutId);
    if (preset !== "default")
      overrides.push({ cutId, type: preset, ...(durationMs !== undefined && preset !== "none" ? { durationMs: Math.round(durationMs) } : {}) });
    return { project: withState(project, { transitions: { ...base, cuts: overrides } }), id: cutId, summary: `Transition at cut ${cutId}: ${preset}` };
  }
  if (preset === "default") throw new McpEditError('"default" applies to one cut (pass cutId); use a type or "none" for every cut');
  if (preset === "none") {
    const { transitions: _removed, ...rest } = state;
    return { project: { ...project, editState: rest }, summary: "Removed transitions at cuts" };
  }
  if (cuts.length === 0) throw new McpEditError("This project has no cuts yet; transitions play at cut points. Add a cut first (cut_range).");
  const transitions = {
    type: preset,
    durationMs: Math.round(durationMs ?? (typeof current?.durationMs === "number" ? current.durationMs : 400)),
    cuts: current ? listOf(current.cuts) : [],
  };
  return { project: withState(project, { transitions }), summary: `Transitions at every cut: ${preset}` };
}

function itemIdOf(args: Obj): string {
  if (!given(args, "itemId") || typeof args.itemId !== "string" || args.itemId.trim() === "") throw new McpEditError("itemId is required");
  return [...args.itemId.trim()].slice(0, 80).join("");
}

function checkUnlocked(state: Obj, group: "text" | "object", id: string) {
  const layout = layoutOf(state);
  const trackId = trackOfItem(layout, group, id);
  const track = layout.tracks.find((item) => item.type === "overlay" && item.id === trackId);
  if (track?.locked === true) throw new McpEditError(`"${String(track.name)}" is locked. Unlock the track to change it.`);
}

function applyMotion(project: Parameters<Operation>[0], args: Obj): ReturnType<Operation> {
  if (!given(args, "preset") || !MOTION_IDS.includes(String(args.preset)))
    throw new McpEditError(`preset is required for motions (${MOTION_IDS.join(", ")})`);
  const preset = String(args.preset);
  const id = itemIdOf(args);
  const state = project.editState;
  const text = itemsOf(state, "text").find((item) => item.id === id);
  const sticker = itemsOf(state, "object").find((item) => item.id === id && item.kind === "sticker");
  if (!text && !sticker) throw new McpEditError(`No text or sticker with id "${id}"`);
  const group = text ? "text" : "object";
  checkUnlocked(state, group, id);
  const item: Obj = { ...(text ?? sticker)! };
  const pair = motionPair(preset);
  if (pair) item.animation = pair;
  else delete item.animation;
  const key = text ? "textOverlays" : "objects";
  return {
    project: withState(project, { [key]: itemsOf(state, group).map((entry) => (entry.id === id ? item : entry)) }),
    id,
    summary: `Motion "${preset}" on ${id}`,
  };
}

export function lookFields(look: TextLook): Obj {
  return { fontSize: look.fontSize, color: look.color, background: look.background, style: structuredClone(look.style) };
}

const applyTextLook: Operation = (project, args, context) => {
  if (!given(args, "preset") || !TEXT_LOOK_IDS.includes(String(args.preset)))
    throw new McpEditError(`preset is required for text looks (${TEXT_LOOK_IDS.join(", ")})`);
  const look = TEXT_LOOKS.find((item) => item.id === args.preset)!;
  const state = project.editState;
  const texts = itemsOf(state, "text");
  if (given(args, "itemId")) {
    const id = itemIdOf(args);
    const item = texts.find((entry) => entry.id === id);
    if (!item) throw new McpEditError(`No text item with id "${id}"`);
    if (isTitleCard(item)) throw new McpEditError("That text is a title card; it keeps its theme's look.");
    checkUnlocked(state, "text", id);
    const next = { ...item, ...lookFields(look) };
    return {
      project: withState(project, { textOverlays: texts.map((entry) => (entry.id === id ? next : entry)) }),
      id,
      summary: `Text ${id} in the ${look.label} look`,
    };
  }
  const id = itemIdArg(args, "text", context);
  if (texts.some((item) => item.id === id)) throw new McpEditError(`A text item with id "${id}" already exists; pass itemId to restyle it`);
  const range = rangeArg(args, context);
  const motion = choiceArg(args, "motion", MOTION_IDS);
  const text = textArg(args, "text") ?? look.sample;
  const item: Obj = { id, text, ...range, x: fraction(args, "x") ?? look.x, y: fraction(args, "y") ?? look.y, ...lookFields(look) };
  const pair = motion ? motionPair(motion) : undefined;
  if (pair) item.animation = pair;
  const layout = layoutOf(state);
  const placed = placeItem(state, layout, "text", id, range, typeof args.trackId === "string" ? args.trackId : undefined, context);
  return {
    project: withLayout(project, layout, { textOverlays: [...texts, item] }),
    id,
    summary: `Added ${look.label} text "${first60(text)}" ${span(range)}${placed.phrase}`,
  };
};

const applyPreset: Operation = (project, args, context) => {
  const kind = args.kind;
  if (kind === "format") throw new McpEditError("Format presets make a new version: call timeline_apply_preset on its own (not inside apply_edits).");
  if (kind === "transition") return applyTransition(project, args);
  if (kind === "motion") return applyMotion(project, args);
  if (kind === "text") return applyTextLook(project, args, context);
  throw new McpEditError("kind is required (text, motion, transition, format)");
};

export const PRESET_OPERATIONS: Readonly<Record<string, Operation>> = {
  timeline_add_sticker: addSticker,
  timeline_apply_preset: applyPreset,
};
