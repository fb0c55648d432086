// Timeline operations of the editing engine: overlay tracks and the items placed on them, audio
// tracks with their clips, and ducking. Items stay in their group lists; the placement map says
// which overlay track holds an item that is not on its group's default track.
import { defaultTimelineTracks } from "../edit/forms";
import { soundEffectOfMediaId, soundEffectPrefix } from "../edit/soundEffects";
import { maxVideoObjects } from "../edit/overlays";
import { maxAudioTracks, maxOverlayTracks } from "../edit/timeline";
import { defaultTrackOfGroup, groupOfKind, objectKinds, type OverlayGroup } from "../edit/tracks";
import { isObject, McpEditError, type Obj } from "./backend";
import {
  choiceArg,
  colorArg,
  flagArg,
  fraction,
  given,
  itemIdArg,
  listOf,
  numberArg,
  rangeArg,
  span,
  textArg,
  withState,
  type EditContext,
  type EditProject,
  type MediaInfo,
  type Operation,
} from "./editArgs";

// ---- The layout ----

export interface Layout {
  tracks: Obj[];
  placement: Record<string, string>;
}

export function layoutOf(state: Obj): Layout {
  const timeline = isObject(state.timeline) ? state.timeline : undefined;
  const tracks = timeline && Array.isArray(timeline.tracks) ? listOf(timeline.tracks) : defaultTimelineTracks();
  const placement = timeline && isObject(timeline.placement) ? (timeline.placement as Record<string, string>) : {};
  return { tracks: structuredClone(tracks), placement: { ...placement } };
}

const withLayout = (project: EditProject, layout: Layout, changes: Obj = {}): EditProject =>
  withState(project, {
    ...changes,
    timeline: Object.keys(layout.placement).length > 0 ? { tracks: layout.tracks, placement: layout.placement } : { tracks: layout.tracks },
  });

export const overlayTracksOf = (layout: Layout) => layout.tracks.filter((track) => track.type === "overlay");
export const audioTracksOf = (layout: Layout) => layout.tracks.filter((track) => track.type === "audio");

/** Video tracks, then overlay tracks from the bottom up, then audio tracks from the top down. */
function setTracks(layout: Layout, overlays: Obj[], audio: Obj[]) {
  layout.tracks = [...layout.tracks.filter((track) => track.type === "video"), ...overlays, ...audio];
}

const isTrackId = (value: string) => /^[A-Za-z0-9_-]{1,80}$/.test(value);

function uniqueTrackId(layout: Layout, wanted: string, fallback: string): string {
  const base = wanted.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 72) || fallback;
  const taken = new Set(layout.tracks.map((track) => String(track.id)));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

function firstUnusedName(names: string[], base: string, numberFirst: boolean): string {
  const taken = new Set(names.map((name) => name.toLowerCase()));
  if (!numberFirst && !taken.has(base.toLowerCase())) return base;
  for (let n = numberFirst ? 1 : 2; ; n++) if (!taken.has(`${base} ${n}`.toLowerCase())) return `${base} ${n}`;
}

function trackNameArg(args: Obj, field = "name"): string | undefined {
  if (!given(args, field)) return undefined;
  if (typeof args[field] !== "string") throw new McpEditError(`${field} must be a string`);
  const name = [...(args[field] as string).trim()].slice(0, 60).join("");
  return name === "" ? undefined : name;
}

function trackIdArg(args: Obj): string | undefined {
  if (!given(args, "trackId")) return undefined;
  const value = args.trackId;
  if (typeof value !== "string" || !isTrackId(value.trim())) throw new McpEditError("trackId may use letters, numbers, - and _");
  return value.trim();
}

function newOverlayTrack(layout: Layout, context: EditContext, wanted?: string, name?: string): Obj {
  if (overlayTracksOf(layout).length >= maxOverlayTracks)
    throw new McpEditError("A project can have up to 20 overlay tracks. Remove a track and try again.");
  const id = uniqueTrackId(layout, wanted ?? context.makeId("overlay"), "overlay");
  const names = overlayTracksOf(layout).map((track) => String(track.name));
  return { type: "overlay", id, name: name ?? firstUnusedName(names, "Overlay", true), hidden: false, locked: false };
}

function overlayTrack(layout: Layout, id: string): Obj {
  const track = overlayTracksOf(layout).find((item) => item.id === id);
  if (!track) throw new McpEditError(`No overlay track with id "${id}"`);
  return track;
}

function unlocked(track: Obj): Obj {
  if (track.locked === true) throw new McpEditError(`"${String(track.name)}" is locked. Unlock the track to change it.`);
  return track;
}

// ---- Items and their groups ----

interface Range {
  startMs: number;
  endMs: number;
}

const GROUP_LISTS: Record<OverlayGroup, string> = { text: "textOverlays", object: "objects", click: "clicks", key: "keys" };

export function itemsOf(state: Obj, group: OverlayGroup): Obj[] {
  if (group === "text" || group === "object") return listOf(state[GROUP_LISTS[group]]);
  const interactions = isObject(state.interactions) ? state.interactions : {};
  return listOf(interactions[GROUP_LISTS[group]]);
}

function withItems(state: Obj, group: OverlayGroup, items: Obj[]): Obj {
  if (group === "text" || group === "object") return { [GROUP_LISTS[group]]: items };
  const interactions = isObject(state.interactions) ? state.interactions : {};
  return { interactions: { ...interactions, [GROUP_LISTS[group]]: items } };
}

export function trackOfItem(layout: Layout, group: OverlayGroup, id: string): string {
  return layout.placement[`${group}:${id}`] ?? defaultTrackOfGroup(group).id;
}

export const overlayGroupsInOrder: readonly OverlayGroup[] = ["text", "object", "click", "key"];

/** Every item on the track, as group and item. */
export function itemsOnTrack(state: Obj, layout: Layout, trackId: string) {
  return overlayGroupsInOrder.flatMap((group) =>
    itemsOf(state, group)
      .filter((item) => trackOfItem(layout, group, String(item.id)) === trackId)
      .map((item) => ({ group, item })),
  );
}

const overlaps = (a: Range, b: Range) => a.startMs < b.endMs && b.startMs < a.endMs;

function roomOn(state: Obj, layout: Layout, trackId: string, group: OverlayGroup, id: string, range: Range) {
  return !itemsOnTrack(state, layout, trackId).some(
    (entry) => !(entry.group === group && entry.item.id === id) && overlaps(range, { startMs: Number(entry.item.startMs), endMs: Number(entry.item.endMs) }),
  );
}

