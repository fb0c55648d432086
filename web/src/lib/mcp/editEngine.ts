// The agent's editing engine: operations on a working copy of an edit state, with the argument
// rules they share. A batch either gives a new state with one summary per operation or fails as a
// whole with the message of the first operation that could not be applied.
import { normalizeFrameStyle, normalizeLayoutSegments } from "../edit/extras";
import { normalizeEditState } from "../edit/normalize";
import { titleThemeIds } from "../edit/overlays";
import { chooseTitleTheme, titlePlacement, type TitleLayout, type TitleThemeId } from "../edit/titleThemes";
import { isObject, McpEditError, type Obj } from "./backend";
import {
  choiceArg, colorArg, flagArg, fraction, given, itemIdArg, listOf, numberArg, rangeArg, requiredId, seconds, span, textArg, withState,
  MAX_ID_LENGTH, MIN_ITEM_MS,
  type EditContext, type EditProject, type Operation, type OperationResult, type TranscriptWord, type BatchResult,
} from "./editArgs";
import { PRESET_OPERATIONS } from "./presetEngine";
import { TIMELINE_OPERATIONS } from "./timelineEngine";

export * from "./editArgs";

export const MAX_OPERATIONS = 50;
// ---- Cuts ----

interface CutItem {
  id: string;
  startMs: number;
  endMs: number;
}


function cutsOf(state: Obj): CutItem[] {
  return listOf(state.cuts).map((cut) => ({ id: String(cut.id), startMs: Number(cut.startMs), endMs: Number(cut.endMs) }));
}

/** Sorted, with overlapping and touching cuts folded into the earlier one, whose id survives. */
export function mergeCuts(cuts: readonly CutItem[]): CutItem[] {
  const sorted = cuts.filter((cut) => cut.endMs > cut.startMs).sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);
  const merged: CutItem[] = [];
  for (const cut of sorted) {
    const last = merged.at(-1);
    if (last && cut.startMs <= last.endMs) last.endMs = Math.max(last.endMs, cut.endMs);
    else merged.push({ ...cut });
  }
  return merged;
}


const cutRange: Operation = (project, args, context) => {
  const id = itemIdArg(args, "cut", context);
  const range = rangeArg(args, context);
  const cuts = mergeCuts([...cutsOf(project.editState).filter((cut) => cut.id !== id), { id, ...range }]);
  const covering = cuts.find((cut) => cut.startMs <= range.startMs && cut.endMs >= range.endMs)!;
  return { project: withState(project, { cuts }), id: covering.id, summary: `Cut ${span(range)}` };
};

const removeCut: Operation = (project, args, context) => {
  const cuts = cutsOf(project.editState);
  if (given(args, "id")) {
    const id = requiredId(args);
    if (!cuts.some((cut) => cut.id === id)) throw new McpEditError(`No cut with id "${id}"`);
    return { project: withState(project, { cuts: cuts.filter((cut) => cut.id !== id) }), summary: `Removed cut ${id}` };
  }
  // Restoring may take back any span, however short; only the pieces left of a cut must be long enough.
  const range = rangeArg(args, context, undefined, 1);
  const kept: CutItem[] = [];
  for (const cut of mergeCuts(cuts)) {
    if (cut.endMs <= range.startMs || cut.startMs >= range.endMs) {
      kept.push(cut);
      continue;
    }
    const before = { id: cut.id, startMs: cut.startMs, endMs: Math.min(cut.endMs, range.startMs) };
    const beforeKept = before.endMs - before.startMs >= MIN_ITEM_MS;
    if (beforeKept) kept.push(before);
    const after = { startMs: Math.max(cut.startMs, range.endMs), endMs: cut.endMs };
    if (after.endMs - after.startMs >= MIN_ITEM_MS)
      kept.push({ id: beforeKept ? context.makeId("cut") : cut.id, ...after });
  }
  return { project: withState(project, { cuts: kept }), summary: `Restored ${span(range)}` };
};

const setTrim: Operation = (project, args, context) => {
  const current = isObject(project.editState.trim) ? project.editState.trim : {};
  const base = {
    startMs: Number(current.startMs ?? 0),
    endMs: Number(current.endMs) > 0 ? Number(current.endMs) : context.durationMs,
  };
  const trim = rangeArg(args, context, base);
  return { project: withState(project, { trim }), summary: `Trim set to ${span(trim)}` };
};

// ---- Zooms ----

