// The screenshot editor's annotation document: what the user drew over a screenshot, its crop, resize
// and background frame. Stored beside the screenshot as compact JSON and read back with repairs.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

interface Base {
  id: string;
}

export type LineKind = "arrow" | "line" | "strike";
export type BoxKind = "rect" | "ellipse";
export type StrokeKind = "pen" | "highlight";

export type Annotation =
  | (Base & { kind: LineKind; from: Point; to: Point; color: string; stroke: number })
  | (Base & { kind: BoxKind; rect: Rect; color: string; stroke: number; fill: boolean })
  | (Base & { kind: StrokeKind; points: Point[]; color: string; stroke: number })
  | (Base & { kind: "text"; at: Point; text: string; color: string; size: number; pill: boolean })
  | (Base & { kind: "redact"; rect: Rect; mode: RedactMode; strength: number })
  | (Base & { kind: "spotlight"; rect: Rect; shape: SpotlightShape })
  | (Base & { kind: "step"; at: Point; color: string; size: number });

export type AnnotationKind = Annotation["kind"];
export type RedactMode = "blur" | "pixelate";
export type SpotlightShape = "ellipse" | "rect";

export const wallpaperIds = ["glow", "dawn", "tide", "meadow", "night", "mist"] as const;
export type WallpaperId = (typeof wallpaperIds)[number];
export const aspects = ["auto", "1:1", "4:3", "3:2", "16:9", "9:16", "4:5"] as const;
export type Aspect = (typeof aspects)[number];

export type Backdrop =
  | { kind: "color"; color: string }
  | { kind: "gradient"; colors: string[]; angle: number }
  | { kind: "wallpaper"; id: WallpaperId }
  | { kind: "blurred"; tint: "dark" | "light" | "none" }
  | { kind: "image"; imageId: string; color: string };

export interface ScreenshotBackground {
  backdrop: Backdrop;
  padding: number;
  inset: number;
  autoBalance: boolean;
  shadow: number;
  radius: number;
  aspect: Aspect;
}

export interface AnnotationDocument {
  version: 1;
  width: number;
  height: number;
  annotations: Annotation[];
  crop: Rect | null;
  resize: Size | null;
  background: ScreenshotBackground | null;
  spotlightDim: number;
}

export const maxAnnotations = 500;
export const maxPenPoints = 5000;
export const maxTextLength = 2000;
export const maxDocumentSide = 100_000;
export const maxOutputSide = 16_384;
export const defaultColor = "#ff2d55";
export const defaultHighlightColor = "#ffe14d";
export const defaultSpotlightDim = 0.6;

type Json = Record<string, unknown>;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const numberOr = (value: unknown, fallback: number, low: number, high: number) =>
  isFiniteNumber(value) ? clamp(value, low, high) : fallback;

export function newDocument(width: number, height: number): AnnotationDocument {
  return {
    version: 1,
    width: Math.max(1, Math.round(width)),
    height: Math.max(1, Math.round(height)),
    annotations: [],
    crop: null,
    resize: null,
    background: null,
    spotlightDim: defaultSpotlightDim,
  };
}

let idCounter = 0;

function randomPart(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid.slice(0, 8);
  let text = "";
  for (let i = 0; i < 8; i++) text += Math.floor(Math.random() * 36).toString(36);
  return text;
}

export function newAnnotationId(now: number = Date.now()): string {
  idCounter += 1;
  return `a${now.toString(36)}${idCounter.toString(36)}${randomPart()}`;
}

const idPattern = /^[A-Za-z0-9_-]{1,64}$/;
const shortColor = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/;
const backdropColor = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/;

function colorOf(value: unknown, pattern: RegExp): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim().toLowerCase();
  return pattern.test(text) ? text : null;
}

/** The rules of one document's value space: W × H pixels, M the longer side. */
class Rules {
  readonly M: number;
  constructor(
    readonly W: number,
    readonly H: number,
  ) {
    this.M = Math.max(W, H);
  }

  point(value: unknown): Point | null {
    if (!isObject(value) || !isFiniteNumber(value.x) || !isFiniteNumber(value.y)) return null;
    return { x: clamp(value.x, -this.W, 2 * this.W), y: clamp(value.y, -this.H, 2 * this.H) };
  }

  rect(value: unknown): Rect | null {
    const at = this.point(value);
    if (!at || !isObject(value) || !isFiniteNumber(value.width) || !isFiniteNumber(value.height)) return null;
    const width = clamp(value.width, -3 * this.W, 3 * this.W);
    const height = clamp(value.height, -3 * this.H, 3 * this.H);
    return normalizeRect({ x: at.x, y: at.y, width, height });
  }