const onTrack = (track: Obj) => ` on "${String(track.name)}" (${String(track.id)})`;
const onNewTrack = (track: Obj) => ` on a new track "${String(track.name)}" (${String(track.id)}) because the aimed-at track was taken there`;

/**
 * Puts the item on the aimed-at track when it has room there, else on a new track directly
 * above it; without an aim, on the topmost unlocked track with room, else on a new top track.
 * `state` holds the item's group list before or after the change: the item itself never counts.
 */
function place(state: Obj, layout: Layout, group: OverlayGroup, id: string, range: Range, aimed: string | undefined, context: EditContext) {
  const overlays = overlayTracksOf(layout);
  let track: Obj;
  let made = false;
  if (aimed !== undefined) {
    const target = unlocked(overlayTrack(layout, aimed));
    if (roomOn(state, layout, aimed, group, id, range)) track = target;
    else {
      track = newOverlayTrack(layout, context);
      overlays.splice(overlays.indexOf(target) + 1, 0, track);
      made = true;
    }
  } else {
    const free = [...overlays].reverse().find((item) => item.locked !== true && roomOn(state, layout, String(item.id), group, id, range));
    if (free) track = free;
    else {
      track = newOverlayTrack(layout, context);
      overlays.push(track);
    }
  }
  setTracks(layout, overlays, audioTracksOf(layout));
  const key = `${group}:${id}`;
  const fallback = defaultTrackOfGroup(group).id;
  if (track.id === fallback && overlays.some((item) => item.id === fallback)) delete layout.placement[key];
  else layout.placement[key] = String(track.id);
  return { track, made, phrase: made ? onNewTrack(track) : onTrack(track) };
}

// ---- Overlay tracks ----

function positionArg(args: Obj, max = 100) {
  return numberArg(args, "position", { min: 0, max, whole: true });
}

const addTrack: Operation = (project, args, context) => {
  const layout = layoutOf(project.editState);
  const wanted = trackIdArg(args);
  if (given(args, "name") && trackNameArg(args) === undefined) throw new McpEditError("name must be 1 to 60 characters");
  const track = newOverlayTrack(layout, context, wanted, trackNameArg(args));
  track.hidden = flagArg(args, "hidden") === true;
  track.locked = flagArg(args, "locked") === true;
  const overlays = overlayTracksOf(layout);
  const position = positionArg(args);
  overlays.splice(position === undefined ? overlays.length : Math.min(position, overlays.length), 0, track);
  setTracks(layout, overlays, audioTracksOf(layout));
  return { project: withLayout(project, layout), id: String(track.id), summary: `Added overlay track "${String(track.name)}" (${String(track.id)})` };
};

function requiredTrackId(args: Obj): string {
  if (!given(args, "trackId")) throw new McpEditError("trackId is required (timeline_list_tracks lists them)");
  return trackIdArg(args)!;
}

const updateTrack: Operation = (project, args) => {
  const layout = layoutOf(project.editState);
  const track = overlayTrack(layout, requiredTrackId(args));
  const name = trackNameArg(args);
  if (name !== undefined) track.name = name;
  const hidden = flagArg(args, "hidden");
  const locked = flagArg(args, "locked");
  if (hidden !== undefined) track.hidden = hidden;
  if (locked !== undefined) track.locked = locked;
  const position = positionArg(args);
  if (position !== undefined) {
    const overlays = overlayTracksOf(layout).filter((item) => item !== track);
    overlays.splice(Math.min(position, overlays.length), 0, track);
    setTracks(layout, overlays, audioTracksOf(layout));
  }
  const flags = `${track.hidden === true ? " hidden" : ""}${track.locked === true ? " locked" : ""}`;
  return { project: withLayout(project, layout), id: String(track.id), summary: `Track "${String(track.name)}"${flags}` };
};

const deleteTrack: Operation = (project, args) => {
  const layout = layoutOf(project.editState);
  const track = unlocked(overlayTrack(layout, requiredTrackId(args)));
  const id = String(track.id);
  let state = project.editState;
  let removed = 0;
  for (const group of overlayGroupsInOrder) {
    const items = itemsOf(state, group);
    const kept = items.filter((item) => trackOfItem(layout, group, String(item.id)) !== id);
    removed += items.length - kept.length;
    for (const item of items) if (!kept.includes(item)) delete layout.placement[`${group}:${String(item.id)}`];
    state = { ...state, ...withItems(state, group, kept) };
  }
  setTracks(layout, overlayTracksOf(layout).filter((item) => item !== track), audioTracksOf(layout));
  return {
    project: withLayout({ ...project, editState: state }, layout),
    summary: `Deleted track "${String(track.name)}" and its ${removed} item${removed === 1 ? "" : "s"}`,
  };
};

// ---- Text style and animation ----

const TEXT_PRESETS: Record<string, { fontSize: number; color: string; background: string; style: Obj }> = {
  title: { fontSize: 72, color: "#ffffff", background: "transparent", style: { preset: "title", font: "sans", weight: 800, outlineColor: "#0f172a", outlineWidth: 3, shadow: true } },
  subtitle: { fontSize: 44, color: "#f8fafc", background: "transparent", style: { preset: "subtitle", font: "sans", weight: 600, shadow: true } },
  caption: { fontSize: 34, color: "#ffffff", background: "#000000b3", style: { preset: "caption", font: "sans", weight: 600, shadow: false } },
  label: { fontSize: 24, color: "#0f172a", background: "#fde047", style: { preset: "label", font: "rounded", weight: 700, shadow: false } },
};
export const TEXT_PRESET_NAMES = Object.keys(TEXT_PRESETS);