const upsertZoom: Operation = (project, args, context) => {
  const id = itemIdArg(args, "zoom", context);
  const zooms = listOf(project.zoomEffects);
  const existing = zooms.find((zoom) => zoom.id === id);
  const base = existing ? { startMs: Number(existing.startMs), endMs: Number(existing.endMs) } : undefined;
  const range = rangeArg(args, context, base);
  const x = fraction(args, "x") ?? (existing ? Number(existing.x) : 0.5);
  const y = fraction(args, "y") ?? (existing ? Number(existing.y) : 0.5);
  const scale = numberArg(args, "scale", { min: 1.2, max: 3 }) ?? (existing ? Number(existing.scale) : 2);
  const zoom = { id, ...range, x, y, scale };
  const zoomEffects = existing ? zooms.map((item) => (item.id === id ? zoom : item)) : [...zooms, zoom];
  return {
    project: { ...project, zoomEffects },
    id,
    summary: `${existing ? "Updated" : "Added"} ${scale}× zoom at (${x}, ${y}) ${span(range)}`,
  };
};

const removeZoom: Operation = (project, args) => {
  const id = requiredId(args);
  const zooms = listOf(project.zoomEffects);
  if (!zooms.some((zoom) => zoom.id === id)) throw new McpEditError(`No zoom with id "${id}"`);
  return { project: { ...project, zoomEffects: zooms.filter((zoom) => zoom.id !== id) }, summary: `Removed zoom ${id}` };
};

// ---- Text ----

const TITLE_LAYOUTS = ["card", "lower-third"] as const;

/** The title template from the arguments over the existing one; undefined for plain text. */
function titleTemplate(args: Obj, existing: Obj | undefined, state: Obj, text: string | undefined) {
  const current = existing && isObject(existing.template) ? existing.template : undefined;
  if (!current && !given(args, "theme") && !given(args, "layout") && !given(args, "subtitle")) return undefined;
  let theme: string | undefined;
  if (given(args, "theme")) {
    if (args.theme !== "auto" && !(titleThemeIds as readonly unknown[]).includes(args.theme))
      throw new McpEditError(`theme must be one of: ${titleThemeIds.join(", ")}, auto. list_title_themes describes them.`);
    theme = args.theme === "auto" ? chooseTitleTheme(text ?? "") : String(args.theme);
  }
  const saved = isObject(state.titleThemes) && typeof state.titleThemes.title === "string" ? state.titleThemes.title : undefined;
  theme ??= typeof current?.theme === "string" ? current.theme : saved === "auto" ? chooseTitleTheme(text ?? "") : (saved ?? "classic");
  if (given(args, "layout") && !(TITLE_LAYOUTS as readonly unknown[]).includes(args.layout)) throw new McpEditError("layout must be one of: card, lower-third");
  const layout = (given(args, "layout") ? args.layout : (current?.layout ?? "card")) as TitleLayout;
  const template: Obj = { theme, layout };
  let subtitle = typeof current?.subtitle === "string" ? current.subtitle : undefined;
  if (given(args, "subtitle")) {
    if (typeof args.subtitle !== "string") throw new McpEditError("subtitle must be text");
    const trimmed = args.subtitle.trim();
    if ([...trimmed].length > 120) throw new McpEditError("subtitle can be at most 120 characters");
    subtitle = trimmed === "" ? undefined : trimmed;
  }
  if (subtitle !== undefined) template.subtitle = subtitle;
  if (typeof current?.accent === "string") template.accent = current.accent;
  const changed = !current || current.theme !== theme || current.layout !== layout;
  return { template, changed, theme: theme as TitleThemeId, layout };
}

const upsertText: Operation = (project, args, context) => {
  const id = itemIdArg(args, "text", context);
  const overlays = listOf(project.editState.textOverlays);
  const existing = overlays.find((overlay) => overlay.id === id);
  const text = textArg(args, "text") ?? (typeof existing?.text === "string" ? existing.text : undefined);
  if (text === undefined) throw new McpEditError("text is required for a new text overlay");
  const title = titleTemplate(args, existing, project.editState, text);
  let base = existing ? { startMs: Number(existing.startMs), endMs: Number(existing.endMs) } : undefined;
  if (!existing && title && given(args, "startMs") && !given(args, "endMs")) {
    // A new title given only its start lasts as long as its layout's usual length.
    const startMs = Math.round(numberArg(args, "startMs", { min: 0 })!);
    base = { startMs, endMs: Math.min(context.durationMs, startMs + (title.layout === "lower-third" ? 4000 : 3000)) };
  }
  const range = rangeArg(args, context, base);
  // A new title, or one whose theme or layout changed, takes the theme's own place and look.
  const themed = title?.changed ? (titlePlacement(title.theme, title.layout) as unknown as Obj) : undefined;
  const old = (field: string) => themed?.[field] ?? existing?.[field];
  const overlay: Obj = {
    ...(existing ?? {}),
    id,
    text,
    ...range,
    x: fraction(args, "x") ?? (old("x") as number | undefined) ?? 0.5,
    y: fraction(args, "y") ?? (old("y") as number | undefined) ?? 0.18,
    fontSize: numberArg(args, "fontSize", { min: 10, max: 160 }) ?? (old("fontSize") as number | undefined) ?? 42,
    color: colorArg(args, "color") ?? (old("color") as string | undefined) ?? "#ffffff",
    background: colorArg(args, "background", true) ?? (old("background") as string | undefined) ?? "#111827cc",
  };
  if (title) overlay.template = title.template;
  const next = existing ? overlays.map((item) => (item.id === id ? overlay : item)) : [...overlays, overlay];
  const what = title ? `${title.layout === "lower-third" ? "lower third" : "title card"} (${title.theme})` : "text";
  return {
    project: withState(project, { textOverlays: next }),
    id,
    summary: `${existing ? "Updated" : "Added"} ${what} "${[...text].slice(0, 60).join("")}" ${span(range)}`,
  };
};

