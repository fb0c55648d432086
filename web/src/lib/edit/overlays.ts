// Normalization of the items laid over the video: text overlays, objects, click highlights
// and key badges.
import { asObject } from "./json";
import type {
  Animation,
  AnimationPair,
  ClickHighlight,
  Crop,
  Interactions,
  KeyBadge,
  KeyStyle,
  MediaShadow,
  OverlayObject,
  TextOverlay,
  TextStyle,
  TextTemplate,
  TimeRange,
} from "./model";
import { isObjectKind } from "./tracks";
import {
  cleanText,
  colour,
  falseOnlyWhenFalse,
  firstEntries,
  isFiniteNumber,
  isMediaId,
  itemId,
  numberIn,
  oneOf,
  roundTo,
  trueOnlyWhenTrue,
  validColour,
} from "./values";

export const minimumItemMs = 100;

export const titleThemeIds = [
  "classic",
  "paper",
  "midnight",
  "headline",
  "editorial",
  "console",
  "aurora",
  "split",
  "cinema",
  "poster",
  "glass",
  "pop",
] as const;

export const stickerIds = ["arrow", "arrow-curved", "badge-check", "badge-star", "new", "subscribe", "click-here"] as const;

// The editor keeps at most this many video overlays in a project; it drops any after them.
export const maxVideoObjects = 20;

// Start 0 .. D (default 0), end 0 .. D (default D); nothing when shorter than 100 ms.
export function timedRange(item: Record<string, unknown>, durationMs: number): TimeRange | undefined {
  const D = Math.max(0, durationMs);
  const startMs = numberIn(item.startMs, 0, 0, D);
  const endMs = numberIn(item.endMs, D, 0, D);
  return endMs - startMs >= minimumItemMs ? { startMs, endMs } : undefined;
}