/** Font size, colours and style from the preset and the given fields over the item's current look. */
function textLook(args: Obj, current?: Obj) {
  const presetName = choiceArg(args, "preset", TEXT_PRESET_NAMES);
  const preset = presetName ? TEXT_PRESETS[presetName]! : undefined;
  const currentStyle = current && isObject(current.style) ? current.style : undefined;
  let style: Obj | undefined = preset ? { ...preset.style } : currentStyle ? { ...currentStyle } : undefined;
  const font = choiceArg(args, "font", ["sans", "serif", "mono", "rounded"] as const);
  const weight = numberArg(args, "weight", { min: 300, max: 900 });
  const outlineColor = colorArg(args, "outlineColor", true);
  const outlineWidth = numberArg(args, "outlineWidth", { min: 0, max: 12 });
  const shadow = flagArg(args, "shadow");
  const styled = [font, weight, outlineColor, outlineWidth, shadow].some((value) => value !== undefined);
  if (styled) {
    style = style ?? { font: "sans", weight: 600, shadow: false };
    if (!preset) delete style.preset;
    if (font !== undefined) style.font = font;
    if (weight !== undefined) style.weight = weight;
    if (shadow !== undefined) style.shadow = shadow;
    if (outlineColor === "transparent") {
      delete style.outlineColor;
      delete style.outlineWidth;
    } else if (outlineColor !== undefined) {
      style.outlineColor = outlineColor;
      style.outlineWidth = outlineWidth ?? (typeof style.outlineWidth === "number" ? style.outlineWidth : 2);
    } else if (outlineWidth !== undefined) style.outlineWidth = outlineWidth;
  }
  const old = (field: string) => (current?.[field] as never) ?? undefined;
  return {
    fontSize: numberArg(args, "fontSize", { min: 10, max: 160 }) ?? preset?.fontSize ?? old("fontSize") ?? 42,
    color: colorArg(args, "color") ?? preset?.color ?? old("color") ?? "#ffffff",
    background: colorArg(args, "background", true) ?? preset?.background ?? old("background") ?? "#111827cc",
    style,
  };
}

const ANIMATION_TYPES = ["none", "fade", "slide", "pop", "typewriter"] as const;

function animationStep(args: Obj, field: string, types: readonly string[]): Obj | null | undefined {
  if (!given(args, field)) return undefined;
  const value = args[field];
  if (!isObject(value)) throw new McpEditError(`${field} must be an object such as {"type":"fade","durationMs":500}`);
  if (typeof value.type !== "string" || !types.includes(value.type))
    throw new McpEditError(`${field}.type must be one of: ${types.join(", ")}`);
  if (value.type === "none") return null;
  const inner = { [`${field}.durationMs`]: value.durationMs, [`${field}.direction`]: value.direction };
  const step: Obj = { type: value.type, durationMs: numberArg(inner, `${field}.durationMs`, { min: 100, max: 5000 }) ?? 500 };
  if (value.type === "slide")
    step.direction = choiceArg(inner, `${field}.direction`, ["up", "down", "left", "right"] as const) ?? "up";
  return step;
}

/** The item's animation with the given entrance and exit laid over the current one. */
export function animationOf(args: Obj, current: unknown, types: readonly string[] = ANIMATION_TYPES): Obj | undefined {
  const pair: Obj = isObject(current) ? { ...current } : {};
  for (const [field, side] of [["animationIn", "in"], ["animationOut", "out"]] as const) {
    const step = animationStep(args, field, types);
    if (step === null) delete pair[side];
    else if (step !== undefined) pair[side] = step;
  }
  return pair.in || pair.out ? pair : undefined;
}

// ---- Overlay items ----

const first60 = (text: string) => [...text].slice(0, 60).join("");

const addText: Operation = (project, args, context) => {
  if (!given(args, "text")) throw new McpEditError("text is required");
  const text = textArg(args, "text")!;
  const id = itemIdArg(args, "text", context);
  const texts = itemsOf(project.editState, "text");
  if (texts.some((item) => item.id === id)) throw new McpEditError(`A text item with id "${id}" already exists; use timeline_update_item`);
  const range = rangeArg(args, context);
  const look = textLook(args);
  const overlay: Obj = {
    id,
    text,
    ...range,
    x: fraction(args, "x") ?? 0.5,
    y: fraction(args, "y") ?? 0.18,
    fontSize: look.fontSize,
    color: look.color,
    background: look.background,
  };
  if (look.style) overlay.style = look.style;
  const animation = animationOf(args, undefined);
  if (animation) overlay.animation = animation;
  const layout = layoutOf(project.editState);
  const placed = place(project.editState, layout, "text", id, range, trackIdArg(args), context);
  return {
    project: withLayout(project, layout, { textOverlays: [...texts, overlay] }),
    id,
    summary: `Added text "${first60(text)}" ${span(range)}${placed.phrase}`,
  };
};

const KIND_CHOICES = ["text", "object", "click", "key", ...objectKinds];

function groupArg(args: Obj): OverlayGroup {
  const kind = args.kind;
  const group = typeof kind === "string" && (kind === "object" ? "object" : groupOfKind(kind));
  if (!group) throw new McpEditError(`kind is required (${KIND_CHOICES.join(", ")})`);
  return group;
}

function findItem(state: Obj, layout: Layout, args: Obj) {
  const group = groupArg(args);
  const id = typeof args.id === "string" ? args.id.trim() : "";
  const item = itemsOf(state, group).find((entry) => entry.id === id);
  if (!item) throw new McpEditError(`No ${group} item with id "${id}"`);
  const track = unlocked(overlayTrack(layout, trackOfItem(layout, group, id)));
  return { group, id, item, track };
}

const replaceItem = (state: Obj, group: OverlayGroup, item: Obj) =>
  withItems(state, group, itemsOf(state, group).map((entry) => (entry.id === item.id ? item : entry)));

const updateItem: Operation = (project, args, context) => {
  const layout = layoutOf(project.editState);
  const { group, id, item, track } = findItem(project.editState, layout, args);
  const next: Obj = { ...item };
  const x = fraction(args, "x");
  const y = fraction(args, "y");
  if (x !== undefined) next.x = x;
  if (y !== undefined) next.y = y;
  if (group === "text") {
    const text = textArg(args, "text");
    if (text !== undefined) next.text = text;
    const look = textLook(args, item);
    next.fontSize = look.fontSize;
    next.color = look.color;
    next.background = look.background;
    if (look.style) next.style = look.style;
    else delete next.style;
    const animation = animationOf(args, item.animation);
    if (animation) next.animation = animation;
    else delete next.animation;
  } else if (group === "key") {
    const label = textArg(args, "label", 80);
    if (label !== undefined) next.label = label;
  } else if (group === "click") {
    const color = colorArg(args, "color");
    const size = numberArg(args, "size", { min: 4, max: 240 });
    if (color !== undefined) next.color = color;
    if (size !== undefined) next.size = size;
  }
  let phrase = "";
  if (given(args, "startMs") || given(args, "endMs")) {
    const range = retimed(args, context, item);
    next.startMs = range.startMs;
    next.endMs = range.endMs;
    const placed = place(project.editState, layout, group, id, range, String(track.id), context);
    if (placed.made) phrase = placed.phrase;
  }
  return {
    project: withLayout(project, layout, replaceItem(project.editState, group, next)),
    id,
    summary: `Updated ${group} ${id}${phrase}`,
  };
};