// ---- Objects ----

const OBJECT_KINDS = ["rectangle", "ellipse", "arrow", "callout", "image"] as const;

const upsertObject: Operation = (project, args, context) => {
  const id = itemIdArg(args, "object", context);
  const objects = listOf(project.editState.objects);
  const existing = objects.find((object) => object.id === id);
  if (existing && (existing.mediaId !== undefined || existing.kind === "gif" || existing.kind === "video"))
    throw new McpEditError(`"${id}" is a picture, GIF or video overlay from Media; change it with timeline_update_media`);
  const kind = choiceArg(args, "kind", OBJECT_KINDS) ?? (existing?.kind as (typeof OBJECT_KINDS)[number] | undefined);
  if (!kind) throw new McpEditError("kind is required for a new object (rectangle, ellipse, arrow, callout, image)");
  if (kind === "image") {
    const assetId = textArg(args, "assetId", MAX_ID_LENGTH) ?? (typeof existing?.assetId === "string" ? existing.assetId : undefined);
    if (!assetId) throw new McpEditError("Image objects need an assetId from get_video's graphicAssets. Upload graphics in the editor.");
    // This computer keeps no graphic assets for a recording.
    throw new McpEditError(`No graphic asset "${assetId}" on this video. get_video lists graphicAssets.`);
  }
  const base = existing ? { startMs: Number(existing.startMs), endMs: Number(existing.endMs) } : undefined;
  const range = rangeArg(args, context, base);
  const old = (field: string) => existing?.[field];
  const pick = <T>(value: T | undefined, field: string, fallback: T): T =>
    value !== undefined ? value : old(field) !== undefined ? (old(field) as T) : fallback;
  const highest = objects.filter((object) => object.id !== id).reduce((top, object) => Math.max(top, Number(object.zIndex ?? 0)), -1);
  const arrow = kind === "arrow";
  const callout = kind === "callout";
  const object: Obj = {
    id,
    kind,
    ...range,
    x: pick(fraction(args, "x"), "x", 0.5),
    y: pick(fraction(args, "y"), "y", 0.5),
    width: pick(numberArg(args, "width", { min: 0.01, max: 1 }), "width", arrow ? 0.3 : 0.24),
    height: pick(numberArg(args, "height", { min: 0.01, max: 1 }), "height", arrow ? 0.1 : 0.2),
    rotation: pick(numberArg(args, "rotation", { min: -360, max: 360 }), "rotation", 0),
    opacity: pick(fraction(args, "opacity"), "opacity", 1),
    zIndex: pick(numberArg(args, "zIndex", { min: -100, max: 100, whole: true }), "zIndex", Math.min(100, Math.max(0, highest + 1))),
    fill: pick(colorArg(args, "fill", true), "fill", callout ? "#111827dd" : "#2563eb33"),
    stroke: pick(colorArg(args, "stroke", true), "stroke", "#2563eb"),
    strokeWidth: pick(numberArg(args, "strokeWidth", { min: 0, max: 32 }), "strokeWidth", 3),
  };
  const text = textArg(args, "text") ?? (old("text") as string | undefined) ?? (callout ? "Add your callout" : undefined);
  const textColor = colorArg(args, "textColor") ?? (old("textColor") as string | undefined) ?? (callout ? "#ffffff" : undefined);
  const fontSize = numberArg(args, "fontSize", { min: 10, max: 200 }) ?? (old("fontSize") as number | undefined) ?? (callout ? 32 : undefined);
  if (text !== undefined) object.text = text;
  if (textColor !== undefined) object.textColor = textColor;
  if (fontSize !== undefined) object.fontSize = fontSize;
  const next = existing ? objects.map((item) => (item.id === id ? object : item)) : [...objects, object];
  return { project: withState(project, { objects: next }), id, summary: `${existing ? "Updated" : "Added"} ${kind} ${span(range)}` };
};

