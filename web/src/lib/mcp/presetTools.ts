// Social preset and template tools: stickers, looks, motions and transitions are edits; a format
// or a template makes a new version from Main, and templates live in the signed-in account.
import { normalizeCaptionStyle, loadOrCreateCaptionTrack, type CaptionStyle } from "../captions/track";
import { isEmoji, normalizeTransitions } from "../edit/extras";
import { hasCameraLayer } from "../edit/firstEdit";
import { toStoredEditState } from "../edit/forms";
import type { JsonObject } from "../edit/json";
import { normalizeEditState } from "../edit/normalize";
import { isObject, McpEditError, openAgentProject, readAgentTranscript, type LibraryService, type MediaService, type Obj } from "./backend";
import { operationTool, type EditBackend } from "./editTools";
import { lookFields, MOTION_IDS, STICKER_IDS, TEXT_LOOK_IDS, TEXT_LOOKS } from "./presetEngine";
import type { Tool } from "./protocol";
import { layoutOf, placeItem, withLayout } from "./timelineEngine";
import { defineTool, fail, readOnly, schema, writes } from "./toolKit";

export interface PresetBackend extends EditBackend {
  services?: { media?: Pick<MediaService, "call" | "signedIn"> };
}

const MAX_VERSIONS = 50;
const ANIMATED = ["highlight", "pop", "karaoke", "bounce", "boxed", "minimal"] as const;

export const FORMATS: Readonly<Record<string, { name: string; aspect: "9:16" | "1:1"; captions: (typeof ANIMATED)[number] }>> = {
  reel: { name: "Reel", aspect: "9:16", captions: "highlight" },
  short: { name: "Short", aspect: "9:16", captions: "pop" },
  tiktok: { name: "TikTok", aspect: "9:16", captions: "bounce" },
  square: { name: "Square post", aspect: "1:1", captions: "boxed" },
};

/** Insets of the area a post's own buttons and captions leave free, as fractions of the frame. */
export function safeArea(aspect: unknown) {
  if (aspect === "9:16") return { top: 0.08, right: 0.14, bottom: 0.2, left: 0.06 };
  return { top: 0.05, right: 0.05, bottom: 0.05, left: 0.05 };
}

function keepInSafeArea(item: Obj, aspect: unknown) {
  const inset = safeArea(aspect);
  const within = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
  item.x = within(Number(item.x ?? 0.5), inset.left + 0.12, 1 - inset.right - 0.12);
  item.y = within(Number(item.y ?? 0.5), inset.top + 0.04, 1 - inset.bottom - 0.04);
}

const isPlainText = (item: Obj) => !isObject(item.template) && !(typeof item.text === "string" && isEmoji(item.text.trim()));

/** A unique name among Main's and the versions' names, without case: "TikTok", "TikTok 2", … */
export function uniqueVersionName(wanted: string, taken: readonly string[]): string {
  const names = new Set(taken.map((name) => name.toLowerCase()));
  const base = [...wanted].slice(0, 80).join("");
  if (!names.has(base.toLowerCase())) return base;
  for (let n = 2; n <= 99; n++) {
    const suffix = ` ${n}`;
    const name = [...base].slice(0, 80 - suffix.length).join("") + suffix;
    if (!names.has(name.toLowerCase())) return name;
  }
  return base;
}

function nameArg(args: Obj): string | undefined {
  if (args.name === undefined || args.name === null) return undefined;
  if (typeof args.name !== "string" || args.name.trim() === "") fail("name must be 1 to 80 characters.");
  return [...(args.name as string).trim()].slice(0, 80).join("");
}

const newVersionId = () => `v-${crypto.randomUUID().replace(/-/g, "").slice(0, 10)}`;

interface Opened {
  library: LibraryService;
  videoId: string;
  project: Obj;
  durationMs: number;
  editState: Obj;
  zoomEffects: unknown[];
  withCamera: boolean;
  versions: Obj[];
}