function retimed(args: Obj, context: EditContext, item: Obj, keepLength = false): Range {
  const base = { startMs: Number(item.startMs), endMs: Number(item.endMs) };
  if (keepLength && given(args, "startMs") && !given(args, "endMs")) {
    const startMs = Math.round(numberArg(args, "startMs", { min: 0 })!);
    return rangeArg({ startMs, endMs: startMs + base.endMs - base.startMs }, context);
  }
  const start = numberArg(args, "startMs", { min: 0 });
  const end = numberArg(args, "endMs", { min: 0 });
  const startMs = start !== undefined ? Math.round(start) : base.startMs;
  const endMs = end !== undefined ? Math.round(end) : base.endMs;
  if (endMs <= startMs) throw new McpEditError("endMs must be after startMs");
  return rangeArg({ startMs, endMs }, context);
}

const moveItem: Operation = (project, args, context) => {
  if (!given(args, "trackId") && !given(args, "startMs") && !given(args, "endMs")) throw new McpEditError("Pass trackId, startMs or endMs");
  const layout = layoutOf(project.editState);
  const { group, id, item, track } = findItem(project.editState, layout, args);
  const range = retimed(args, context, item, true);
  const target = trackIdArg(args) ?? String(track.id);
  const placed = place(project.editState, layout, group, id, range, target, context);
  return {
    project: withLayout(project, layout, replaceItem(project.editState, group, { ...item, ...range })),
    id,
    summary: `Moved ${group} ${id} to ${span(range)}${placed.phrase}`,
  };
};

const deleteItem: Operation = (project, args) => {
  const layout = layoutOf(project.editState);
  const { group, id } = findItem(project.editState, layout, args);
  delete layout.placement[`${group}:${id}`];
  const kept = itemsOf(project.editState, group).filter((entry) => entry.id !== id);
  return { project: withLayout(project, layout, withItems(project.editState, group, kept)), summary: `Deleted ${group} ${id}` };
};

// ---- Audio tracks and clips ----

const MAX_CLIP_MS = 14_400_000;
const MIN_CLIP_MS = 50;

const allClips = (layout: Layout) => audioTracksOf(layout).flatMap((track) => listOf(track.items));

function audioTrack(layout: Layout, id: string, message = `No audio track "${id}"`): Obj {
  const track = audioTracksOf(layout).find((item) => item.id === id);
  if (!track) throw new McpEditError(message);
  return track;
}

function newAudioTrack(layout: Layout, wanted: string | undefined, name: string | undefined): Obj {
  if (audioTracksOf(layout).length >= maxAudioTracks)
    throw new McpEditError("A project can have up to 10 audio tracks. Remove a track and try again.");
  const id = uniqueTrackId(layout, wanted !== undefined && isTrackId(wanted) ? wanted : "audio", "audio");
  const names = audioTracksOf(layout).map((track) => String(track.name));
  return { type: "audio", id, name: name ?? firstUnusedName(names, "Audio", false), muted: false, solo: false, volume: 1, items: [] };
}

const addAudioTrack: Operation = (project, args) => {
  const layout = layoutOf(project.editState);
  const wanted = typeof args.trackId === "string" ? args.trackId.trim() : undefined;
  const track = newAudioTrack(layout, wanted, trackNameArg(args));
  const audio = audioTracksOf(layout);
  const position = numberArg(args, "position", { min: 0, whole: true });
  audio.splice(position === undefined ? audio.length : Math.min(position, audio.length), 0, track);
  setTracks(layout, overlayTracksOf(layout), audio);
  return { project: withLayout(project, layout), id: String(track.id), summary: `Added audio track "${String(track.name)}" (${String(track.id)})` };
};

const ROLES = ["music", "sound_effect", "voiceover", "other"] as const;

function sourceArg(args: Obj, required: boolean): string | undefined {
  const field = given(args, "source") ? "source" : given(args, "mediaId") ? "mediaId" : undefined;
  if (!field) {
    if (required)
      throw new McpEditError("source is required: a media id from media_list (kind audio) or sfx:<id> from audio_list_sound_effects");
    return undefined;
  }
  const value = args[field];
  if (typeof value !== "string" || value.trim() === "")
    throw new McpEditError("source must be a media id from media_list or sfx:<id> from audio_list_sound_effects");
  const source = value.trim();
  if (source.startsWith(soundEffectPrefix)) {
    if (!soundEffectOfMediaId(source))
      throw new McpEditError(`There is no sound effect "${source.slice(soundEffectPrefix.length)}". audio_list_sound_effects lists them.`);
  } else if (!/^[A-Za-z0-9_;.-]{1,100}$/.test(source)) throw new McpEditError("That audio isn't a sound effect or an item in Media.");
  return source;
}

/** The length of the media a clip may play, or undefined when it is not known here. */
function mediaLength(source: string, clip: Obj): number | undefined {
  const effect = soundEffectOfMediaId(source);
  const known = effect?.durationMs ?? (typeof clip.mediaDurationMs === "number" ? clip.mediaDurationMs : undefined);
  if (known === undefined) return undefined;
  const from = typeof clip.trimStartMs === "number" ? clip.trimStartMs : 0;
  const to = typeof clip.trimEndMs === "number" ? Math.min(clip.trimEndMs, known) : known;
  return Math.max(0, to - from);
}

function clipFields(args: Obj, clip: Obj) {
  const set = (field: string, value: unknown) => {
    if (value !== undefined) clip[field] = value;
  };
  set("trimStartMs", numberArg(args, "trimStartMs", { min: 0 }));
  set("trimEndMs", numberArg(args, "trimEndMs", { min: 1 }));
  set("loop", flagArg(args, "loop"));
  set("volume", numberArg(args, "volume", { min: 0, max: 2 }));
  set("fadeInMs", numberArg(args, "fadeInMs", { min: 0, max: 10_000 }));
  set("fadeOutMs", numberArg(args, "fadeOutMs", { min: 0, max: 10_000 }));
  set("role", choiceArg(args, "role", ROLES));
  set("name", textArg(args, "name", 120));
}