// ---- Camera layouts ----

const LAYOUT_VIEWS = ["both", "screen", "camera", "split", "cutout"] as const;

/** The range takes over from the segments it overlaps; "both" only clears it back to the default layout. */
const setLayout: Operation = (project, args, context) => {
  if (!context.hasCameraLayer) throw new McpEditError("Camera layouts need a recording with separate screen and camera layers");
  if (!given(args, "view")) throw new McpEditError("view is required (both, screen, camera, split, cutout)");
  const view = choiceArg(args, "view", LAYOUT_VIEWS)!;
  const id = itemIdArg(args, "layout", context);
  const range = rangeArg(args, context);
  const segments = listOf(project.editState.layoutSegments).filter((segment) => segment.id !== id);
  const ids = new Set(segments.map((segment) => String(segment.id)));
  const kept: Obj[] = [];
  for (const segment of segments) {
    const startMs = Number(segment.startMs);
    const endMs = Number(segment.endMs);
    if (endMs <= range.startMs || startMs >= range.endMs) {
      kept.push(segment);
      continue;
    }
    if (startMs < range.startMs) kept.push({ ...segment, endMs: range.startMs });
    if (endMs > range.endMs) {
      const base = [...String(segment.id)].slice(0, 60).join("");
      let n = 2;
      while (ids.has(`${base}~${n}`)) n++;
      ids.add(`${base}~${n}`);
      kept.push({ ...segment, id: startMs < range.startMs ? `${base}~${n}` : segment.id, startMs: range.endMs });
    }
  }
  if (view !== "both") kept.push({ id, ...range, view });
  const layoutSegments = normalizeLayoutSegments(kept, context.durationMs) ?? [];
  return {
    project: withState(project, { layoutSegments }),
    ...(view !== "both" ? { id } : {}),
    summary: `Layout ${view} ${span(range)}`,
  };
};

// ---- Removing items by id ----

function removeFrom(listKey: string, what: string, word: string): Operation {
  return (project, args) => {
    const id = requiredId(args);
    const items = listOf(project.editState[listKey]);
    if (!items.some((item) => item.id === id)) throw new McpEditError(`No ${what} with id "${id}"`);
    return {
      project: withState(project, { [listKey]: items.filter((item) => item.id !== id) }),
      summary: `Removed ${word} ${id}`,
    };
  };
}

// ---- Frame, camera and audio ----

const outputAspects = ["16:9", "1:1", "4:5", "9:16"];

const setOutputAspect: Operation = (project, args) => {
  const aspect = args.aspect;
  if (aspect === "source") {
    const { outputAspect: _dropped, ...rest } = project.editState;
    return { project: { ...project, editState: rest }, summary: "Output frame matches the recording" };
  }
  if (typeof aspect !== "string" || !outputAspects.includes(aspect))
    throw new McpEditError("aspect must be one of: 16:9, 1:1, 9:16, source");
  return { project: withState(project, { outputAspect: aspect }), summary: `Output aspect ${aspect}` };
};

const setCamera: Operation = (project, args) => {
  const camera = project.editState.camera;
  if (!isObject(camera)) throw new McpEditError("This video has no separate camera layer");
  const changes: Obj = {
    x: fraction(args, "x"),
    y: fraction(args, "y"),
    size: numberArg(args, "size", { min: 0.08, max: 0.8 }),
    shape: choiceArg(args, "shape", ["circle", "rounded", "square"] as const),
    strokeWidth: numberArg(args, "strokeWidth", { min: 0, max: 12 }),
    strokeColor: colorArg(args, "strokeColor"),
    mirror: flagArg(args, "mirror"),
    visible: flagArg(args, "visible"),
  };
  const next = { ...camera };
  for (const [key, value] of Object.entries(changes)) if (value !== undefined) next[key] = value;
  return { project: withState(project, { camera: next }), summary: "Updated the camera bubble" };
};

const FRAME_PRESETS: Record<string, Obj> = {
  clean: { background: { kind: "gradient", colors: ["#1e40af", "#2563eb", "#06b6d4"], angle: 135 }, padding: 0.08, radius: 18, shadow: 0.6 },
  bold: { background: { kind: "gradient", colors: ["#f97316", "#ec4899"], angle: 135 }, padding: 0.12, radius: 28, shadow: 0.8 },
  minimal: { background: { kind: "color", color: "#f1f5f9" }, padding: 0.06, radius: 12, shadow: 0.35 },
  dark: { background: { kind: "gradient", colors: ["#1e293b", "#0f172a"], angle: 180 }, padding: 0.08, radius: 16, shadow: 0.7 },
};

