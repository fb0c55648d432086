// The geometry of the area pickers: every rectangle is in global logical units, and every picker
// window sits at its display's logical origin.
import { fragmentQuery } from "../helpers/fragmentQuery";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Display extends Rect {
  id: number;
  scale: number;
}

export type Purpose = "record" | "screenshot" | "scrolling" | "text";

export const ratios = ["free", "16:9", "9:16", "1:1", "4:5", "4:3", "21:9", "custom"] as const;
export type Ratio = (typeof ratios)[number];

export interface AreaSettings {
  ratio: Ratio;
  customRatio: { width: number; height: number };
  exactSize: { width: number; height: number } | null;
  limits: { enabled: boolean; minWidth: number; minHeight: number; maxWidth: number; maxHeight: number };
  quickCapture: boolean;
}

export interface PickerAddress {
  displayId: number;
  displays: Display[];
  area: Rect | null;
  purpose: Purpose;
  restored: boolean;
  /** The window shows a frozen picture of its display (no compositing manager) and opened hidden. */
  backdrop: boolean;
}

export const snapDistance = 8;
export const smallestSide = 32;
const largestPixelSide = 7680;

type Loose = { [member: string]: unknown };

const objectOf = (value: unknown): Loose =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Loose) : {};
const positive = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;
const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

export function parseAddress(fragment: string, pixelRatio: number): PickerAddress {
  const query = fragmentQuery(fragment);
  const displays: Display[] = [];
  for (const descriptor of (query.get("displays") ?? "").split(";")) {
    const numbers = descriptor.split(",").map((part) => (part.trim() === "" ? NaN : Number(part)));
    if ((numbers.length !== 5 && numbers.length !== 6) || !numbers.every(Number.isFinite)) continue;
    const [id, x, y, width, height, scale] = numbers;
    displays.push({ id, x, y, width, height, scale: scale !== undefined && scale > 0 ? scale : pixelRatio });
  }
  const number = (key: string) => {
    const text = query.get(key);
    return text === null || text.trim() === "" ? NaN : Number(text);
  };
  const [gx, gy, gw, gh] = [number("gx"), number("gy"), number("gw"), number("gh")];
  const area = [gx, gy].every(Number.isFinite) && gw >= 16 && gh >= 16 ? { x: gx, y: gy, width: gw, height: gh } : null;
  const purpose = query.get("purpose");
  return {
    displayId: number("display"),
    displays,
    area,
    purpose: purpose === "screenshot" || purpose === "scrolling" || purpose === "text" ? purpose : "record",
    restored: area !== null && query.get("restored") === "1",
    backdrop: query.get("backdrop") === "1",
  };
}

export const defaultSettings: AreaSettings = {
  ratio: "free",
  customRatio: { width: 3, height: 2 },
  exactSize: null,
  limits: { enabled: false, minWidth: 640, minHeight: 360, maxWidth: 3840, maxHeight: 2160 },
  quickCapture: false,
};

function ratioSide(value: unknown, fallback: number): number {
  return positive(value) ? clamp(Math.round(value), 1, 100) : fallback;
}

function exactSide(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  const side = clamp(Math.round(value), 64, largestPixelSide);
  return side % 2 === 1 ? side - 1 : side;
}

function limitSide(value: unknown, fallback: number, atLeast = 0): number {
  const side = positive(value) ? Math.min(Math.round(value), largestPixelSide) : fallback;
  return Math.max(side, atLeast);
}

export function normalizeSettings(raw: unknown): AreaSettings {
  const settings = objectOf(raw);
  const custom = objectOf(settings.customRatio);
  const exact = objectOf(settings.exactSize);
  const limits = objectOf(settings.limits);
  const exactWidth = exactSide(exact.width);
  const exactHeight = exactSide(exact.height);
  const minWidth = limitSide(limits.minWidth, defaultSettings.limits.minWidth);
  const minHeight = limitSide(limits.minHeight, defaultSettings.limits.minHeight);
  return {
    ratio: ratios.includes(settings.ratio as Ratio) ? (settings.ratio as Ratio) : "free",
    customRatio: { width: ratioSide(custom.width, 3), height: ratioSide(custom.height, 2) },
    exactSize: exactWidth !== null && exactHeight !== null ? { width: exactWidth, height: exactHeight } : null,
    limits: {
      enabled: limits.enabled === true,
      minWidth,
      minHeight,
      maxWidth: limitSide(limits.maxWidth, defaultSettings.limits.maxWidth, minWidth),
      maxHeight: limitSide(limits.maxHeight, defaultSettings.limits.maxHeight, minHeight),
    },
    quickCapture: settings.quickCapture === true,
  };
}