/** The editor's rule for a clip: its source, its length and where it may start. */
function checkClip(clip: Obj, context: EditContext) {
  const length = Number(clip.endMs) - Number(clip.startMs);
  if (length < MIN_CLIP_MS) throw new McpEditError("endMs must be at least 50 ms after startMs");
  const usable = mediaLength(String(clip.mediaId), clip);
  if (clip.loop !== true && usable !== undefined && length > usable)
    throw new McpEditError(`The clip can last at most ${usable} ms: that is all the media it plays (set loop to repeat it).`);
  if (length > MAX_CLIP_MS) throw new McpEditError("An audio clip can last at most 14400000 ms (4 hours).");
  if (Number(clip.startMs) > context.durationMs - MIN_CLIP_MS)
    throw new McpEditError(`startMs must be at most ${context.durationMs - MIN_CLIP_MS} (50 ms before the recording ends)`);
}

function checkClipCounts(layout: Layout, track: Obj) {
  if (allClips(layout).length > 200) throw new McpEditError("A project can have up to 200 audio clips. Remove some and try again.");
  if (listOf(track.items).length > 100) throw new McpEditError("An audio track can hold up to 100 clips. Add another audio track.");
}

const sortClips = (track: Obj) => {
  track.items = listOf(track.items).sort((a, b) => Number(a.startMs) - Number(b.startMs));
};

const onAudioTrack = (track: Obj) => ` on "${String(track.name)}" (${String(track.id)})`;

function clipEnd(args: Obj, startMs: number, context: EditContext, fallbackLength: number | undefined): number {
  const end = numberArg(args, "endMs", { min: 0, max: context.durationMs });
  if (end !== undefined) {
    if (end < startMs + MIN_CLIP_MS) throw new McpEditError("endMs must be at least 50 ms after startMs");
    return Math.round(end);
  }
  const length = numberArg(args, "durationMs", { min: MIN_CLIP_MS, max: MAX_CLIP_MS }) ?? fallbackLength;
  if (length === undefined) throw new McpEditError("Pass endMs or durationMs: this media's length isn't known here.");
  return Math.min(context.durationMs, Math.round(startMs + length));
}

const addAudio: Operation = (project, args, context) => {
  const source = sourceArg(args, true)!;
  let id: string;
  if (given(args, "id")) {
    const value = typeof args.id === "string" ? args.id.trim() : "";
    if (!isTrackId(value)) throw new McpEditError("id may use letters, numbers, - and _");
    id = value;
  } else id = context.makeId("clip");
  const layout = layoutOf(project.editState);
  if (allClips(layout).some((clip) => clip.id === id))
    throw new McpEditError(`An audio clip with id "${id}" already exists; use timeline_update_audio`);
  const effect = soundEffectOfMediaId(source);
  const givenRole = choiceArg(args, "role", ROLES);
  let track: Obj;
  if (given(args, "trackId")) {
    const trackId = String(args.trackId).trim();
    track = audioTrack(layout, trackId, `No audio track "${trackId}". timeline_list_tracks lists them, and timeline_add_audio_track adds one.`);
  } else {
    const role = givenRole ?? (effect ? "sound_effect" : "music");
    const name = role === "sound_effect" ? "SFX" : role === "voiceover" ? "Voiceover" : "Music";
    const existing = audioTracksOf(layout).find((item) => String(item.name).toLowerCase() === name.toLowerCase());
    if (existing) track = existing;
    else {
      track = newAudioTrack(layout, uniqueTrackId(layout, context.makeId(name.toLowerCase()), "audio"), name);
      setTracks(layout, overlayTracksOf(layout), [...audioTracksOf(layout), track]);
    }
  }
  const role = givenRole ?? (effect ? "sound_effect" : String(track.name).toLowerCase().includes("voice") ? "voiceover" : "music");
  const startMs = Math.round(numberArg(args, "startMs", { min: 0, max: context.durationMs }) ?? 0);
  const clip: Obj = { id, kind: "audio", mediaId: source, startMs, endMs: startMs };
  clipFields(args, clip);
  clip.role = role;
  clip.endMs = clipEnd(args, startMs, context, mediaLength(source, clip));
  checkClip(clip, context);
  track.items = [...listOf(track.items), clip];
  sortClips(track);
  checkClipCounts(layout, track);
  return {
    project: withLayout(project, layout),
    id,
    summary: `Added ${typeof clip.name === "string" ? clip.name : source} ${span(clip as never)}${onAudioTrack(track)}`,
  };
};

const updateAudio: Operation = (project, args, context) => {
  const layout = layoutOf(project.editState);
  if (!given(args, "id")) {
    if (!given(args, "trackId"))
      throw new McpEditError("Pass id (an audio clip) or trackId (an audio track). timeline_list_tracks lists both.");
    const track = audioTrack(layout, String(args.trackId).trim());
    if (flagArg(args, "delete") === true) {
      setTracks(layout, overlayTracksOf(layout), audioTracksOf(layout).filter((item) => item !== track));
      return { project: withLayout(project, layout), summary: `Deleted audio track "${String(track.name)}" (${String(track.id)}) and its clips` };
    }
    const name = trackNameArg(args);
    if (name !== undefined) track.name = name;
    const muted = flagArg(args, "muted");
    const solo = flagArg(args, "solo");
    const volume = numberArg(args, "volume", { min: 0, max: 2 });
    if (muted !== undefined) track.muted = muted;
    if (solo !== undefined) track.solo = solo;
    if (volume !== undefined) track.volume = Math.round(volume * 1000) / 1000;
    const position = numberArg(args, "position", { min: 0, max: 100, whole: true });
    if (position !== undefined) {
      const audio = audioTracksOf(layout).filter((item) => item !== track);
      audio.splice(Math.min(position, audio.length), 0, track);
      setTracks(layout, overlayTracksOf(layout), audio);
    }
    const percent = Math.round(Number(track.volume ?? 1) * 100);
    return {
      project: withLayout(project, layout),
      id: String(track.id),
      summary: `Audio track "${String(track.name)}" at ${percent}%${track.muted === true ? ", muted" : ""}${track.solo === true ? ", solo" : ""}`,
    };
  }
  const id = String(args.id).trim();
  const home = audioTracksOf(layout).find((track) => listOf(track.items).some((clip) => clip.id === id));
  if (!home) throw new McpEditError(`No audio clip "${id}". timeline_list_tracks lists the clips on each audio track.`);
  const clip = { ...listOf(home.items).find((item) => item.id === id)! };
  home.items = listOf(home.items).filter((item) => item.id !== id);
  if (flagArg(args, "delete") === true) return { project: withLayout(project, layout), summary: `Deleted audio clip ${id}` };
  const track = given(args, "trackId") ? audioTrack(layout, String(args.trackId).trim()) : home;
  const source = sourceArg(args, false);
  if (source !== undefined && source !== clip.mediaId) {
    clip.mediaId = source;
    if (!given(args, "name")) {
      const effect = soundEffectOfMediaId(source);
      if (effect) clip.name = effect.name;
      else delete clip.name;
    }
    delete clip.mediaDurationMs;
  }
  clipFields(args, clip);
  const oldLength = Number(clip.endMs) - Number(clip.startMs);
  const startMs = given(args, "startMs") ? Math.round(numberArg(args, "startMs", { min: 0, max: context.durationMs })!) : Number(clip.startMs);
  clip.startMs = startMs;
  if (given(args, "endMs") || given(args, "durationMs")) clip.endMs = clipEnd(args, startMs, context, undefined);
  else clip.endMs = Math.min(context.durationMs, startMs + oldLength);
  checkClip(clip, context);
  track.items = [...listOf(track.items), clip];
  sortClips(track);
  checkClipCounts(layout, track);
  return { project: withLayout(project, layout), id, summary: `Updated audio clip ${id} ${span(clip as never)}${onAudioTrack(track)}` };
};