function frameBackground(value: unknown): Obj {
  if (!isObject(value)) throw new McpEditError("background must be an object");
  const fields = value;
  if (fields.kind === "color") return { kind: "color", color: colorArg(fields, "color") ?? "#0b0b0f" };
  if (fields.kind === "gradient") {
    const colors = fields.colors;
    if (!Array.isArray(colors) || colors.length < 2 || colors.length > 4)
      throw new McpEditError("background.colors must list 2–4 hex colors");
    return {
      kind: "gradient",
      colors: colors.map((color, index) => colorArg({ [`background.colors[${index}]`]: color }, `background.colors[${index}]`)!),
      angle: numberArg(fields, "angle", { min: -360, max: 360 }) ?? 135,
    };
  }
  if (fields.kind === "image") {
    const assetId = textArg(fields, "assetId", MAX_ID_LENGTH);
    // This computer keeps no graphic assets for a recording.
    throw new McpEditError(`No graphic asset "${assetId ?? ""}" on this video`);
  }
  throw new McpEditError("background.kind must be color, gradient, or image");
}

const setFrameStyle: Operation = (project, args) => {
  const preset = choiceArg(args, "preset", ["none", "clean", "bold", "minimal", "dark"] as const);
  if (preset === "none") {
    const { frameStyle: _dropped, ...rest } = project.editState;
    return { project: { ...project, editState: rest }, summary: "Removed the frame style" };
  }
  const existing = isObject(project.editState.frameStyle) ? project.editState.frameStyle : undefined;
  const base = structuredClone(preset ? FRAME_PRESETS[preset]! : (existing ?? FRAME_PRESETS.clean!));
  if (given(args, "background")) base.background = frameBackground(args.background);
  const padding = numberArg(args, "padding", { min: 0, max: 0.25 });
  const radius = numberArg(args, "radius", { min: 0, max: 80 });
  const shadow = numberArg(args, "shadow", { min: 0, max: 1 });
  if (padding !== undefined) base.padding = padding;
  if (radius !== undefined) base.radius = radius;
  if (shadow !== undefined) base.shadow = shadow;
  const frameStyle = normalizeFrameStyle(base);
  if (!frameStyle) throw new McpEditError("That frame style is not valid");
  return { project: withState(project, { frameStyle }), summary: preset ? `Frame style ${preset}` : "Frame style updated" };
};

const setAudio: Operation = (project, args) => {
  const changes: Obj = {
    muted: flagArg(args, "muted"),
    gain: numberArg(args, "gain", { min: 0, max: 1 }),
    fadeInMs: numberArg(args, "fadeInMs", { min: 0, max: 10000 }),
    fadeOutMs: numberArg(args, "fadeOutMs", { min: 0, max: 10000 }),
  };
  const next = { ...(isObject(project.editState.audio) ? project.editState.audio : {}) };
  for (const [key, value] of Object.entries(changes)) if (value !== undefined) next[key] = value;
  return { project: withState(project, { audio: next }), summary: "Updated master audio" };
};

// ---- Editing by transcript ----

const WORD_PAD_MS = 40;

function wordsOf(context: EditContext): readonly TranscriptWord[] {
  if (!context.words || context.words.length === 0 || context.wordTiming === "none")
    throw new McpEditError("This video has no transcript yet. Transcribe it in the editor first.");
  if (context.wordTiming !== "word")
    throw new McpEditError(
      "This transcript only has estimated word times, so cuts would land mid-word. Re-transcribe it in the editor (Re-transcribe for word timings), then try again.",
    );
  return context.words;
}

function wordIndexes(args: Obj, words: readonly TranscriptWord[]) {
  const last = words.length - 1;
  if (!given(args, "fromIndex")) throw new McpEditError("fromIndex must be a number");
  const from = numberArg(args, "fromIndex", { min: 0, max: last, whole: true })!;
  const to = numberArg(args, "toIndex", { min: 0, max: last, whole: true }) ?? from;
  if (to < from) throw new McpEditError("toIndex must not be before fromIndex");
  return { from, to };
}

/**
 * How far a word cut reaches into a gap of `gap` ms towards a neighbouring word: 40 ms, but
 * leaving at least 40 ms before the neighbour; a gap of 40 ms or less is split at its middle.
 */
function padInto(gap: number): number {
  if (gap <= WORD_PAD_MS) return Math.max(0, gap) / 2;
  return Math.min(WORD_PAD_MS, gap - WORD_PAD_MS);
}

/**
 * The cut over words i..j as the editor pads it (see padInto); before the first word it may
 * reach 0, after the last the recording's end; at least 100 ms long, inside the recording.
 */