  stroke(value: unknown): number {
    return numberOr(value, 6, 1, Math.max(4, this.M / 4));
  }
}

export function normalizeRect(rect: Rect): Rect {
  const x = rect.width < 0 ? rect.x + rect.width : rect.x;
  const y = rect.height < 0 ? rect.y + rect.height : rect.y;
  return { x, y, width: Math.abs(rect.width), height: Math.abs(rect.height) };
}

/** A crop snapped outwards to whole pixels and clipped to the image; null for none or the whole image. */
export function cropRule(rect: Rect, image: Size): Rect | null {
  const r = normalizeRect(rect);
  const left = Math.max(0, Math.floor(r.x));
  const top = Math.max(0, Math.floor(r.y));
  const right = Math.min(image.width, Math.ceil(r.x + r.width));
  const bottom = Math.min(image.height, Math.ceil(r.y + r.height));
  if (right <= left || bottom <= top) return null;
  if (left === 0 && top === 0 && right === image.width && bottom === image.height) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

function readAnnotation(value: unknown, rules: Rules): Annotation | null {
  if (!isObject(value)) return null;
  const id = typeof value.id === "string" && idPattern.test(value.id) ? value.id : newAnnotationId();
  const color = colorOf(value.color, shortColor) ?? defaultColor;
  switch (value.kind) {
    case "arrow":
    case "line":
    case "strike": {
      const from = rules.point(value.from);
      const to = rules.point(value.to);
      if (!from || !to) return null;
      return { id, kind: value.kind, from, to, color, stroke: rules.stroke(value.stroke) };
    }
    case "rect":
    case "ellipse": {
      const rect = rules.rect(value.rect);
      if (!rect) return null;
      return { id, kind: value.kind, rect, color, stroke: rules.stroke(value.stroke), fill: value.fill === true };
    }
    case "pen":
    case "highlight": {
      if (!Array.isArray(value.points)) return null;
      const points = value.points
        .slice(0, maxPenPoints)
        .map((p) => rules.point(p))
        .filter((p): p is Point => p !== null);
      if (points.length === 0) return null;
      const strokeColor = value.kind === "highlight" ? (colorOf(value.color, shortColor) ?? defaultHighlightColor) : color;
      return { id, kind: value.kind, points, color: strokeColor, stroke: rules.stroke(value.stroke) };
    }
    case "text": {
      const at = rules.point(value.at);
      if (!at || typeof value.text !== "string") return null;
      const text = value.text.slice(0, maxTextLength);
      if (text.trim() === "") return null;
      const size = numberOr(value.size, 28, 6, Math.max(12, rules.M / 3));
      return { id, kind: "text", at, text, color, size, pill: value.pill === true };
    }
    case "redact": {
      const rect = rules.rect(value.rect);
      if (!rect) return null;
      const mode = value.mode === "blur" ? "blur" : "pixelate";
      return { id, kind: "redact", rect, mode, strength: numberOr(value.strength, 12, 2, 256) };
    }
    case "spotlight": {
      const rect = rules.rect(value.rect);
      if (!rect) return null;
      return { id, kind: "spotlight", rect, shape: value.shape === "ellipse" ? "ellipse" : "rect" };
    }
    case "step": {
      const at = rules.point(value.at);
      if (!at) return null;
      return { id, kind: "step", at, color, size: numberOr(value.size, 40, 8, Math.max(16, rules.M / 4)) };
    }
    default:
      return null;
  }
}

function readBackdrop(value: unknown): Backdrop | null {
  if (!isObject(value)) return null;
  switch (value.kind) {
    case "color": {
      const color = colorOf(value.color, backdropColor);
      return color ? { kind: "color", color } : null;
    }
    case "gradient": {
      if (!Array.isArray(value.colors)) return null;
      const colors = value.colors
        .map((c) => colorOf(c, backdropColor))
        .filter((c): c is string => c !== null)
        .slice(0, 4);
      if (colors.length < 2) return null;
      const angle = isFiniteNumber(value.angle) ? ((value.angle % 360) + 360) % 360 : 135;
      return { kind: "gradient", colors, angle };
    }
    case "wallpaper":
      return wallpaperIds.includes(value.id as WallpaperId) ? { kind: "wallpaper", id: value.id as WallpaperId } : null;
    case "blurred":
      return { kind: "blurred", tint: value.tint === "dark" || value.tint === "light" ? value.tint : "none" };
    case "image": {
      const color = colorOf(value.color, backdropColor) ?? "#18181b";
      const imageId = value.imageId;
      if (typeof imageId === "string" && /^[A-Za-z0-9_-]{1,80}$/.test(imageId)) return { kind: "image", imageId, color };
      return { kind: "color", color };
    }
    default:
      return null;
  }
}

export function readBackground(value: unknown): ScreenshotBackground | null {
  if (!isObject(value)) return null;
  const backdrop = readBackdrop(value.backdrop);
  if (!backdrop) return null;
  return {
    backdrop,
    padding: numberOr(value.padding, 0.12, 0, 0.5),
    inset: numberOr(value.inset, 0, 0, 0.25),
    autoBalance: value.autoBalance === true,
    shadow: numberOr(value.shadow, 0.6, 0, 1),
    radius: numberOr(value.radius, 18, 0, 80),
    aspect: aspects.includes(value.aspect as Aspect) ? (value.aspect as Aspect) : "auto",
  };
}

const outputSide = (value: unknown) => clamp(Math.round(isFiniteNumber(value) ? value : 0), 1, maxOutputSide);

function readSide(value: unknown): number | null {
  if (!isFiniteNumber(value)) return null;
  const side = Math.round(value);
  return side >= 1 && side <= maxDocumentSide ? side : null;
}

/**
 * A stored document for an image of the given size, repaired where it can be; null when the text is
 * missing, not JSON, not a version 1 document or made for an image of another size.
 */
export function readStoredDocument(text: string | null | undefined, image: Size): AnnotationDocument | null {
  if (text === null || text === undefined) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || value.version !== 1) return null;
  const width = readSide(value.width);
  const height = readSide(value.height);
  if (width === null || height === null || width !== image.width || height !== image.height) return null;
  const rules = new Rules(width, height);
  const stored = Array.isArray(value.annotations) ? value.annotations.slice(0, maxAnnotations) : [];
  const annotations = stored.map((entry) => readAnnotation(entry, rules)).filter((a): a is Annotation => a !== null);
  let crop: Rect | null = null;
  if ("crop" in value && value.crop !== null) {
    const rect = rules.rect(value.crop);
    crop = rect ? cropRule(rect, { width, height }) : null;
  }
  const resize = isObject(value.resize)
    ? { width: outputSide(value.resize.width), height: outputSide(value.resize.height) }
    : null;
  return {
    version: 1,
    width,
    height,
    annotations,
    crop,
    resize,
    background: readBackground(value.background),
    spotlightDim: numberOr(value.spotlightDim, defaultSpotlightDim, 0, 0.95),
  };
}

