// Normalization of the optional members that shape the whole edit: camera layout segments,
// camera silence, frame style, title themes, transitions, look and audio mix.
import { asObject } from "./json";
import type {
  AudioMix,
  CameraSilence,
  Cut,
  CutTransition,
  Ducking,
  FrameBackground,
  FrameStyle,
  LayoutSegment,
  Look,
  TimeRange,
  TitleThemes,
  Transitions,
} from "./model";
import { minimumItemMs, sortByStartEndId, stickerIds, titleThemeIds, withoutRepeatedIds } from "./overlays";
import {
  falseOnlyWhenFalse,
  firstEntries,
  isFiniteNumber,
  isSafeId,
  itemId,
  numberIn,
  oneOf,
  roundTo,
  trueOnlyWhenTrue,
  validColour,
} from "./values";

// Ranges given as {startMs, endMs} or [start, end]: rounded, inside 0 .. D, non-empty,
// sorted and merged where they overlap or touch.
export function normalizeRanges(value: unknown, durationMs: number, readLimit: number, keepLimit: number): TimeRange[] {
  const D = Math.max(0, durationMs);
  const ranges: TimeRange[] = [];
  for (const entry of firstEntries(value, readLimit)) {
    const pair = Array.isArray(entry) ? entry : [asObject(entry)?.startMs, asObject(entry)?.endMs];
    if (!isFiniteNumber(pair[0]) || !isFiniteNumber(pair[1])) continue;
    const startMs = Math.round(numberIn(pair[0], 0, 0, D));
    const endMs = Math.round(numberIn(pair[1], 0, 0, D));
    if (endMs > startMs) ranges.push({ startMs, endMs });
  }
  ranges.sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);
  const merged: TimeRange[] = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range.startMs <= last.endMs) last.endMs = Math.max(last.endMs, range.endMs);
    else merged.push({ ...range });
  }
  return merged.slice(0, keepLimit);
}

const layoutViews = ["camera", "screen", "split", "cutout"] as const;

export function normalizeLayoutSegments(value: unknown, durationMs: number): LayoutSegment[] | undefined {
  const candidates: LayoutSegment[] = [];
  for (const entry of firstEntries(value, 1000)) {
    const item = asObject(entry);
    const id = itemId(item?.id);
    const view = oneOf(item?.view, layoutViews);
    if (!item || !id || !view) continue;
    const D = Math.max(0, durationMs);
    candidates.push({ id, view, startMs: numberIn(item.startMs, 0, 0, D), endMs: numberIn(item.endMs, D, 0, D) });
  }
  const segments: LayoutSegment[] = [];
  for (const segment of sortByStartEndId(withoutRepeatedIds(candidates))) {
    const previous = segments[segments.length - 1];
    const startMs = previous ? Math.max(segment.startMs, previous.endMs) : segment.startMs;
    if (segment.endMs - startMs < minimumItemMs) continue;
    if (previous && previous.view === segment.view && startMs === previous.endMs) {
      previous.endMs = segment.endMs;
      continue;
    }
    segments.push({ ...segment, startMs });
  }
  const kept = segments.slice(0, 100);
  return kept.length > 0 ? kept : undefined;
}

export function normalizeCameraSilence(value: unknown, durationMs: number): CameraSilence | undefined {
  const silence = asObject(value);
  if (!silence) return undefined;
  const result: CameraSilence = { enabled: trueOnlyWhenTrue(silence.enabled), ranges: [] };
  if (silence.source === "transcript") result.source = "transcript";
  const setting = (member: "thresholdDb" | "minSilenceMs" | "paddingMs", fallback: number, min: number, max: number) => {
    if (!isFiniteNumber(silence[member])) return;
    const number = numberIn(silence[member], fallback, min, max);
    if (number !== fallback) result[member] = number;
  };
  setting("thresholdDb", -45, -70, -15);
  setting("minSilenceMs", 1500, 300, 10_000);
  setting("paddingMs", 300, 0, 2000);
  result.ranges = normalizeRanges(silence.ranges, durationMs, 2000, 500);
  const somethingSet =
    result.source !== undefined ||
    result.thresholdDb !== undefined ||
    result.minSilenceMs !== undefined ||
    result.paddingMs !== undefined ||
    result.ranges.length > 0;
  return result.enabled || somethingSet ? result : undefined;
}

function normalizeFrameBackground(value: unknown): FrameBackground | undefined {
  const background = asObject(value);
  if (background?.kind === "color") {
    const color = validColour(background.color);
    return color ? { kind: "color", color } : undefined;
  }
  if (background?.kind === "gradient") {
    const colors = firstEntries(background.colors, 4).map((entry) => validColour(entry));
    if (colors.length < 2 || colors.some((color) => color === undefined)) return undefined;
    const angle = isFiniteNumber(background.angle) ? ((background.angle % 360) + 360) % 360 : 135;
    return { kind: "gradient", colors: colors as string[], angle: roundTo(angle, 2) };
  }
  if (background?.kind === "image" && isSafeId(background.assetId)) {
    return { kind: "image", assetId: background.assetId, color: validColour(background.color) ?? "#0b0b0f" };
  }
  return undefined;
}

