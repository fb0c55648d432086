// Normalization decides what a valid edit state holds: every edit state the editor reads,
// builds or receives passes through it and comes out in the working form.
import {
  normalizeAudioMix,
  normalizeCameraSilence,
  normalizeFrameStyle,
  normalizeLayoutSegments,
  normalizeLook,
  normalizeTitleThemes,
  normalizeTransitions,
} from "./extras";
import { toWorkingEditState, workingEditStateVersion } from "./forms";
import { asObject } from "./json";
import { normalizeTimeline } from "./layout";
import type { CameraLayer, Crop, Cut, RecordingAudio, ScreenFrame, TimeRange, WorkingEditState } from "./model";
import { minimumItemMs, normalizeInteractions, normalizeObjects, normalizeTextOverlays } from "./overlays";
import { editedTimeline } from "./timeline";
import { isCurrentEditState } from "./upgrade";
import { colour, firstEntries, itemId, numberIn, oneOf, trueOnlyWhenTrue } from "./values";

export const defaultCamera: Readonly<CameraLayer> = {
  x: 0.17,
  y: 0.81,
  size: 0.26,
  shape: "circle",
  strokeWidth: 3,
  strokeColor: "#ffffff",
  mirror: false,
  visible: true,
};

export function normalizeTrim(value: unknown, durationMs: number): TimeRange {
  if (!(durationMs > 0)) return { startMs: 0, endMs: 0 };
  const trim = asObject(value) ?? {};
  const startMs = numberIn(trim.startMs, 0, 0, Math.max(0, durationMs - minimumItemMs));
  const endMs = numberIn(trim.endMs, durationMs, -Infinity, Infinity);
  if (!(endMs > startMs)) return { startMs, endMs: durationMs };
  return { startMs, endMs: numberIn(endMs, durationMs, startMs + minimumItemMs, durationMs) };
}

export function normalizeCuts(value: unknown, durationMs: number): Cut[] {
  const D = Math.max(0, durationMs);
  const candidates: Cut[] = [];
  for (const entry of firstEntries(value, 1000)) {
    const item = asObject(entry);
    const id = itemId(item?.id);
    if (!item || !id) continue;
    const startMs = numberIn(item.startMs, 0, 0, D);
    const endMs = numberIn(item.endMs, D, 0, D);
    if (endMs - startMs >= minimumItemMs) candidates.push({ id, startMs, endMs });
  }
  candidates.sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);
  const cuts: Cut[] = [];
  const ids = new Set<string>();
  const spans = new Set<string>();
  for (const cut of candidates) {
    const span = `${cut.startMs}-${cut.endMs}`;
    if (ids.has(cut.id) || spans.has(span)) continue;
    ids.add(cut.id);
    spans.add(span);
    const previous = cuts[cuts.length - 1];
    if (previous && cut.startMs <= previous.endMs) previous.endMs = Math.max(previous.endMs, cut.endMs);
    else cuts.push({ ...cut });
  }
  return cuts.slice(0, 100);
}

function normalizeCrop(value: unknown): Crop {
  const crop = asObject(value) ?? {};
  const side = (member: unknown) => numberIn(member, 0, 0, 0.49);
  return { top: side(crop.top), right: side(crop.right), bottom: side(crop.bottom), left: side(crop.left) };
}

function normalizeScreen(value: unknown): ScreenFrame {
  const screen = asObject(value) ?? {};
  return {
    x: numberIn(screen.x, 0.5, 0, 1),
    y: numberIn(screen.y, 0.5, 0, 1),
    scale: numberIn(screen.scale, 1, 0.25, 4),
    cornerRadius: numberIn(screen.cornerRadius, 0, 0, 100),
  };
}

export function normalizeCamera(value: unknown): CameraLayer {
  const camera = asObject(value) ?? {};
  return {
    x: numberIn(camera.x, defaultCamera.x, 0, 1),
    y: numberIn(camera.y, defaultCamera.y, 0, 1),
    size: numberIn(camera.size, defaultCamera.size, 0.08, 0.8),
    shape: oneOf(camera.shape, ["circle", "rounded", "square"] as const) ?? defaultCamera.shape,
    strokeWidth: numberIn(camera.strokeWidth, defaultCamera.strokeWidth, 0, 12),
    strokeColor: colour(camera.strokeColor, defaultCamera.strokeColor),
    mirror: typeof camera.mirror === "boolean" ? camera.mirror : defaultCamera.mirror,
    visible: typeof camera.visible === "boolean" ? camera.visible : defaultCamera.visible,
  };
}

function normalizeAudio(value: unknown, editedDurationMs: number): RecordingAudio {
  const audio = asObject(value) ?? {};
  const maxFade = Math.min(10_000, editedDurationMs);
  return {
    muted: trueOnlyWhenTrue(audio.muted),
    gain: numberIn(audio.gain, 1, 0, 1),
    fadeInMs: numberIn(audio.fadeInMs, 0, 0, maxFade),
    fadeOutMs: numberIn(audio.fadeOutMs, 0, 0, maxFade),
  };
}

const outputAspects = ["16:9", "1:1", "4:5", "9:16"] as const;

// Takes either form (or nothing) and answers the working form. Members it does not know are
// dropped; the camera members are kept only for a recording with a camera layer.
export function normalizeEditState(value: unknown, durationMs: number, hasCameraLayer: boolean): WorkingEditState {
  const source = asObject(value) && isCurrentEditState(value) ? toWorkingEditState(value) : (asObject(value) ?? {});
  const D = Math.max(0, Number.isFinite(durationMs) ? durationMs : 0);
  const trim = normalizeTrim(source.trim, D);
  const cuts = normalizeCuts(source.cuts, D);
  const edited = editedTimeline(D, cuts, trim);
  const result: WorkingEditState = {
    version: workingEditStateVersion,
    trim,
    cuts,
    crop: normalizeCrop(source.crop),
    screen: normalizeScreen(source.screen),
    textOverlays: normalizeTextOverlays(source.textOverlays, D),
    audio: normalizeAudio(source.audio, edited.durationMs),
    objects: normalizeObjects(source.objects, D),
    interactions: normalizeInteractions(source.interactions, D),
  };
  if (hasCameraLayer && asObject(source.camera)) result.camera = normalizeCamera(source.camera);
  const optional: Partial<WorkingEditState> = {
    layoutSegments: hasCameraLayer ? normalizeLayoutSegments(source.layoutSegments, D) : undefined,
    outputAspect: oneOf(source.outputAspect, outputAspects),
    outputFit: oneOf(source.outputFit, ["fill", "fit"] as const),
    cameraSilence: hasCameraLayer ? normalizeCameraSilence(source.cameraSilence, D) : undefined,
    frameStyle: normalizeFrameStyle(source.frameStyle),
    titleThemes: normalizeTitleThemes(source.titleThemes),
    transitions: normalizeTransitions(source.transitions, cuts),
    look: normalizeLook(source.look),
    audioMix: normalizeAudioMix(source.audioMix, D),
    timeline: normalizeTimeline(source.timeline, D),
  };
  for (const [key, member] of Object.entries(optional)) {
    if (member !== undefined) (result as unknown as Record<string, unknown>)[key] = member;
  }
  return result;
}