async function openMain(library: LibraryService, videoId: string): Promise<Opened> {
  if (typeof library.captionTrack !== "function") fail("Captions are not available in this Tovrenic Desktop build.");
  const opened = await openAgentProject(library, videoId);
  const versions = (Array.isArray(opened.project.versions) ? opened.project.versions : []).filter(isObject);
  if (versions.length + 1 >= MAX_VERSIONS)
    fail(`A recording can have up to 50 versions, Main included (this one has ${versions.length + 1}).`);
  const files = isObject(opened.project.files) ? opened.project.files : {};
  return {
    library,
    videoId,
    project: opened.project,
    durationMs: opened.durationMs,
    editState: structuredClone(opened.current.editState),
    zoomEffects: opened.current.zoomEffects,
    withCamera: hasCameraLayer(String(opened.project.mode ?? ""), typeof files.camera === "string" && files.camera !== ""),
    versions,
  };
}

/** The caption track, made from the transcript with the default style when there is none yet. */
async function captionsOf(main: Opened): Promise<{ captions: "created" | "track" | "none"; style?: CaptionStyle }> {
  const { transcript } = await readAgentTranscript(main.library, main.project, main.durationMs);
  const storage = {
    getCaptionTrack: (id: string) => main.library.captionTrack(id),
    saveCaptionTrack: async (id: string, track: unknown) => {
      await main.library.saveCaptionTrack(id, track as Obj);
    },
  };
  const found = await loadOrCreateCaptionTrack(storage, main.videoId, main.durationMs, transcript.status === "done" ? transcript : null);
  if (!found) return { captions: "none" };
  return { captions: found.created ? "created" : "track", style: found.track.style };
}

async function createFromMain(main: Opened, name: string, editState: Obj, captionStyle: CaptionStyle | undefined) {
  const taken = ["Main", ...main.versions.map((version) => String(version.name ?? ""))];
  const versionName = uniqueVersionName(name, taken);
  const id = newVersionId();
  const state = normalizeEditState(editState, main.durationMs, main.withCamera) as unknown as JsonObject;
  await main.library.createVersions(main.videoId, [
    {
      id,
      name: versionName,
      kind: "version",
      source: { kind: "duplicate", fromVersionId: "main" },
      editState: toStoredEditState(state, main.project.editState),
      zoomEffects: structuredClone(main.zoomEffects),
      ...(captionStyle ? { captionStyle } : {}),
    },
  ]);
  return { id, name: versionName };
}

function formatCaptionStyle(preset: (typeof ANIMATED)[number], existing: CaptionStyle | undefined): CaptionStyle {
  const base: Obj = existing?.animated
    ? { ...existing }
    : { backgroundColor: "transparent", fontScale: 1, outlineColor: "#0f172a", outlineWidth: 3, shadow: true, ...(existing?.safeArea === false ? { safeArea: false } : {}) };
  const style: Obj = {
    ...base,
    preset,
    burnIn: true,
    animated: true,
    position: "bottom",
    textColor: "#ffffff",
    lines: 2,
    wordsPerLine: 3,
    font: existing?.font ?? "sans",
    weight: existing?.weight ?? 800,
  };
  if (!existing?.animated) style.highlightColor = preset === "karaoke" ? "#22d3ee" : "#facc15";
  return normalizeCaptionStyle(style);
}