// ---- Ducking ----

/** Speech windows from the words: each word's span, joined when closer than 400 ms, widened by 120 ms. */
export function speechWindows(words: readonly { start: number; end: number }[], durationMs: number): Range[] {
  const spans = words.map((word) => ({ startMs: word.start, endMs: Math.max(word.end, word.start + 1) })).sort((a, b) => a.startMs - b.startMs);
  const joined: Range[] = [];
  for (const item of spans) {
    const last = joined.at(-1);
    if (last && item.startMs - last.endMs < 400) last.endMs = Math.max(last.endMs, item.endMs);
    else joined.push({ ...item });
  }
  return joined
    .map((item) => ({ startMs: Math.max(0, Math.round(item.startMs - 120)), endMs: Math.min(durationMs, Math.round(item.endMs + 120)) }))
    .slice(0, 2000);
}

const setDucking: Operation = (project, args, context) => {
  const mix = isObject(project.editState.audioMix) ? { ...project.editState.audioMix } : {};
  const current = isObject(mix.ducking) ? { ...mix.ducking } : {};
  const strength = numberArg(args, "strength", { min: 0, max: 1 });
  const attackMs = numberArg(args, "attackMs", { min: 0, max: 2000 });
  const releaseMs = numberArg(args, "releaseMs", { min: 0, max: 5000 });
  const recordingSpeech = flagArg(args, "recordingSpeech");
  const normalize = flagArg(args, "normalize");
  const tuned = strength !== undefined || attackMs !== undefined || releaseMs !== undefined;
  const enabled = flagArg(args, "enabled") ?? (tuned ? true : current.enabled === true);
  const ducking: Obj = {
    ...current,
    enabled,
    strength: strength ?? (typeof current.strength === "number" ? current.strength : 0.7),
    attackMs: attackMs ?? (typeof current.attackMs === "number" ? current.attackMs : 150),
    releaseMs: releaseMs ?? (typeof current.releaseMs === "number" ? current.releaseMs : 450),
  };
  if (recordingSpeech !== undefined) ducking.recordingSpeech = recordingSpeech;
  if (normalize === false) mix.normalize = false;
  else if (normalize === true) delete mix.normalize;
  let summary: string;
  if (enabled) {
    summary = `Ducking on: music lowers by ${Math.round(Number(ducking.strength) * 100)}% (attack ${Number(ducking.attackMs)} ms, release ${Number(ducking.releaseMs)} ms)`;
    const words = context.words ?? [];
    const stored = Array.isArray(ducking.speech) && ducking.speech.length > 0;
    if (words.length > 0) {
      ducking.speech = speechWindows(words, context.durationMs);
      ducking.source = "transcript";
      summary += `, speech from the transcript (${(ducking.speech as Range[]).length} windows)`;
    } else if (!stored && ducking.recordingSpeech !== false)
      summary += ". No transcript, so only voiceover clips lower the music until speech is detected in the editor (Audio → Ducking)";
    const hasMusic = allClips(layoutOf(project.editState)).some((clip) => clip.role === "music");
    if (!hasMusic) summary += ". No clip has role music yet";
  } else summary = "Ducking off";
  mix.ducking = ducking;
  return { project: withState(project, { audioMix: mix }), summary };
};



// ---- Media overlays ----

const MEDIA_PRESETS = ["center", "full", "pip-top-left", "pip-top-right", "pip-bottom-left", "pip-bottom-right", "top", "bottom"] as const;
type MediaPreset = (typeof MEDIA_PRESETS)[number];
const MEDIA_KINDS = ["image", "gif", "video"];
const kindWord = (kind: unknown) => (kind === "image" ? "picture" : kind === "gif" ? "GIF" : "video overlay");

function outputAspectOf(state: Obj, context: EditContext): number {
  const aspect = state.outputAspect;
  if (aspect === "9:16") return 9 / 16;
  if (aspect === "1:1") return 1;
  if (aspect === "4:5") return 4 / 5;
  if (aspect === "16:9") return 16 / 9;
  return context.recordingAspect && context.recordingAspect > 0 ? context.recordingAspect : 16 / 9;
}

/** Size, place and crop of a media item in the frame, keeping the media's own shape. */
export function mediaPlacement(preset: MediaPreset, mediaAspect: number, frameAspect: number) {
  const round = (value: number) => Math.round(value * 10000) / 10000;
  if (preset === "full") {
    const crop = { top: 0, right: 0, bottom: 0, left: 0 };
    if (mediaAspect > frameAspect) crop.left = crop.right = round(Math.min(0.45, (1 - frameAspect / mediaAspect) / 2));
    else if (mediaAspect < frameAspect) crop.top = crop.bottom = round(Math.min(0.45, (1 - mediaAspect / frameAspect) / 2));
    return { x: 0.5, y: 0.5, width: 1, height: 1, crop };
  }
  const share = preset === "center" ? 0.4 : preset === "top" || preset === "bottom" ? 0.6 : 0.32;
  const box = share * Math.min(frameAspect, 1);
  const mediaWidth = mediaAspect >= 1 ? box : box * mediaAspect;
  const mediaHeight = mediaAspect >= 1 ? box / mediaAspect : box;
  const width = Math.min(1, mediaWidth / frameAspect);
  const height = Math.min(1, mediaHeight);
  const margin = 0.04;
  const left = margin + width / 2;
  const right = 1 - margin - width / 2;
  const top = margin + height / 2;
  const bottom = 1 - margin - height / 2;
  const spots: Record<Exclude<MediaPreset, "full">, [number, number]> = {
    center: [0.5, 0.5],
    "pip-top-left": [left, top],
    "pip-top-right": [right, top],
    "pip-bottom-left": [left, bottom],
    "pip-bottom-right": [right, bottom],
    top: [0.5, top],
    bottom: [0.5, bottom],
  };
  const [x, y] = spots[preset];
  return { x: round(x), y: round(y), width: round(width), height: round(height) };
}