export function normalizeFrameStyle(value: unknown): FrameStyle | undefined {
  const style = asObject(value);
  const background = normalizeFrameBackground(style?.background);
  if (!style || !background) return undefined;
  return {
    background,
    padding: numberIn(style.padding, 0.08, 0, 0.25),
    radius: roundTo(numberIn(style.radius, 18, 0, 80), 2),
    shadow: numberIn(style.shadow, 0.6, 0, 1),
  };
}

function titleThemeValue(value: unknown): string | undefined {
  return value === "auto" ? "auto" : oneOf(value, titleThemeIds);
}

export function normalizeTitleThemes(value: unknown): TitleThemes | undefined {
  const themes = asObject(value);
  if (!themes) return undefined;
  const validThumbnail = titleThemeValue(themes.thumbnail);
  const title = titleThemeValue(themes.title) ?? validThumbnail;
  if (title === undefined) return undefined;
  const linked = falseOnlyWhenFalse(themes.linked);
  return { title, thumbnail: linked ? title : (validThumbnail ?? title), linked };
}

const transitionTypes = ["fade", "zoom", "whip"] as const;

export function normalizeTransitions(value: unknown, cuts: Cut[]): Transitions | undefined {
  const transitions = asObject(value);
  const type = oneOf(transitions?.type, transitionTypes);
  if (!transitions || !type) return undefined;
  const durationMs = Math.round(numberIn(transitions.durationMs, 400, 100, 1500));
  const cutIds = new Set(cuts.map((cut) => cut.id));
  const overrides: CutTransition[] = [];
  const taken = new Set<string>();
  for (const entry of firstEntries(transitions.cuts, 200)) {
    const override = asObject(entry);
    const cutId = override?.cutId;
    const overrideType = override?.type === "none" ? "none" : oneOf(override?.type, transitionTypes);
    if (!override || !isSafeId(cutId) || !cutIds.has(cutId) || taken.has(cutId) || !overrideType) continue;
    taken.add(cutId);
    const result: CutTransition = { cutId, type: overrideType };
    if (overrideType !== "none") result.durationMs = Math.round(numberIn(override.durationMs, durationMs, 100, 1500));
    overrides.push(result);
  }
  return { type, durationMs, cuts: overrides.slice(0, 100) };
}

const titleLooks = ["title", "subtitle", "callout", "lower-third", "big-number", "quote"] as const;

export function isEmoji(text: string): boolean {
  return Array.from(text).length <= 8 && /^[\p{Extended_Pictographic}\p{Emoji_Component}\u{FE0F}\u{200D}\s]+$/u.test(text);
}

export function normalizeLook(value: unknown): Look | undefined {
  const look = asObject(value);
  if (!look) return undefined;
  const result: Look = {};
  const titleLook = oneOf(look.titleLook, titleLooks);
  if (titleLook) result.titleLook = titleLook;
  const stickerSet: string[] = [];
  for (const entry of firstEntries(look.stickerSet, 48)) {
    if (typeof entry !== "string") continue;
    const sticker = entry.trim();
    const valid = oneOf(sticker, stickerIds) !== undefined || (sticker !== "" && isEmoji(sticker));
    if (valid && !stickerSet.includes(sticker) && stickerSet.length < 24) stickerSet.push(sticker);
  }
  if (stickerSet.length > 0) result.stickerSet = stickerSet;
  return result.titleLook || result.stickerSet ? result : undefined;
}

function normalizeDucking(value: unknown, durationMs: number): Ducking | undefined {
  const ducking = asObject(value);
  if (!ducking) return undefined;
  const result: Ducking = {
    enabled: trueOnlyWhenTrue(ducking.enabled),
    strength: numberIn(ducking.strength, 0.7, 0, 1),
    attackMs: Math.round(numberIn(ducking.attackMs, 150, 0, 2000)),
    releaseMs: Math.round(numberIn(ducking.releaseMs, 450, 0, 5000)),
    recordingSpeech: falseOnlyWhenFalse(ducking.recordingSpeech),
    speech: normalizeRanges(ducking.speech, durationMs, Infinity, 2000),
  };
  const source = oneOf(ducking.source, ["transcript", "energy"] as const);
  if (source) result.source = source;
  return result;
}

export function normalizeAudioMix(value: unknown, durationMs: number): AudioMix | undefined {
  const mix = asObject(value);
  if (!mix) return undefined;
  const ducking = normalizeDucking(mix.ducking, durationMs);
  const normalize = falseOnlyWhenFalse(mix.normalize);
  if (!ducking && normalize) return undefined;
  return ducking ? { ducking, normalize } : { normalize };
}