export async function applyFormatPreset(library: LibraryService, args: Obj) {
  const format = FORMATS[String(args.preset)]!;
  const main = await openMain(library, String(args.videoId ?? ""));
  const found = await captionsOf(main);
  const state = main.editState;
  state.outputAspect = format.aspect;
  delete state.outputFit;
  const title = TEXT_LOOKS[0]!;
  state.textOverlays = (Array.isArray(state.textOverlays) ? state.textOverlays : []).filter(isObject).map((item) => {
    if (!isPlainText(item)) return item;
    const next = isObject(item.style) ? { ...item } : { ...item, ...lookFields(title) };
    keepInSafeArea(next, format.aspect);
    return next;
  });
  state.look = { ...(isObject(state.look) ? state.look : {}), titleLook: "title" };
  let project = { editState: state, zoomEffects: main.zoomEffects };
  const hook = typeof args.title === "string" ? [...args.title.replace(/\p{Cc}/gu, " ").trim()].slice(0, 120).join("") : "";
  if (hook !== "") {
    const trim = isObject(state.trim) ? state.trim : {};
    const startMs = Number(trim.startMs ?? 0);
    const trimEnd = Number(trim.endMs) > 0 ? Number(trim.endMs) : main.durationMs;
    const endMs = Math.min(startMs + 3000, trimEnd);
    if (endMs - startMs >= 500) {
      const id = library.makeId("title");
      const item: Obj = { id, text: hook, startMs, endMs, x: 0.5, y: 0.24, ...lookFields(title), animation: { in: { type: "pop", durationMs: 350 }, out: { type: "fade", durationMs: 400 } } };
      keepInSafeArea(item, format.aspect);
      const layout = layoutOf(state);
      const context = { durationMs: main.durationMs, hasCameraLayer: main.withCamera, makeId: library.makeId };
      placeItem(state, layout, "text", id, { startMs, endMs }, undefined, context);
      project = withLayout(project, layout, { textOverlays: [...(state.textOverlays as Obj[]), item] });
    }
  }
  const captions = typeof args.captions === "string" ? (args.captions as (typeof ANIMATED)[number]) : format.captions;
  const captionStyle = formatCaptionStyle(captions, found.style);
  const made = await createFromMain(main, nameArg(args) ?? format.name, project.editState, captionStyle);
  return {
    videoId: main.videoId,
    versionId: made.id,
    name: made.name,
    captions: found.captions,
    preset: args.preset,
    captionStyle,
    ...(found.captions === "none"
      ? { note: "The version has no captions to show: this project has no transcript yet. Transcribe it, then call captions_style." }
      : {}),
  };
}

// ---- Caption style ----

const CAPTION_PRESETS = ["highlight", "pop", "karaoke", "bounce", "boxed", "minimal", "plain"] as const;