export function paddedWordCut(words: readonly TranscriptWord[], i: number, j: number, durationMs: number) {
  const first = words[i]!;
  const last = words[j]!;
  const before = words[i - 1];
  const after = words[j + 1];
  let startMs = before ? first.start - padInto(first.start - before.end) : Math.max(0, first.start - WORD_PAD_MS);
  const lastEnd = Math.max(last.end, last.start + 1);
  let endMs = after ? lastEnd + padInto(after.start - lastEnd) : Math.min(durationMs, lastEnd + WORD_PAD_MS);
  startMs = Math.round(startMs);
  endMs = Math.round(endMs);
  if (endMs - startMs < MIN_ITEM_MS) {
    endMs = Math.min(durationMs, startMs + MIN_ITEM_MS);
    startMs = Math.max(0, endMs - MIN_ITEM_MS);
  }
  return { startMs, endMs };
}

const quotedWords = (words: readonly TranscriptWord[], from: number, to: number) => {
  const text = words.slice(from, to + 1).map((word) => word.text).join(" ");
  return text.length > 120 ? `${text.slice(0, 117)}…` : text;
};

const deleteTranscriptWords: Operation = (project, args, context) => {
  const words = wordsOf(context);
  let { from, to } = wordIndexes(args, words);
  const cuts = cutsOf(project.editState);
  const whole = { startMs: 0, endMs: context.durationMs };
  // Words already cut next to the span join it, so the new cut covers them in one piece.
  while (from > 0 && wordState(words[from - 1]!, cuts, whole) === "cut") from--;
  while (to < words.length - 1 && wordState(words[to + 1]!, cuts, whole) === "cut") to++;
  const padded = paddedWordCut(words, from, to, context.durationMs);
  const merged = mergeCuts([...cuts, { id: context.makeId("cut"), ...padded }]);
  const covering = merged.find((cut) => cut.startMs <= padded.startMs && cut.endMs >= padded.endMs)!;
  const original = wordIndexes(args, words);
  return {
    project: withState(project, { cuts: merged }),
    id: covering.id,
    summary: `Deleted words ${original.from}–${original.to}: "${quotedWords(words, original.from, original.to)}"`,
  };
};

const restoreTranscriptWords: Operation = (project, args, context) => {
  const words = wordsOf(context);
  const { from, to } = wordIndexes(args, words);
  const first = words[from]!;
  const last = words[to]!;
  const previous = words[from - 1];
  const next = words[to + 1];
  const lastEnd = Math.max(last.end, last.start + 1);
  const edge = (gap: number, word: number, outward: -1 | 1) => (gap <= WORD_PAD_MS ? word + (outward * gap) / 2 : word + outward * WORD_PAD_MS);
  const spanStart = previous ? edge(first.start - previous.end, first.start, -1) : Math.max(0, first.start - WORD_PAD_MS);
  const spanEnd = next ? edge(next.start - lastEnd, lastEnd, 1) : Math.min(context.durationMs, lastEnd + WORD_PAD_MS);
  const kept: CutItem[] = [];
  for (const cut of mergeCuts(cutsOf(project.editState))) {
    if (cut.endMs <= spanStart || cut.startMs >= spanEnd) {
      kept.push(cut);
      continue;
    }
    const before = { id: cut.id, startMs: cut.startMs, endMs: Math.round(Math.min(cut.endMs, spanStart)) };
    // A piece that only covers the pause next to the restored words goes with them.
    const keepBefore = before.endMs - before.startMs >= MIN_ITEM_MS && (!previous || before.startMs < previous.end);
    if (keepBefore) kept.push(before);
    const after = { startMs: Math.round(Math.max(cut.startMs, spanEnd)), endMs: cut.endMs };
    if (after.endMs - after.startMs >= MIN_ITEM_MS && (!next || after.endMs > next.start))
      kept.push({ id: keepBefore ? context.makeId("cut") : cut.id, ...after });
  }
  return {
    project: withState(project, { cuts: kept }),
    summary: `Restored words ${from}–${to}: "${quotedWords(words, from, to)}"`,
  };
};

/** Lower case, only letters, digits, apostrophes and hyphens, none of those two at the ends. */
export function normalWord(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}'-]/gu, "")
    .replace(/^['-]+|['-]+$/g, "");
}

const FILLERS = new Set(["um", "umm", "uh", "uhh", "uhm", "er", "erm", "ah", "ahh", "hmm", "hm", "mm", "mmm"]);
const isFiller = (text: string) => FILLERS.has(text) || /^u+[hm]+$/.test(text) || /^h?m{2,}$/.test(text) || /^e+r+m*$/.test(text);

function trimOf(project: EditProject, context: EditContext) {
  const trim = isObject(project.editState.trim) ? project.editState.trim : {};
  const endMs = Number(trim.endMs) > 0 ? Number(trim.endMs) : context.durationMs;
  return { startMs: Number(trim.startMs ?? 0), endMs };
}