const presetRatios: { [ratio in Ratio]?: number } = {
  "16:9": 16 / 9,
  "9:16": 9 / 16,
  "1:1": 1,
  "4:5": 4 / 5,
  "4:3": 4 / 3,
  "21:9": 21 / 9,
};

export function aspectOf(settings: AreaSettings): number | null {
  if (settings.ratio === "custom") {
    const { width, height } = settings.customRatio;
    return width > 0 && height > 0 ? width / height : null;
  }
  return presetRatios[settings.ratio] ?? null;
}

export interface SizeLimits {
  minWidth: number;
  minHeight: number;
  maxWidth: number | null;
  maxHeight: number | null;
}

export function sizeLimits(settings: AreaSettings, scale: number): SizeLimits {
  const s = scale > 0 ? scale : 1;
  const { limits } = settings;
  if (!limits.enabled) return { minWidth: smallestSide, minHeight: smallestSide, maxWidth: null, maxHeight: null };
  return {
    minWidth: Math.max(smallestSide, Math.ceil(limits.minWidth / s)),
    minHeight: Math.max(smallestSide, Math.ceil(limits.minHeight / s)),
    maxWidth: Math.floor(limits.maxWidth / s),
    maxHeight: Math.floor(limits.maxHeight / s),
  };
}

const contains = (d: Rect, x: number, y: number) => x >= d.x && x <= d.x + d.width && y >= d.y && y <= d.y + d.height;

export function displayOfPoint(displays: Display[], x: number, y: number): Display | undefined {
  const holding = displays.find((d) => contains(d, x, y));
  if (holding) return holding;
  const distance = (d: Display) => Math.hypot(d.x + d.width / 2 - x, d.y + d.height / 2 - y);
  return displays.reduce<Display | undefined>((best, d) => (!best || distance(d) < distance(best) ? d : best), undefined);
}

export function displayOfRect(displays: Display[], r: Rect): Display | undefined {
  return displayOfPoint(displays, r.x + r.width / 2, r.y + r.height / 2);
}

/** Clamped so the rectangle lies within `d`; when it is larger, the far limit wins. */
export function moveInside(r: Rect, d: Rect): Rect {
  return {
    ...r,
    x: Math.min(Math.max(r.x, d.x), d.x + d.width - r.width),
    y: Math.min(Math.max(r.y, d.y), d.y + d.height - r.height),
  };
}

const centredOn = (r: Rect, width: number, height: number, round = false): Rect => {
  const x = r.x + r.width / 2 - width / 2;
  const y = r.y + r.height / 2 - height / 2;
  return { x: round ? Math.round(x) : x, y: round ? Math.round(y) : y, width, height };
};

export function normalizeRect(r: Rect, settings: AreaSettings, displays: Display[]): Rect {
  const d = displayOfRect(displays, r);
  if (!d) return r;
  if (settings.exactSize) {
    const width = Math.min(settings.exactSize.width / d.scale, d.width);
    const height = Math.min(settings.exactSize.height / d.scale, d.height);
    return moveInside(centredOn(r, width, height, true), d);
  }
  const fitted = moveInside({ ...r, width: Math.min(r.width, d.width), height: Math.min(r.height, d.height) }, d);
  const limits = sizeLimits(settings, d.scale);
  const width = Math.min(Math.max(fitted.width, limits.minWidth), limits.maxWidth ?? Infinity);
  const height = Math.min(Math.max(fitted.height, limits.minHeight), limits.maxHeight ?? Infinity);
  if (width === fitted.width && height === fitted.height) return fitted;
  return moveInside(centredOn(fitted, width, height), d);
}

export interface ResizeRule {
  // -1, 0 or 1: the direction the moving edges go.
  hx: number;
  hy: number;
  travelX: number;
  travelY: number;
  bounds: Rect;
  aspect: number | null;
  limits: SizeLimits;
}

function available(start: number, size: number, low: number, extent: number, h: number): number {
  if (h > 0) return low + extent - start;
  if (h < 0) return start + size - low;
  return extent;
}