/** The style changes the arguments ask for, checked. */
export function captionChanges(args: Obj): Obj {
  const changes: Obj = {};
  const has = (field: string) => args[field] !== undefined && args[field] !== null;
  if (has("preset")) {
    const preset = args.preset;
    if (!(CAPTION_PRESETS as readonly unknown[]).includes(preset)) fail(`preset must be one of: ${CAPTION_PRESETS.join(", ")}`);
    if (preset === "plain") changes.animated = false;
    else Object.assign(changes, { preset, animated: true, burnIn: true });
  }
  for (const field of ["animated", "burnIn", "shadow", "safeArea"]) {
    if (!has(field)) continue;
    if (typeof args[field] !== "boolean") fail(`${field} must be true or false`);
    changes[field] = args[field];
  }
  if (has("position")) {
    if (!["top", "middle", "bottom"].includes(String(args.position))) fail("position must be top, middle or bottom");
    changes.position = args.position;
  }
  for (const [field, min, max, whole] of [["lines", 1, 3, true], ["wordsPerLine", 1, 8, true], ["fontScale", 0.5, 2, false], ["weight", 400, 900, false], ["outlineWidth", 0, 12, false]] as const) {
    if (!has(field)) continue;
    const value = args[field];
    if (typeof value !== "number" || !Number.isFinite(value) || value < min || value > max || (whole && !Number.isInteger(value)))
      fail(`${field} must be ${whole ? "a whole number " : ""}from ${min} to ${max}`);
    changes[field] = value;
  }
  if (has("font")) {
    if (!["sans", "serif", "mono", "rounded"].includes(String(args.font))) fail("font must be one of: sans, serif, mono, rounded");
    changes.font = args.font;
  }
  for (const field of ["textColor", "highlightColor", "backgroundColor", "outlineColor"]) {
    if (!has(field)) continue;
    const transparentAllowed = field === "backgroundColor" || field === "outlineColor";
    const value = typeof args[field] === "string" ? (args[field] as string).trim().toLowerCase() : "";
    if (!(/^#([0-9a-f]{6}|[0-9a-f]{8})$/.test(value) || (transparentAllowed && value === "transparent")))
      fail(`${field} must be a hex colour such as #ffffff${transparentAllowed ? ", or transparent" : ""}`);
    changes[field] = value;
  }
  return changes;
}

/** The changes laid over a base style, by the editor's rules for outlines and for turning animation on. */
export function mergeCaptionStyle(base: unknown, changes: Obj): CaptionStyle {
  const before = normalizeCaptionStyle(base);
  const style: Obj = { ...before, ...changes };
  if (changes.outlineColor === "transparent") {
    delete style.outlineColor;
    delete style.outlineWidth;
  } else if (changes.outlineColor !== undefined && changes.outlineWidth === undefined && before.outlineWidth === undefined) style.outlineWidth = 3;
  if (changes.animated === false) delete style.animated;
  if (changes.animated === true && before.animated !== true) {
    style.lines = changes.lines ?? 2;
    style.wordsPerLine = changes.wordsPerLine ?? 3;
    style.weight = changes.weight ?? 800;
    if (changes.backgroundColor === undefined) style.backgroundColor = "transparent";
    if (changes.outlineColor === undefined && before.outlineColor === undefined) {
      style.outlineColor = "#0f172a";
      style.outlineWidth = changes.outlineWidth ?? 3;
    }
    if (changes.shadow === undefined) style.shadow = true;
  }
  if (style.shadow === false) delete style.shadow;
  return normalizeCaptionStyle(style);
}

export async function captionsStyle(library: LibraryService, args: Obj) {
  if (typeof library.captionTrack !== "function" || typeof library.saveCaptionTrack !== "function")
    fail("Captions are not available in this Tovrenic Desktop build.");
  if (args.createFromTranscript !== undefined && args.createFromTranscript !== null && typeof args.createFromTranscript !== "boolean")
    fail("createFromTranscript must be true or false");
  const create = args.createFromTranscript !== false;
  const changes = captionChanges(args);
  const videoId = String(args.videoId ?? "");
  const opened = await openAgentProject(library, videoId, args.versionId);
  const { transcript } = create ? await readAgentTranscript(library, opened.project, opened.durationMs) : { transcript: null };
  const words = transcript && transcript.status === "done" ? transcript : null;
  const stored = await library.captionTrack(videoId);
  const track = isObject(stored) && Array.isArray(stored.cues) && stored.cues.length > 0 ? stored : undefined;
  const storage = {
    getCaptionTrack: async () => track ?? null,
    saveCaptionTrack: async (id: string, made: unknown) => {
      await library.saveCaptionTrack(id, made as Obj);
    },
  };
  if (!opened.version) {
    const style = mergeCaptionStyle(track?.style, changes);
    if (track) {
      await library.saveCaptionTrack(videoId, { ...track, revision: (typeof track.revision === "number" ? track.revision : 1) + 1, style });
      return { videoId, versionId: "main", versionName: "Main", style, captions: "track" };
    }
    if (!create) fail("This video has no captions yet. Pass createFromTranscript: true to make them from its transcript.");
    const made = await loadOrCreateCaptionTrack(storage, videoId, opened.durationMs, words, style);
    if (!made) fail("This video has no captions and no transcript to make them from. Transcribe it in Tovrenic first.");
    return { videoId, versionId: "main", versionName: "Main", style, captions: "created" };
  }
  let captions: "track" | "created" | "none" = track ? "track" : "none";
  if (!track && create && (await loadOrCreateCaptionTrack(storage, videoId, opened.durationMs, words))) captions = "created";
  const style = mergeCaptionStyle(isObject(opened.version.captionStyle) ? opened.version.captionStyle : track?.style, changes);
  await library.updateVersion(videoId, String(opened.version.id), { captionStyle: style });
  return { videoId, versionId: opened.version.id, versionName: opened.version.name ?? "", style, captions };
}

// ---- Templates ----

const NO_PRESETS = "Social presets are not available on this Tovrenic server.";

/** The library that formats, templates and caption styles work in; a backend without it has no social presets. */
function presetLibrary(backend: PresetBackend): LibraryService {
  const library = backend.library;
  return library && typeof library.createVersions === "function" ? library : fail(NO_PRESETS);
}

async function templateCall(backend: PresetBackend, call: string, args: Obj | null) {
  const media = backend.services?.media;
  if (!media || typeof media.call !== "function") fail(NO_PRESETS);
  if (!(await media!.signedIn()))
    fail("Sign in to Tovrenic (Share) to use templates. Templates are saved in your Tovrenic library.");
  let reply: unknown;
  try {
    reply = await media!.call(call, args);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (/could not find public function/i.test(text)) fail("Your Tovrenic site does not have templates yet. It needs the update that adds social presets.");
    throw error;
  }
  if (isObject(reply) && reply.ok === false)
    fail(typeof reply.error === "string" && reply.error !== "" ? reply.error : "Tovrenic could not complete the request.");
  return isObject(reply) && "value" in reply ? reply.value : reply;
}

/** A stored look with its defaults, or a refusal when it is no look at all. */
export function normalizeTemplateLook(value: unknown): Obj {
  if (!isObject(value)) fail("A template needs a look.");
  const look = value as Obj;
  const result: Obj = { version: 1 };
  if (["16:9", "1:1", "4:5", "9:16"].includes(String(look.outputAspect))) result.outputAspect = look.outputAspect;
  if (look.outputFit === "fit" || look.outputFit === "fill") result.outputFit = look.outputFit;
  if (isObject(look.captionStyle)) result.captionStyle = normalizeCaptionStyle(look.captionStyle);
  result.textLooks = (Array.isArray(look.textLooks) ? look.textLooks : []).filter(isObject).slice(0, 10).map((item) => ({
    ...(TEXT_LOOK_IDS.includes(String(item.lookId)) ? { lookId: item.lookId } : {}),
    fontSize: Math.min(200, Math.max(10, typeof item.fontSize === "number" ? item.fontSize : 42)),
    color: typeof item.color === "string" ? item.color : "#ffffff",
    background: typeof item.background === "string" ? item.background : "transparent",
    ...(isObject(item.style) ? { style: item.style } : {}),
    ...(isObject(item.animation) ? { animation: item.animation } : {}),
  }));
  if (TEXT_LOOK_IDS.includes(String(look.titleLook))) result.titleLook = look.titleLook;
  if (isObject(look.transition) && ["fade", "zoom", "whip"].includes(String(look.transition.type)))
    result.transition = { type: look.transition.type, durationMs: Math.min(1500, Math.max(100, Number(look.transition.durationMs) || 400)) };
  result.stickers = [...new Set((Array.isArray(look.stickers) ? look.stickers : []).filter((item): item is string => typeof item === "string"))].slice(0, 24);
  return result;
}

export function templateSummary(look: Obj): string {
  const parts: string[] = [];
  if (typeof look.outputAspect === "string") parts.push(look.outputAspect);
  const style = isObject(look.captionStyle) ? look.captionStyle : undefined;
  if (style?.burnIn === true) parts.push(`${style.animated === true ? String(style.preset).replace(/_/g, " ") : "plain"} captions`);
  const looks = Array.isArray(look.textLooks) ? look.textLooks.length : 0;
  if (looks > 0) parts.push(`${looks} text look${looks === 1 ? "" : "s"}`);
  if (isObject(look.transition)) parts.push(`${String(look.transition.type)} transitions`);
  const stickers = Array.isArray(look.stickers) ? look.stickers.length : 0;
  if (stickers > 0) parts.push(`${stickers} sticker${stickers === 1 ? "" : "s"}`);
  return parts.length > 0 ? parts.join(" · ") : "Default look";
}

const templateRecord = (item: Obj) => {
  const look = normalizeTemplateLook(item.look);
  return {
    templateId: item.templateId ?? item._id ?? null,
    name: item.name ?? "",
    summary: templateSummary(look),
    mine: item.mine === true,
    ownerName: typeof item.ownerName === "string" ? item.ownerName : null,
    createdAt: item.createdAt ?? item._creationTime ?? null,
    look,
  };
};

async function templateSave(backend: PresetBackend, args: Obj) {
  const name = typeof args.name === "string" ? [...args.name.trim()].slice(0, 80).join("") : "";
  if (name === "") fail("name is required");
  const library = presetLibrary(backend);
  const opened = await openAgentProject(library, String(args.videoId ?? ""), args.versionId);
  const state = opened.current.editState;
  let captionStyle: unknown = opened.version?.captionStyle;
  if (!isObject(captionStyle)) {
    const track = await library.captionTrack(String(args.videoId));
    captionStyle = isObject(track) && Array.isArray(track.cues) && track.cues.length > 0 ? track.style : undefined;
  }
  const looks: Obj[] = [];
  for (const item of (Array.isArray(state.textOverlays) ? state.textOverlays : []).filter(isObject)) {
    if (!isPlainText(item) || looks.length >= 10) continue;
    const look: Obj = { fontSize: item.fontSize, color: item.color, background: item.background };
    if (isObject(item.style)) look.style = item.style;
    if (isObject(item.animation)) look.animation = item.animation;
    const same = TEXT_LOOKS.find((known) => JSON.stringify(lookFields(known)) === JSON.stringify({ fontSize: item.fontSize, color: item.color, background: item.background, style: item.style }));
    if (same) look.lookId = same.id;
    if (!looks.some((other) => JSON.stringify(other) === JSON.stringify(look))) looks.push(look);
  }
  const stickers = new Set<string>(isObject(state.look) && Array.isArray(state.look.stickerSet) ? (state.look.stickerSet as string[]) : []);
  for (const object of (Array.isArray(state.objects) ? state.objects : []).filter(isObject)) if (typeof object.sticker === "string") stickers.add(object.sticker);
  for (const item of (Array.isArray(state.textOverlays) ? state.textOverlays : []).filter(isObject))
    if (typeof item.text === "string" && isEmoji(item.text.trim())) stickers.add(item.text.trim());
  const transitions = isObject(state.transitions) ? state.transitions : undefined;
  const look: Obj = {
    version: 1,
    ...(state.outputAspect ? { outputAspect: state.outputAspect } : {}),
    ...(state.outputFit ? { outputFit: state.outputFit } : {}),
    ...(isObject(captionStyle) ? { captionStyle: normalizeCaptionStyle(captionStyle) } : {}),
    textLooks: looks,
    ...(isObject(state.look) && typeof state.look.titleLook === "string" ? { titleLook: state.look.titleLook } : {}),
    ...(transitions ? { transition: { type: transitions.type, durationMs: transitions.durationMs } } : {}),
    stickers: [...stickers].slice(0, 24),
  };
  const saved = await templateCall(backend, "templateSave", { name, look });
  const header = opened.version ? { versionId: opened.version.id, versionName: opened.version.name ?? "" } : { versionId: "main", versionName: "Main" };
  return {
    templateId: isObject(saved) ? (saved.templateId ?? saved._id ?? null) : saved,
    name,
    summary: templateSummary(look),
    look,
    from: { videoId: args.videoId, ...header },
  };
}

async function templateList(backend: PresetBackend) {
  const reply = await templateCall(backend, "templateList", {});
  const items = Array.isArray(reply) ? reply : isObject(reply) && Array.isArray(reply.templates) ? reply.templates : [];
  return { templates: items.filter(isObject).map(templateRecord) };
}

async function templateApply(backend: PresetBackend, args: Obj) {
  const templateId = typeof args.templateId === "string" ? args.templateId.trim() : "";
  if (templateId === "") fail("templateId is required");
  const library = presetLibrary(backend);
  const template = await templateCall(backend, "templateGet", { templateId });
  if (!isObject(template)) fail(`Template not found: ${templateId}. template_list lists the templates you can use.`);
  const record = template as Obj;
  const look = normalizeTemplateLook(record.look);
  const main = await openMain(library, String(args.videoId ?? ""));
  const state = main.editState;
  if (look.outputAspect) {
    state.outputAspect = look.outputAspect;
    if (look.outputFit === "fit") state.outputFit = "fit";
    else delete state.outputFit;
  }
  if (isObject(look.transition)) {
    const cuts = Array.isArray(state.cuts) ? state.cuts : [];
    if (cuts.length > 0) state.transitions = normalizeTransitions({ ...look.transition, cuts: [] }, cuts as never);
  }
  const [firstLook] = look.textLooks as Obj[];
  if (firstLook) {
    state.textOverlays = (Array.isArray(state.textOverlays) ? state.textOverlays : []).filter(isObject).map((item) => {
      if (!isPlainText(item) || isObject(item.style)) return item;
      const next: Obj = { ...item, fontSize: firstLook.fontSize, color: firstLook.color, background: firstLook.background };
      if (firstLook.style) next.style = firstLook.style;
      if (firstLook.animation) next.animation = firstLook.animation;
      keepInSafeArea(next, state.outputAspect);
      return next;
    });
  }
  const oldLook = isObject(state.look) ? state.look : {};
  const stickers = [...new Set([...(Array.isArray(oldLook.stickerSet) ? (oldLook.stickerSet as string[]) : []), ...(look.stickers as string[])])].slice(0, 24);
  state.look = { ...oldLook, ...(look.titleLook ? { titleLook: look.titleLook } : {}), ...(stickers.length > 0 ? { stickerSet: stickers } : {}) };
  const found = look.captionStyle ? await captionsOf(main) : { captions: "none" as const };
  const made = await createFromMain(main, nameArg(args) ?? String(record.name ?? "Template"), state, look.captionStyle as CaptionStyle | undefined);
  return { videoId: main.videoId, versionId: made.id, name: made.name, captions: found.captions, templateId };
}

// ---- The tools ----

const ms = { type: "number", minimum: 0, description: "Source-time milliseconds." };
const video = { videoId: { type: "string", description: "Video ID from list_videos." } };
const versionProperty = { versionId: { type: "string", description: "Omit for Main" } };
const motion = { type: "string", enum: MOTION_IDS };
const animation = { type: "object", description: 'Such as {"type":"fade","durationMs":500}.' };

export function presetTools<B extends PresetBackend>(): Map<string, Tool<B>> {
  const library = (backend: B) => presetLibrary(backend);
  const presetEdit = operationTool<B>({
    name: "timeline_apply_preset",
    title: "Apply a preset",
    description:
      "Apply a social preset: kind text adds or restyles text in a ready-made look, kind motion gives a text or sticker an entrance and exit, kind transition plays a transition at the cuts, kind format makes a new vertical or square version from Main with animated captions.",
    properties: {
      kind: { type: "string", enum: ["text", "motion", "transition", "format"] },
      preset: { type: "string" },
      itemId: { type: "string", maxLength: 80 },
      cutId: { type: "string", maxLength: 80 },
      durationMs: { type: "number", minimum: 100, maximum: 1500 },
      id: { type: "string", maxLength: 80 },
      trackId: { type: "string", maxLength: 80 },
      startMs: ms,
      endMs: ms,
      text: { type: "string", maxLength: 500 },
      x: { type: "number", minimum: 0, maximum: 1 },
      y: { type: "number", minimum: 0, maximum: 1 },
      motion,
      captions: { type: "string", enum: [...ANIMATED] },
      title: { type: "string", maxLength: 120 },
      name: { type: "string", maxLength: 80 },
    },
    required: ["kind", "preset"],
  });
  const preset: Tool<B> = {
    ...presetEdit,
    description: presetEdit.description.replace(/ Saves a new edit revision.*$/, " Edits save a new revision; undo_last_edit reverts them."),
    call: (backend, args) => {
      if (args.kind !== "format") return presetEdit.call(backend, args);
      if (!Object.hasOwn(FORMATS, String(args.preset))) fail("preset must be one of: reel, short, tiktok, square");
      if (args.captions !== undefined && args.captions !== null && !(ANIMATED as readonly string[]).includes(String(args.captions)))
        fail("captions must be one of: highlight, pop, karaoke, bounce, boxed, minimal");
      if (args.versionId !== undefined && args.versionId !== null && args.versionId !== "main") fail("A format preset always starts from Main; omit versionId.");
      return applyFormatPreset(library(backend), args).catch((error: unknown) => {
        if (error instanceof McpEditError || (error instanceof Error && error.message !== "")) throw error;
        return fail("The format preset could not be applied.");
      });
    },
  };
  const sticker = operationTool<B>({
    name: "timeline_add_sticker",
    title: "Add a sticker or emoji",
    description: `Add a vector sticker (${STICKER_IDS.join(", ")}) or one to eight emoji over the video for a range, placed like timeline_add_text.`,
    properties: {
      id: { type: "string", maxLength: 80 },
      trackId: { type: "string", maxLength: 80 },
      sticker: { type: "string", enum: STICKER_IDS },
      emoji: { type: "string", maxLength: 32 },
      startMs: ms,
      endMs: ms,
      x: { type: "number", minimum: 0, maximum: 1 },
      y: { type: "number", minimum: 0, maximum: 1 },
      size: { type: "number", minimum: 0.03, maximum: 0.9, description: "Width as a fraction of the frame width." },
      color: { type: "string" },
      rotation: { type: "number", minimum: -360, maximum: 360 },
      motion,
      animationIn: animation,
      animationOut: animation,
    },
    required: ["startMs", "endMs"],
  });
  const save = defineTool<B>({
    name: "template_save",
    title: "Save a template",
    description:
      "Save this video's look (aspect, captions, text looks, transitions, stickers) as a template. On Tovrenic Desktop the look is read from the project here and saved to the signed-in account's library.",
    inputSchema: schema({ ...video, ...versionProperty, name: { type: "string", minLength: 1, maxLength: 80 } }, ["videoId", "name"]),
    annotations: writes,
    call: (backend, args) => templateSave(backend, args),
  });
  const list = defineTool<B>({
    name: "template_list",
    title: "List templates",
    description: "List the templates of the signed-in account's Tovrenic library.",
    inputSchema: schema({}),
    annotations: readOnly,
    call: (backend) => templateList(backend),
  });
  const apply = defineTool<B>({
    name: "template_apply",
    title: "Apply a template",
    description:
      "Make a new version of a video from Main in a template's look; Main stays as it is. The template comes from the signed-in account while the new version is made here.",
    inputSchema: schema({ templateId: { type: "string" }, ...video, name: { type: "string", maxLength: 80 } }, ["templateId", "videoId"]),
    annotations: writes,
    call: (backend, args) => templateApply(backend, args),
  });
  const colour = { type: "string", description: "A hex colour such as #ffffff." };
  const captionsTool = defineTool<B>({
    name: "captions_style",
    title: "Style the captions",
    description:
      "Style a video's captions: an animated word-by-word preset (highlight, pop, karaoke, bounce, boxed, minimal) or plain, burned in or not, and the fields given over the current style. Main's style lives in the caption track, a version's in the version; captions are made from the transcript when there are none.",
    inputSchema: schema(
      {
        ...video,
        ...versionProperty,
        preset: { type: "string", enum: [...CAPTION_PRESETS] },
        burnIn: { type: "boolean" },
        position: { type: "string", enum: ["top", "middle", "bottom"] },
        lines: { type: "integer", minimum: 1, maximum: 3 },
        wordsPerLine: { type: "integer", minimum: 1, maximum: 8 },
        font: { type: "string", enum: ["sans", "serif", "mono", "rounded"] },
        weight: { type: "number", minimum: 400, maximum: 900 },
        fontScale: { type: "number", minimum: 0.5, maximum: 2 },
        textColor: colour,
        highlightColor: colour,
        backgroundColor: colour,
        outlineColor: colour,
        outlineWidth: { type: "number", minimum: 0, maximum: 12 },
        shadow: { type: "boolean" },
        safeArea: { type: "boolean" },
        createFromTranscript: { type: "boolean" },
      },
      ["videoId"],
    ),
    annotations: { ...writes, idempotentHint: true },
    call: (backend, args) => captionsStyle(library(backend), args),
  });
  return new Map([captionsTool, preset, sticker, save, list, apply].map((tool) => [tool.name, tool] as const));
}