const removeFillerWords: Operation = (project, _args, context) => {
  const words = wordsOf(context);
  const cuts = cutsOf(project.editState);
  const trim = trimOf(project, context);
  const fillers = words.map((word) => wordState(word, cuts, trim) === "kept" && isFiller(normalWord(word.text)));
  const added: CutItem[] = [];
  const labels: string[] = [];
  for (let i = 0; i < words.length; i++) {
    if (!fillers[i]) continue;
    let j = i;
    while (j + 1 < words.length && fillers[j + 1]) j++;
    added.push({ id: context.makeId("filler"), ...paddedWordCut(words, i, j, context.durationMs) });
    for (let k = i; k <= j; k++) labels.push(words[k]!.text);
    i = j;
  }
  if (labels.length === 0) return { project, summary: "No filler words found" };
  return {
    project: withState(project, { cuts: mergeCuts([...cuts, ...added]) }),
    summary: `Removed ${labels.length} filler word(s): ${labels.slice(0, 20).join(", ")}`,
  };
};

const phraseMatches = (words: readonly TranscriptWord[], pieces: string[]) => {
  const normal = words.map((word) => normalWord(word.text));
  const matches: number[] = [];
  for (let i = 0; i + pieces.length <= normal.length; i++) if (pieces.every((piece, k) => normal[i + k] === piece)) matches.push(i);
  return matches;
};

const deleteTranscriptPhrase: Operation = (project, args, context) => {
  const words = wordsOf(context);
  const phrase = textArg(args, "phrase");
  if (phrase === undefined) throw new McpEditError("phrase must be a non-empty string");
  const pieces = phrase.split(/\s+/).map(normalWord).filter((piece) => piece !== "");
  const matches = pieces.length > 0 ? phraseMatches(words, pieces) : [];
  if (matches.length === 0)
    throw new McpEditError(`"${phrase}" does not appear in the transcript. Use get_transcript to check the exact words.`);
  const all = flagArg(args, "all") === true;
  const occurrence = numberArg(args, "occurrence", { min: 1, whole: true });
  let chosen: number[];
  if (all) chosen = matches;
  else if (occurrence !== undefined) {
    if (occurrence > matches.length)
      throw new McpEditError(`"${phrase}" appears ${matches.length} time(s); occurrence ${occurrence} does not exist`);
    chosen = [matches[occurrence - 1]!];
  } else if (matches.length === 1) chosen = matches;
  else {
    const listed = matches
      .slice(0, 10)
      .map((index, n) => `#${n + 1} at word ${index} (${seconds(words[index]!.start)})`)
      .join(", ");
    throw new McpEditError(`"${phrase}" appears ${matches.length} times: ${listed}. Pass occurrence (1-based) or all: true.`);
  }
  let current = project;
  for (const index of chosen)
    current = deleteTranscriptWords(current, { fromIndex: index, toIndex: index + pieces.length - 1 }, context).project;
  return {
    project: current,
    summary: chosen.length === 1 ? `Deleted "${phrase}" at word ${chosen[0]}` : `Deleted "${phrase}" ${chosen.length} times`,
  };
};

const shortenPauses: Operation = (project, args, context) => {
  const words = wordsOf(context);
  const minimum = Math.max(200, numberArg(args, "minPauseMs", { min: 200, max: 30000 }) ?? 1000);
  const kept = Math.max(0, Math.min(minimum - 100, numberArg(args, "keptMs", { min: 0, max: 5000 }) ?? 300));
  const cuts = mergeCuts(cutsOf(project.editState));
  const trim = trimOf(project, context);
  const keptWords = words.filter((word) => wordState(word, cuts, trim) === "kept");
  if (keptWords.length === 0) return { project, summary: "No pauses long enough to shorten" };
  const gaps: { startMs: number; endMs: number; leading: boolean; trailing: boolean }[] = [
    { startMs: trim.startMs, endMs: keptWords[0]!.start, leading: true, trailing: false },
    ...keptWords.slice(1).map((word, index) => ({ startMs: keptWords[index]!.end, endMs: word.start, leading: false, trailing: false })),
    { startMs: Math.max(keptWords.at(-1)!.end, keptWords.at(-1)!.start + 1), endMs: trim.endMs, leading: false, trailing: true },
  ];
  const added: CutItem[] = [];
  for (const gap of gaps) {
    const startMs = Math.max(gap.startMs, trim.startMs);
    const endMs = Math.min(gap.endMs, trim.endMs);
    const length = endMs - startMs;
    if (length < minimum) continue;
    const covered = cuts.reduce((sum, cut) => sum + overlap(startMs, endMs, cut), 0);
    if (covered * 2 >= length) continue;
    // Silence before the first and after the last kept word goes whole.
    const edge = gap.leading || gap.trailing;
    const middle = (startMs + endMs) / 2;
    const from = edge ? startMs : Math.min(middle, Math.max(startMs + WORD_PAD_MS, startMs + kept / 2));
    const to = edge ? endMs : Math.max(middle, Math.min(endMs - WORD_PAD_MS, endMs - kept / 2));
    const cut = { id: context.makeId("pause"), startMs: Math.round(from), endMs: Math.round(to) };
    if (cut.endMs - cut.startMs >= MIN_ITEM_MS) added.push(cut);
  }
  if (added.length === 0) return { project, summary: "No pauses long enough to shorten" };
  const removed = added.reduce((sum, cut) => sum + cut.endMs - cut.startMs, 0);
  return {
    project: withState(project, { cuts: mergeCuts([...cuts, ...added]) }),
    summary: `Shortened ${added.length} pause(s), removing ${(removed / 1000).toFixed(2)}s`,
  };
};