function byStartEndId(a: { startMs: number; endMs: number; id: string }, b: typeof a): number {
  return a.startMs - b.startMs || a.endMs - b.endMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

export function sortByStartEndId<T extends { startMs: number; endMs: number; id: string }>(items: T[]): T[] {
  return items.sort(byStartEndId);
}

export function withoutRepeatedIds<T extends { id: string }>(items: T[]): T[] {
  const seen = new Set<string>();
  return items.filter((item) => !seen.has(item.id) && (seen.add(item.id), true));
}

function normalizeAnimationStep(value: unknown, typewriterAllowed: boolean): Animation | undefined {
  const step = asObject(value);
  let type = oneOf(step?.type, ["fade", "slide", "pop", "typewriter"] as const);
  if (!step || !type) return undefined;
  if (type === "typewriter" && !typewriterAllowed) type = "fade";
  const animation: Animation = { type, durationMs: Math.round(numberIn(step.durationMs, 500, 100, 5000)) };
  if (type === "slide") animation.direction = oneOf(step.direction, ["up", "down", "left", "right"] as const) ?? "up";
  return animation;
}

export function normalizeAnimation(value: unknown, typewriterAllowed = true): AnimationPair | undefined {
  const pair = asObject(value);
  if (!pair) return undefined;
  const result: AnimationPair = {};
  const stepIn = normalizeAnimationStep(pair.in, typewriterAllowed);
  const stepOut = normalizeAnimationStep(pair.out, typewriterAllowed);
  if (stepIn) result.in = stepIn;
  if (stepOut) result.out = stepOut;
  return stepIn || stepOut ? result : undefined;
}

function normalizeTemplate(value: unknown): TextTemplate | undefined {
  const template = asObject(value);
  if (!template) return undefined;
  const result: TextTemplate = {
    theme: oneOf(template.theme, titleThemeIds) ?? "classic",
    layout: template.layout === "lower-third" ? "lower-third" : "card",
  };
  const subtitle = cleanText(template.subtitle, 120);
  if (subtitle) result.subtitle = subtitle;
  const accent = validColour(template.accent);
  if (accent) result.accent = accent;
  return result;
}

function normalizeTextStyle(value: unknown): TextStyle | undefined {
  const style = asObject(value);
  if (!style) return undefined;
  const result: TextStyle = {
    font: oneOf(style.font, ["sans", "serif", "mono", "rounded"] as const) ?? "sans",
    weight: Math.round(numberIn(style.weight, 600, 300, 900) / 100) * 100,
    shadow: trueOnlyWhenTrue(style.shadow),
  };
  const preset = oneOf(style.preset, ["title", "subtitle", "caption", "label"] as const);
  if (preset) result.preset = preset;
  const outlineColor = validColour(style.outlineColor);
  const outlineWidth = roundTo(numberIn(style.outlineWidth, 2, 0, 12), 1);
  if (outlineColor && outlineWidth > 0) {
    result.outlineColor = outlineColor;
    result.outlineWidth = outlineWidth;
  }
  return result;
}

export function normalizeTextOverlays(value: unknown, durationMs: number): TextOverlay[] {
  const overlays: TextOverlay[] = [];
  for (const entry of firstEntries(value, 1000)) {
    const item = asObject(entry);
    const id = itemId(item?.id);
    const text = cleanText(item?.text, 500);
    const range = item && timedRange(item, durationMs);
    if (!item || !id || !text || !range) continue;
    const overlay: TextOverlay = {
      id,
      text,
      ...range,
      x: numberIn(item.x, 0.5, 0, 1),
      y: numberIn(item.y, 0.82, 0, 1),
      fontSize: numberIn(item.fontSize, 32, 10, 160),
      color: colour(item.color, "#ffffff"),
      background: colour(item.background, "#0f172acc", true),
    };
    const template = normalizeTemplate(item.template);
    const style = normalizeTextStyle(item.style);
    const animation = normalizeAnimation(item.animation);
    if (template) overlay.template = template;
    if (style) overlay.style = style;
    if (animation) overlay.animation = animation;
    overlays.push(overlay);
  }
  return withoutRepeatedIds(sortByStartEndId(overlays)).slice(0, 100);
}

function normalizeMediaCrop(value: unknown): Crop | undefined {
  const crop = asObject(value);
  if (!crop) return undefined;
  const side = (member: unknown) => roundTo(numberIn(member, 0, 0, 0.45), 4);
  const result = { top: side(crop.top), right: side(crop.right), bottom: side(crop.bottom), left: side(crop.left) };
  return result.top || result.right || result.bottom || result.left ? result : undefined;
}

function normalizeMediaShadow(value: unknown): MediaShadow | undefined {
  const shadow = asObject(value);
  if (!shadow) return undefined;
  return {
    blur: roundTo(numberIn(shadow.blur, 24, 0, 80), 2),
    offsetY: roundTo(numberIn(shadow.offsetY, 8, -40, 40), 2),
    color: colour(shadow.color, "#00000080"),
  };
}

function addMediaMembers(object: OverlayObject, item: Record<string, unknown>): void {
  if (isMediaId(item.mediaId)) object.mediaId = item.mediaId;
  const name = cleanText(item.name, 120);
  if (name) object.name = name;
  const crop = normalizeMediaCrop(item.crop);
  if (crop) object.crop = crop;
  const cornerRadius = numberIn(item.cornerRadius, 0, 0, 0.5);
  if (cornerRadius > 0) object.cornerRadius = cornerRadius;
  const shadow = normalizeMediaShadow(item.shadow);
  if (shadow) object.shadow = shadow;
  const animation = normalizeAnimation(item.animation, false);
  if (animation) object.animation = animation;
  if (object.kind !== "gif" && object.kind !== "video") return;

  const known = isFiniteNumber(item.mediaDurationMs) && item.mediaDurationMs > 0;
  const duration = known ? Math.min(Math.round(item.mediaDurationMs as number), 600_000) : Infinity;
  if (known) object.mediaDurationMs = duration;
  const trimStart = isFiniteNumber(item.trimStartMs) ? numberIn(item.trimStartMs, 0, 0, duration - 1) : 0;
  if (trimStart > 0) object.trimStartMs = trimStart;
  if (isFiniteNumber(item.trimEndMs)) {
    const trimEnd = numberIn(item.trimEndMs, duration, trimStart + 1, duration);
    if (trimEnd < duration) object.trimEndMs = trimEnd;
  }
  object.loop = trueOnlyWhenTrue(item.loop);
  const speed = roundTo(numberIn(item.speed, 1, 0.25, 4), 3);
  if (speed !== 1) object.speed = speed;
  if (object.kind === "video") object.muted = trueOnlyWhenTrue(item.muted);
}

function hasRequiredSource(item: Record<string, unknown>, kind: string): boolean {
  if (kind === "image") return itemId(item.assetId) !== undefined || isMediaId(item.mediaId);
  if (kind === "gif" || kind === "video") return isMediaId(item.mediaId);
  if (kind === "sticker") return oneOf(item.sticker, stickerIds) !== undefined;
  return true;
}

export function normalizeObjects(value: unknown, durationMs: number): OverlayObject[] {
  const objects: OverlayObject[] = [];
  const seen = new Set<string>();
  let videos = 0;
  for (const entry of firstEntries(value, 1000)) {
    const item = asObject(entry);
    const kind = item?.kind;
    const id = itemId(item?.id);
    if (!item || !isObjectKind(kind) || !id || seen.has(id)) continue;
    const range = timedRange(item, durationMs);
    if (!range || !hasRequiredSource(item, kind)) continue;
    if (kind === "video" && videos >= maxVideoObjects) continue;
    const object: OverlayObject = {
      id,
      kind,
      ...range,
      x: numberIn(item.x, 0.5, 0, 1),
      y: numberIn(item.y, 0.5, 0, 1),
      width: numberIn(item.width, 0.25, 0.01, 1),
      height: numberIn(item.height, 0.2, 0.01, 1),
      rotation: numberIn(item.rotation, 0, -360, 360),
      opacity: numberIn(item.opacity, 1, 0, 1),
      zIndex: Math.round(numberIn(item.zIndex, objects.length, -100, 100)),
      fill: colour(item.fill, "#2563eb33", true),
      stroke: colour(item.stroke, "#2563eb", true),
      strokeWidth: numberIn(item.strokeWidth, 3, 0, 32),
    };
    const text = cleanText(item.text, 500);
    if (text) object.text = text;
    if (item.textColor !== undefined && item.textColor !== null) object.textColor = colour(item.textColor, "#ffffff");
    if (item.fontSize !== undefined && item.fontSize !== null) object.fontSize = numberIn(item.fontSize, 32, 10, 200);
    const assetId = itemId(item.assetId);
    if (assetId) object.assetId = assetId;
    if (kind === "image" || kind === "gif" || kind === "video") addMediaMembers(object, item);
    if (kind === "sticker") {
      object.sticker = item.sticker as string;
      const animation = normalizeAnimation(item.animation);
      if (animation) object.animation = animation;
    }
    seen.add(id);
    if (kind === "video") videos++;
    objects.push(object);
  }
  return objects
    .slice(0, 100)
    .sort((a, b) => a.zIndex - b.zIndex || a.startMs - b.startMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// Reads timed items with an id each, in their order; a repeated id is dropped.
function readTimedItems<T>(
  value: unknown,
  readLimit: number,
  durationMs: number,
  build: (item: Record<string, unknown>, id: string, range: TimeRange) => T | undefined,
): T[] {
  const items: T[] = [];
  const seen = new Set<string>();
  for (const entry of firstEntries(value, readLimit)) {
    const item = asObject(entry);
    const id = itemId(item?.id);
    const range = item && timedRange(item, durationMs);
    if (!item || !id || seen.has(id) || !range) continue;
    const built = build(item, id, range);
    if (built === undefined) continue;
    seen.add(id);
    items.push(built);
  }
  return items;
}

function normalizeClicks(value: unknown, durationMs: number): ClickHighlight[] {
  return readTimedItems(value, 1000, durationMs, (item, id, range): ClickHighlight => ({
    id,
    ...range,
    x: numberIn(item.x, 0.5, 0, 1),
    y: numberIn(item.y, 0.5, 0, 1),
    color: colour(item.color, "#ef4444"),
    size: numberIn(item.size, 48, 4, 240),
  })).slice(0, 200);
}

function normalizeKeys(value: unknown, durationMs: number): KeyBadge[] {
  return readTimedItems(value, 2000, durationMs, (item, id, range): KeyBadge | undefined => {
    const label = cleanText(item.label, 80);
    if (!label) return undefined;
    return { id, ...range, label, x: numberIn(item.x, 0.5, 0, 1), y: numberIn(item.y, 0.85, 0, 1) };
  }).slice(0, 1000);
}

export function normalizeKeyStyle(value: unknown): KeyStyle | undefined {
  const style = asObject(value);
  if (!style) return undefined;
  return {
    theme: style.theme === "light" ? "light" : "dark",
    size: oneOf(style.size, ["small", "large"] as const) ?? "medium",
  };
}

export function normalizeInteractions(value: unknown, durationMs: number): Interactions {
  const interactions = asObject(value) ?? {};
  const result: Interactions = {
    clicksEnabled: falseOnlyWhenFalse(interactions.clicksEnabled),
    keysEnabled: falseOnlyWhenFalse(interactions.keysEnabled),
    clicks: normalizeClicks(interactions.clicks, durationMs),
    keys: normalizeKeys(interactions.keys, durationMs),
  };
  const keyStyle = normalizeKeyStyle(interactions.keyStyle);
  if (keyStyle) result.keyStyle = keyStyle;
  return result;
}