function lookUpMedia(context: EditContext, mediaId: string): MediaInfo {
  if (!context.media)
    throw new McpEditError("Media items need the media shelf: sign in to Tovrenic (Tovrenic Desktop: Settings → Tovrenic account) so media_list can list it.");
  const media = context.media.get(mediaId);
  if (!media) throw new McpEditError(`No picture, GIF or video clip "${mediaId}" in this library's Media. media_list lists them, and media_upload_url adds one.`);
  if (media.kind === "audio") throw new McpEditError(`"${media.name}" is audio. Use timeline_add_audio for audio.`);
  return media;
}

function mediaIdArg(args: Obj, required: boolean): string | undefined {
  if (!given(args, "mediaId")) {
    if (required) throw new McpEditError("mediaId is required (media_list lists the library's pictures, GIFs and video clips)");
    return undefined;
  }
  const value = typeof args.mediaId === "string" ? args.mediaId.trim() : "";
  if (!/^[A-Za-z0-9_;.-]{1,100}$/.test(value)) throw new McpEditError("mediaId must be a media id from media_list");
  return value;
}

const kindOfMedia = (media: MediaInfo) => (media.kind === "gif" ? "gif" : media.kind === "video" ? "video" : "image");

function defaultMediaLength(kind: string, media: MediaInfo): number {
  if (kind === "image" || !(typeof media.durationMs === "number" && media.durationMs > 0)) return 4000;
  return Math.min(kind === "gif" ? 8000 : 15_000, Math.max(1000, media.durationMs));
}

function mediaRange(args: Obj, context: EditContext, base: Range | undefined, length: number): Range {
  const start = numberArg(args, "startMs", { min: 0, max: context.durationMs });
  const end = numberArg(args, "endMs", { min: 0, max: context.durationMs });
  const startMs = Math.round(start ?? base?.startMs ?? 0);
  const keptLength = base ? base.endMs - base.startMs : length;
  const endMs = Math.min(context.durationMs, Math.round(end ?? (start !== undefined && end === undefined ? startMs + keptLength : (base?.endMs ?? startMs + keptLength))));
  if (endMs - startMs < 100) throw new McpEditError("The item must last at least 0.1 s inside the recording (endMs after startMs)");
  return { startMs, endMs };
}

function between(args: Obj, field: string, min: number, max: number): number | undefined {
  if (!given(args, field)) return undefined;
  const value = args[field];
  if (typeof value !== "number" || !Number.isFinite(value) || value < min || value > max) throw new McpEditError(`${field} must be between ${min} and ${max}`);
  return value;
}

/** The given media fields over the object. */
function mediaFields(args: Obj, object: Obj, kind: string, mediaLengthMs: number | undefined) {
  for (const [field, min, max] of [["x", 0, 1], ["y", 0, 1], ["width", 0.01, 1], ["height", 0.01, 1], ["rotation", -360, 360], ["opacity", 0, 1]] as const) {
    const value = between(args, field, min, max);
    if (value !== undefined) object[field] = value;
  }
  const radius = between(args, "cornerRadius", 0, 0.5);
  if (radius === 0) delete object.cornerRadius;
  else if (radius !== undefined) object.cornerRadius = radius;
  if (given(args, "crop")) {
    const crop = args.crop;
    const message = 'crop must be an object such as {"top":0.1,"right":0,"bottom":0.1,"left":0} (fractions of the media)';
    if (!isObject(crop)) throw new McpEditError(message);
    const sides: Obj = {};
    for (const side of ["top", "right", "bottom", "left"]) {
      const value = crop[side] ?? 0;
      if (typeof value !== "number" || !(value >= 0 && value <= 0.45)) throw new McpEditError(message);
      sides[side] = value;
    }
    if (Object.values(sides).every((value) => value === 0)) delete object.crop;
    else object.crop = sides;
  }
  const border = between(args, "borderWidth", 0, 40);
  if (border !== undefined) object.strokeWidth = border;
  const borderColor = colorArg(args, "borderColor", true);
  if (borderColor !== undefined) object.stroke = borderColor;
  if (Number(object.strokeWidth) > 0 && object.stroke === "transparent") object.stroke = "#ffffff";
  if (given(args, "shadow")) {
    const shadow = args.shadow;
    if (shadow === true) object.shadow = { blur: 24, offsetY: 8, color: "#00000080" };
    else if (shadow === false) delete object.shadow;
    else if (isObject(shadow)) {
      object.shadow = {
        blur: between(shadow, "blur", 0, 80) ?? 24,
        offsetY: between(shadow, "offsetY", -40, 40) ?? 8,
        color: colorArg(shadow, "color", true) ?? "#00000080",
      };
    } else throw new McpEditError('shadow must be true, false or {"blur":24,"offsetY":8,"color":"#00000080"}');
  }
  const animation = animationOf(args, object.animation, ["none", "fade", "slide", "pop"]);
  if (animation) object.animation = animation;
  else delete object.animation;
  const timed = ["trimStartMs", "trimEndMs", "loop", "speed", "muted"];
  if (kind === "image") {
    for (const field of timed) if (given(args, field)) throw new McpEditError(`${field} is for GIFs and video overlays; a picture has no time of its own`);
    return;
  }
  const length = mediaLengthMs ?? 600_000;
  const trimStart = between(args, "trimStartMs", 0, length);
  if (trimStart === 0) delete object.trimStartMs;
  else if (trimStart !== undefined) object.trimStartMs = trimStart;
  const trimEnd = between(args, "trimEndMs", 1, length);
  if (trimEnd !== undefined) {
    if (trimEnd <= Number(object.trimStartMs ?? 0)) throw new McpEditError("trimEndMs must be after trimStartMs");
    object.trimEndMs = trimEnd;
  }
  const loop = flagArg(args, "loop");
  if (loop === true) object.loop = true;
  else if (loop === false) delete object.loop;
  const speed = between(args, "speed", 0.25, 4);
  if (speed !== undefined) {
    const rounded = Math.round(speed * 1000) / 1000;
    if (rounded === 1) delete object.speed;
    else object.speed = rounded;
  }
  if (given(args, "muted")) {
    if (kind !== "video") throw new McpEditError("muted is for video overlays; GIFs have no sound");
    if (flagArg(args, "muted") === true) object.muted = true;
    else delete object.muted;
  }
}