// ---- The batch ----

export const OPERATIONS: Readonly<Record<string, Operation>> = {
  cut_range: cutRange,
  remove_cut: removeCut,
  set_trim: setTrim,
  delete_transcript_words: deleteTranscriptWords,
  delete_transcript_phrase: deleteTranscriptPhrase,
  restore_transcript_words: restoreTranscriptWords,
  remove_filler_words: removeFillerWords,
  shorten_pauses: shortenPauses,
  upsert_zoom: upsertZoom,
  remove_zoom: removeZoom,
  upsert_text: upsertText,
  remove_text: removeFrom("textOverlays", "text overlay", "text"),
  upsert_object: upsertObject,
  remove_object: removeFrom("objects", "object", "object"),
  set_layout: setLayout,
  remove_layout: removeFrom("layoutSegments", "layout segment", "layout"),
  set_camera: setCamera,
  set_output_aspect: setOutputAspect,
  set_frame_style: setFrameStyle,
  set_audio: setAudio,
  ...TIMELINE_OPERATIONS,
  ...PRESET_OPERATIONS,
};
export const OPERATION_NAMES = Object.keys(OPERATIONS);

/** Runs the operations in order on copies; the first failing one stops the batch. */
export function runBatch(project: EditProject, operations: unknown, context: EditContext): BatchResult {
  if (!Array.isArray(operations) || operations.length === 0) throw new McpEditError("operations must be a non-empty list");
  if (operations.length > MAX_OPERATIONS) throw new McpEditError(`At most ${MAX_OPERATIONS} operations per call`);
  operations.forEach((operation, index) => {
    if (!isObject(operation)) throw new McpEditError(`operations[${index}] must be an object`);
    if (typeof operation.type !== "string" || !Object.hasOwn(OPERATIONS, operation.type))
      throw new McpEditError(`operations[${index}].type must be one of: ${OPERATION_NAMES.join(", ")}`);
  });
  let current: EditProject = { editState: structuredClone(project.editState), zoomEffects: structuredClone(project.zoomEffects) };
  const results: BatchResult["results"] = [];
  (operations as Obj[]).forEach((operation, index) => {
    const type = operation.type as string;
    let result: OperationResult;
    try {
      result = OPERATIONS[type]!(current, operation, context);
    } catch (error) {
      if (error instanceof McpEditError && operations.length > 1)
        throw new McpEditError(`operations[${index}] (${type}): ${error.message}`);
      throw error;
    }
    current = result.project;
    results.push({ type, summary: result.summary, ...(result.id !== undefined ? { id: result.id } : {}) });
  });
  const editState = normalizeEditState(current.editState, context.durationMs, context.hasCameraLayer) as unknown as Obj;
  return { project: { editState, zoomEffects: current.zoomEffects }, results };
}

// ---- Word states ----

export type WordState = "kept" | "cut" | "trimmed";

const overlap = (start: number, end: number, range: { startMs: number; endMs: number }) =>
  Math.max(0, Math.min(end, range.endMs) - Math.max(start, range.startMs));

/** Trimmed when less than half of the word lies inside the trim, else cut when at least half lies in the cuts. */
export function wordState(
  word: { start: number; end: number },
  cuts: readonly { startMs: number; endMs: number }[],
  trim: { startMs: number; endMs: number },
): WordState {
  const start = word.start;
  const end = Math.max(word.end, word.start + 1);
  const length = end - start;
  if (overlap(start, end, trim) * 2 < length) return "trimmed";
  const covered = mergeCuts(cuts.map((cut, index) => ({ id: String(index), startMs: cut.startMs, endMs: cut.endMs }))).reduce(
    (sum, cut) => sum + overlap(start, end, cut),
    0,
  );
  return covered * 2 >= length ? "cut" : "kept";
}