function placed(start: number, size: number, newSize: number, h: number): number {
  if (h > 0) return start;
  if (h < 0) return start + size - newSize;
  return start + size / 2 - newSize / 2;
}

/** The rectangle after its handle moved by the travel; the fixed edges stay where they were. */
export function resizeRect(r: Rect, rule: ResizeRule): Rect {
  const { hx, hy, bounds, aspect: q, limits } = rule;
  const availableWidth = Math.min(available(r.x, r.width, bounds.x, bounds.width, hx), limits.maxWidth ?? Infinity);
  const availableHeight = Math.min(available(r.y, r.height, bounds.y, bounds.height, hy), limits.maxHeight ?? Infinity);
  let width = hx === 0 ? r.width : r.width + hx * rule.travelX;
  let height = hy === 0 ? r.height : r.height + hy * rule.travelY;
  if (q) {
    if (hx !== 0 && hy !== 0) width = Math.max(width, height * q);
    else if (hx === 0) width = height * q;
    width = clamp(width, Math.max(limits.minWidth, limits.minHeight * q), Math.min(availableWidth, availableHeight * q));
    height = width / q;
  } else {
    width = clamp(width, limits.minWidth, availableWidth);
    height = clamp(height, limits.minHeight, availableHeight);
  }
  width = clamp(Math.round(width), 0, Math.max(0, Math.floor(availableWidth)));
  height = clamp(Math.round(height), 0, Math.max(0, Math.floor(availableHeight)));
  const moved = moveInside(
    { x: placed(r.x, r.width, width, hx), y: placed(r.y, r.height, height, hy), width, height },
    bounds,
  );
  return { ...moved, x: Math.round(moved.x), y: Math.round(moved.y) };
}

/** The rectangle drawn from the anchor to the pointer: no minimum, the settings' ratio and maximum. */
export function drawnRect(
  anchor: { x: number; y: number },
  pointer: { x: number; y: number },
  bounds: Display,
  settings: AreaSettings,
): Rect {
  const limits = { ...sizeLimits(settings, bounds.scale), minWidth: 0, minHeight: 0 };
  return resizeRect(
    { x: anchor.x, y: anchor.y, width: 0, height: 0 },
    {
      hx: pointer.x >= anchor.x ? 1 : -1,
      hy: pointer.y >= anchor.y ? 1 : -1,
      travelX: pointer.x - anchor.x,
      travelY: pointer.y - anchor.y,
      bounds,
      aspect: aspectOf(settings),
      limits,
    },
  );
}

export interface SnapLines {
  xs: number[];
  ys: number[];
}

export function snapLinesOf(rects: Rect[]): SnapLines {
  return { xs: rects.flatMap((r) => [r.x, r.x + r.width]), ys: rects.flatMap((r) => [r.y, r.y + r.height]) };
}

/** How far the value moves to the nearest line within the snap distance; null when none is near. */
export function snapShift(value: number, lines: number[]): number | null {
  let best: number | null = null;
  for (const line of lines) {
    const shift = line - value;
    if (Math.abs(shift) <= snapDistance && (best === null || Math.abs(shift) < Math.abs(best))) best = shift;
  }
  return best;
}

export function snapped(value: number, lines: number[]): number {
  return value + (snapShift(value, lines) ?? 0);
}

/** The moved rectangle shifted by the smaller snap of its two edges on each axis (the leading one on a tie). */
export function snapMove(r: Rect, lines: SnapLines): Rect {
  const axis = (start: number, size: number, along: number[]) => {
    const leading = snapShift(start, along);
    const trailing = snapShift(start + size, along);
    if (leading === null) return trailing ?? 0;
    if (trailing === null) return leading;
    return Math.abs(trailing) < Math.abs(leading) ? trailing : leading;
  };
  return { ...r, x: r.x + axis(r.x, r.width, lines.xs), y: r.y + axis(r.y, r.height, lines.ys) };
}

export const handles = ["nw", "n", "ne", "e", "se", "s", "sw", "w"] as const;
export type Handle = (typeof handles)[number];

export function handleDirection(handle: Handle): { hx: number; hy: number } {
  return {
    hx: handle.includes("e") ? 1 : handle.includes("w") ? -1 : 0,
    hy: handle.includes("s") ? 1 : handle.includes("n") ? -1 : 0,
  };
}