const addMedia: Operation = (project, args, context) => {
  const mediaId = mediaIdArg(args, true)!;
  const media = lookUpMedia(context, mediaId);
  const kind = kindOfMedia(media);
  let id: string;
  if (given(args, "id")) {
    const value = typeof args.id === "string" ? args.id.trim() : "";
    if (!/^[A-Za-z0-9._:~-]{1,80}$/.test(value)) throw new McpEditError("id may contain only letters, numbers, and . _ : ~ - (up to 80)");
    id = value;
  } else id = context.makeId(kind);
  const state = project.editState;
  const objects = itemsOf(state, "object");
  if (objects.some((item) => item.id === id)) throw new McpEditError(`An object with id "${id}" already exists; use timeline_update_media`);
  // The editor would drop a video overlay past its limit on the next save, so none is added.
  if (kind === "video" && objects.filter((item) => item.kind === "video").length >= maxVideoObjects)
    throw new McpEditError(`A project can have up to ${maxVideoObjects} video overlays. Remove one and try again.`);
  const range = mediaRange(args, context, undefined, defaultMediaLength(kind, media));
  const preset = choiceArg(args, "preset", MEDIA_PRESETS) ?? (kind === "video" ? "pip-bottom-right" : "center");
  const aspect = media.width && media.height ? media.width / media.height : 16 / 9;
  const { crop, ...spot } = mediaPlacement(preset, aspect, outputAspectOf(state, context)) as ReturnType<typeof mediaPlacement> & { crop?: Obj };
  const highest = objects.reduce((top, object) => Math.max(top, Number(object.zIndex ?? 0)), -1);
  const object: Obj = {
    id,
    kind,
    ...range,
    ...spot,
    rotation: 0,
    opacity: 1,
    zIndex: Math.min(100, Math.max(0, highest + 1)),
    fill: "transparent",
    stroke: "transparent",
    strokeWidth: 0,
    mediaId,
    name: [...media.name].slice(0, 120).join(""),
  };
  if (crop && Object.values(crop).some((value) => value !== 0)) object.crop = crop;
  if (kind !== "image" && typeof media.durationMs === "number" && media.durationMs > 0) object.mediaDurationMs = Math.round(media.durationMs);
  if (kind === "video") object.cornerRadius = 0.08;
  mediaFields(args, object, kind, object.mediaDurationMs as number | undefined);
  const layout = layoutOf(state);
  const placed = place(state, layout, "object", id, range, trackIdArg(args), context);
  return {
    project: withLayout(project, layout, { objects: [...objects, object] }),
    id,
    summary: `Added ${kindWord(kind)} "${first60(String(object.name))}" ${span(range)}${placed.phrase}`,
  };
};

const updateMedia: Operation = (project, args, context) => {
  if (!given(args, "id")) throw new McpEditError("id is required (timeline_list_tracks lists the items)");
  const id = String(args.id).trim();
  const state = project.editState;
  const current = itemsOf(state, "object").find((item) => item.id === id && typeof item.mediaId === "string" && MEDIA_KINDS.includes(String(item.kind)));
  if (!current) throw new McpEditError(`No picture, GIF or video overlay with id "${id}". timeline_list_tracks lists the items.`);
  const layout = layoutOf(state);
  const track = unlocked(overlayTrack(layout, trackOfItem(layout, "object", id)));
  const object: Obj = { ...current };
  const mediaId = mediaIdArg(args, false);
  if (mediaId !== undefined && mediaId !== current.mediaId) {
    const media = lookUpMedia(context, mediaId);
    object.mediaId = mediaId;
    object.kind = kindOfMedia(media);
    object.name = [...media.name].slice(0, 120).join("");
    for (const field of ["trimStartMs", "trimEndMs", "loop", "speed", "muted", "mediaDurationMs"]) delete object[field];
    if (object.kind !== "image" && typeof media.durationMs === "number" && media.durationMs > 0) object.mediaDurationMs = Math.round(media.durationMs);
  }
  const preset = choiceArg(args, "preset", MEDIA_PRESETS);
  if (preset) {
    const shape = (Number(object.width) * outputAspectOf(state, context)) / Number(object.height);
    const { crop, ...spot } = mediaPlacement(preset, shape, outputAspectOf(state, context)) as ReturnType<typeof mediaPlacement> & { crop?: Obj };
    Object.assign(object, spot);
    if (crop && Object.values(crop).some((value) => value !== 0)) object.crop = crop;
  }
  mediaFields(args, object, String(object.kind), object.mediaDurationMs as number | undefined);
  let phrase = "";
  if (given(args, "startMs") || given(args, "endMs") || given(args, "trackId")) {
    const range = mediaRange(args, context, { startMs: Number(current.startMs), endMs: Number(current.endMs) }, 0);
    object.startMs = range.startMs;
    object.endMs = range.endMs;
    const placed = place(state, layout, "object", id, range, trackIdArg(args) ?? String(track.id), context);
    if (placed.made) phrase = placed.phrase;
  }
  return {
    project: withLayout(project, layout, { objects: itemsOf(state, "object").map((item) => (item.id === id ? object : item)) }),
    id,
    summary: `Updated ${kindWord(object.kind)} ${id}${phrase}`,
  };
};

export const TIMELINE_OPERATIONS: Readonly<Record<string, Operation>> = {
  timeline_add_audio_track: addAudioTrack,
  timeline_add_audio: addAudio,
  timeline_update_audio: updateAudio,
  timeline_set_ducking: setDucking,
  timeline_add_media: addMedia,
  timeline_update_media: updateMedia,
  timeline_add_track: addTrack,
  timeline_update_track: updateTrack,
  timeline_delete_track: deleteTrack,
  timeline_add_text: addText,
  timeline_update_item: updateItem,
  timeline_move_item: moveItem,
  timeline_delete_item: deleteItem,
};

export { place as placeItem, withLayout };