/** The crop of a document as a rectangle, the whole image when there is none. */
export function cropRect(document: AnnotationDocument): Rect {
  return document.crop ?? { x: 0, y: 0, width: document.width, height: document.height };
}

/** The flat image's size before its background frame. */
export function outputSize(document: AnnotationDocument): Size {
  if (document.resize) return document.resize;
  const crop = cropRect(document);
  return { width: crop.width, height: crop.height };
}

export function withCrop(document: AnnotationDocument, rect: Rect | null): AnnotationDocument {
  const crop = rect ? cropRule(rect, document) : null;
  return { ...document, crop, resize: null };
}

export function withResize(document: AnnotationDocument, size: Size | null): AnnotationDocument {
  if (!size) return { ...document, resize: null };
  const resize = { width: outputSide(size.width), height: outputSide(size.height) };
  const crop = cropRect(document);
  const same = resize.width === crop.width && resize.height === crop.height;
  return { ...document, resize: same ? null : resize };
}

export function withAnnotation(document: AnnotationDocument, annotation: Annotation): AnnotationDocument {
  if (document.annotations.length >= maxAnnotations) return document;
  return { ...document, annotations: [...document.annotations, annotation] };
}

/** Each step's number: steps count 1, 2, 3 … in document order. */
export function stepNumbers(annotations: readonly Annotation[]): Map<Annotation, number> {
  const numbers = new Map<Annotation, number>();
  for (const annotation of annotations) if (annotation.kind === "step") numbers.set(annotation, numbers.size + 1);
  return numbers;
}

/** Compact JSON in the members' fixed order, as the document is stored. */
export function documentText(document: AnnotationDocument): string {
  return JSON.stringify(document);
}

/** A new or changed annotation held to the same rules as a stored one; null when it cannot stand. */
export function repairedAnnotation(document: AnnotationDocument, value: unknown): Annotation | null {
  return readAnnotation(value, new Rules(document.width, document.height));
}
