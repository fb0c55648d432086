// How a guide image is shown: the view it is cropped to, the highlight around the clicked control,
// and how stored coordinates follow the image through an edit (crop, resize, background).
import { newAnnotationId, type Annotation, type AnnotationDocument, type RedactMode } from "../annotations/document";
import {
  addAnnotationEntry,
  defaultRedactionStrength,
  imageOpenFailure,
  newAnnotationDocument,
  normalizeAnnotationDocument,
  pageRenderer,
  renderAnnotatedImage,
  type RenderedImage,
  type Renderer,
} from "../annotations/entries";
import { DEFAULT_HIGHLIGHT_COLOR, rectInImage, type FrameMark, type Highlight, type ImageRef, type Point, type Rect, type SopSettings } from "./document";
import { suggestRedactions, type RecognisedLine } from "./sensitive";

export interface AutoViewOptions {
  scale?: number;
  minWidth?: number;
  padding?: number;
}

function clampTo(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

// The automatic view: zoomed around the target (or the click), keeping the image's aspect ratio.
export function autoImageView(size: { width: number; height: number }, focus: Rect | Point | undefined, options: AutoViewOptions = {}): Rect {
  const width = Math.max(1, size.width);
  const height = Math.max(1, size.height);
  const whole = { x: 0, y: 0, width, height };
  if (!focus) return whole;
  const target: Rect = "width" in focus ? focus : { x: focus.x, y: focus.y, width: 0, height: 0 };
  const factor = clampTo(options.scale ?? 2, 1, 6);
  if (width < (options.minWidth ?? 1100) || factor <= 1) return whole;
  const padding = clampTo(options.padding ?? 0.12, 0, 0.4);
  let viewWidth = width / factor;
  let viewHeight = height / factor;
  const neededWidth = target.width / (1 - 2 * padding);
  const neededHeight = target.height / (1 - 2 * padding);
  const grow = Math.max(neededWidth / viewWidth, neededHeight / viewHeight);
  if (grow > 1) {
    viewWidth *= grow;
    viewHeight *= grow;
  }
  if (viewWidth >= width || viewHeight >= height) return whole;
  const centreX = target.x + target.width / 2;
  const centreY = target.y + target.height / 2;
  const x = clampTo(centreX - viewWidth / 2, 0, width - viewWidth);
  const y = clampTo(centreY - viewHeight / 2, 0, height - viewHeight);
  return { x: Math.round(x), y: Math.round(y), width: Math.round(viewWidth), height: Math.round(viewHeight) };
}

export function imageView(image: ImageRef, target?: Rect): Rect {
  if (image.viewMode === "custom" && image.view) return image.view;
  if (image.viewMode === "full") return { x: 0, y: 0, width: image.width, height: image.height };
  return autoImageView(image, target ?? image.click);
}

export function imageHighlight(image: ImageRef, settings?: Pick<SopSettings, "highlight">): Highlight {
  return image.highlight ?? settings?.highlight ?? { style: "ring", color: DEFAULT_HIGHLIGHT_COLOR };
}

export interface HighlightRing {
  shape: "rect" | "ellipse";
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  radius: number;
  stroke: number;
}

export function highlightRing(image: ImageRef, view: Rect, target?: Rect): HighlightRing | undefined {
  const stroke = Math.max(2, Math.round(view.width / 320));
  if (target && target.width > 0 && target.height > 0 && target.width < view.width * 0.8) {
    const padding = Math.max(6, stroke * 3);
    const shape = target.width > target.height * 4 ? "rect" : "ellipse";
    const pad = shape === "rect" ? padding * 0.75 : padding;
    return {
      shape,
      cx: target.x + target.width / 2,
      cy: target.y + target.height / 2,
      rx: target.width / 2 + pad,
      ry: target.height / 2 + pad,
      radius: Math.min(target.height / 2 + padding, Math.max(6, stroke * 4)),
      stroke,
    };
  }
  if (image.click) {
    const size = Math.max(14, Math.round(view.width / 40));
    return { shape: "ellipse", cx: image.click.x, cy: image.click.y, rx: size, ry: size, radius: size, stroke };
  }
  return undefined;
}

// The parts of a screenshot annotation document that coordinates depend on.
export interface EditGeometry {
  width: number;
  height: number;
  crop?: Rect | null;
  resize?: { width: number; height: number } | null;
  background?: unknown;
}

function scales(document: EditGeometry): { crop: Rect; sx: number; sy: number; output: { width: number; height: number } } {
  const crop = document.crop ?? { x: 0, y: 0, width: document.width, height: document.height };
  const output = document.resize ?? { width: crop.width, height: crop.height };
  return { crop, sx: output.width / crop.width, sy: output.height / crop.height, output };
}

// An unedited point in the edited image; none outside it or when the image sits on a background.
export function editedPoint(document: EditGeometry | undefined, point: Point): Point | undefined {
  if (!document) return point;
  if (document.background) return undefined;
  const { crop, sx, sy, output } = scales(document);
  const x = (point.x - crop.x) * sx;
  const y = (point.y - crop.y) * sy;
  return x >= 0 && x <= output.width && y >= 0 && y <= output.height ? { x, y } : undefined;
}

// An edited point in the unedited image.
export function sourcePoint(document: EditGeometry | undefined, point: Point): Point | undefined {
  if (!document) return point;
  if (document.background) return undefined;
  const { crop, sx, sy } = scales(document);
  return { x: point.x / sx + crop.x, y: point.y / sy + crop.y };
}

export function carryPoint(from: EditGeometry | undefined, to: EditGeometry | undefined, point: Point): Point | undefined {
  const source = sourcePoint(from, point);
  return source ? editedPoint(to, source) : undefined;
}

export function carryRect(from: EditGeometry | undefined, to: EditGeometry | undefined, rect: Rect): Rect | undefined {
  const topLeft = carryPoint(from, to, { x: rect.x, y: rect.y });
  const bottomRight = carryPoint(from, to, { x: rect.x + rect.width, y: rect.y + rect.height });
  if (!topLeft || !bottomRight) return undefined;
  return { x: topLeft.x, y: topLeft.y, width: bottomRight.x - topLeft.x, height: bottomRight.y - topLeft.y };
}

// Making edited images and bringing pictures into a guide.

export interface StoredImage {
  id: string;
  address: string;
}

/** Stores a PNG and answers its image id; an edit is told the id of the unedited image it was made from. */
export type StoreImage = (png: Blob, uneditedId?: string) => Promise<StoredImage>;

export interface RenderOptions {
  renderer?: Renderer;
  fetchBytes?(address: string): Promise<ArrayBuffer>;
}

export interface ImageEdit {
  image: ImageRef;
  /** The step target's rectangle in the new image; none when it could not be carried. */
  target?: Rect;
  address: string;
}

async function fetchBytes(address: string): Promise<ArrayBuffer> {
  const reply = await fetch(address);
  if (!reply.ok) throw new Error("The original image is not available.");
  return reply.arrayBuffer();
}

function editOf(image: ImageRef): AnnotationDocument | undefined {
  return image.sourceAssetId && image.annotations ? (normalizeAnnotationDocument(image.annotations) ?? undefined) : undefined;
}

const hasArea = (rect: Rect | undefined): rect is Rect => !!rect && rect.width > 0 && rect.height > 0;

export async function applyImageEdit(
  image: ImageRef,
  document: AnnotationDocument,
  rendered: RenderedImage | undefined,
  addressOf: (imageId: string) => string | undefined,
  store: StoreImage,
  target?: Rect,
  options: RenderOptions = {},
): Promise<ImageEdit> {
  const unedited = image.sourceAssetId ?? image.assetId;
  let output = rendered;
  if (!output) {
    const address = addressOf(unedited);
    if (!address) throw new Error("The original image is not available.");
    const bytes = await (options.fetchBytes ?? fetchBytes)(address);
    output = await renderAnnotatedImage(bytes, document, options.renderer);
  }
  const stored = await store(output.png, unedited);
  const previous = editOf(image);
  const next: ImageRef = {
    ...image,
    assetId: stored.id,
    sourceAssetId: unedited,
    width: output.width,
    height: output.height,
    annotations: document as unknown as Record<string, unknown>,
  };
  const click = image.click && carryPoint(previous, document, image.click);
  if (click) next.click = click;
  else delete next.click;
  if (image.view) {
    const view = carryRect(previous, document, image.view);
    if (view && view.width > 1 && view.height > 1) next.view = view;
    else {
      delete next.view;
      if (next.viewMode === "custom") next.viewMode = "auto";
    }
  }
  const suggestions = (image.suggestedRedactions ?? []).flatMap((suggestion) => {
    const rect = carryRect(previous, document, suggestion.rect);
    return hasArea(rect) ? [{ ...suggestion, rect }] : [];
  });
  if (suggestions.length > 0) next.suggestedRedactions = suggestions;
  else delete next.suggestedRedactions;
  const carried = target && carryRect(previous, document, target);
  return { image: next, ...(carried ? { target: carried } : {}), address: stored.address };
}

/** The image's annotation document with redaction boxes over rectangles given in the shown image. */
export function addRedactionBoxes(image: ImageRef, rects: readonly Rect[], mode: RedactMode = "pixelate"): AnnotationDocument {
  let document = editOf(image) ?? newAnnotationDocument(image);
  const strength = defaultRedactionStrength(document, mode);
  for (const rect of rects) {
    const from = sourcePoint(document, { x: rect.x, y: rect.y });
    const to = sourcePoint(document, { x: rect.x + rect.width, y: rect.y + rect.height });
    if (!from || !to) continue;
    const left = Math.max(0, Math.min(from.x, to.x));
    const top = Math.max(0, Math.min(from.y, to.y));
    const right = Math.min(document.width, Math.max(from.x, to.x));
    const bottom = Math.min(document.height, Math.max(from.y, to.y));
    if (right - left < 1 || bottom - top < 1) continue;
    const box = { x: left, y: top, width: right - left, height: bottom - top };
    document = addAnnotationEntry(document, { id: newAnnotationId(), kind: "redact", rect: box, mode, strength });
  }
  return document;
}

/** Annotation entries for the marks of a frame W by H: redactions first, then the rest in mark order. */
export function marksToAnnotations(marks: readonly FrameMark[], width: number, height: number): Annotation[] {
  const base = Math.max(1, Math.min(width, height));
  const stroke = Math.max(3, Math.round(base / 220));
  const redactions: Annotation[] = [];
  const others: Annotation[] = [];
  for (const mark of marks) {
    const x = clampTo(mark.x * width, 0, width - 1);
    const y = clampTo(mark.y * height, 0, height - 1);
    const box = {
      x,
      y,
      width: Math.max(1, Math.min(width - x, (mark.width ?? 0) * width)),
      height: Math.max(1, Math.min(height - y, (mark.height ?? 0) * height)),
    };
    const color = mark.color ?? DEFAULT_HIGHLIGHT_COLOR;
    const id = newAnnotationId();
    const at = { x: mark.x * width, y: mark.y * height };
    switch (mark.kind) {
      case "rect":
      case "ellipse":
        others.push({ id, kind: mark.kind, rect: box, color, stroke, fill: false });
        break;
      case "redact":
        redactions.push({ id, kind: "redact", rect: box, mode: "pixelate", strength: Math.max(8, Math.round(Math.min(box.width, box.height) / 3)) });
        break;
      case "spotlight":
        others.push({ id, kind: "spotlight", rect: box, shape: "rect" });
        break;
      case "arrow":
        others.push({ id, kind: "arrow", from: at, to: { x: (mark.x2 ?? mark.x) * width, y: (mark.y2 ?? mark.y) * height }, color, stroke });
        break;
      case "text":
        others.push({ id, kind: "text", at, text: mark.text ?? "", color: mark.color ?? "#ffffff", size: Math.max(16, Math.round(base / 28)), pill: true });
        break;
      case "badge":
        others.push({ id, kind: "step", at, color, size: Math.max(24, Math.round(base / 22)) });
        break;
    }
  }
  return [...redactions, ...others];
}

export interface RenderedFrame {
  png: Blob;
  width: number;
  height: number;
}

/** Recognises the text lines of an image, with their rectangles in image pixels. */
export type RecogniseText = (png: Blob) => Promise<RecognisedLine[]>;

export async function frameToImage(
  frame: RenderedFrame,
  store: StoreImage,
  click?: Point,
  recognise?: RecogniseText,
  marks?: readonly FrameMark[],
  options: RenderOptions = {},
): Promise<{ image: ImageRef; addresses: string[] }> {
  const stored = await store(frame.png);
  let image: ImageRef = { assetId: stored.id, width: frame.width, height: frame.height, viewMode: click ? "auto" : "full" };
  if (click) image.click = { x: Math.round(click.x * frame.width), y: Math.round(click.y * frame.height) };
  if (recognise) {
    try {
      const found = suggestRedactions(await recognise(frame.png), { idPrefix: `frame-${stored.id.slice(-6)}` });
      // Held to the image as the document format holds them, so that an edit can carry them.
      const suggestions = found.flatMap((suggestion) => {
        const rect = rectInImage(suggestion.rect, frame.width, frame.height);
        return rect ? [{ ...suggestion, rect }] : [];
      });
      if (suggestions.length > 0) image.suggestedRedactions = suggestions;
    } catch {
      // A frame without recognised text simply has no suggestions.
    }
  }
  const addresses = [stored.address];
  if (marks && marks.length > 0) {
    let document = newAnnotationDocument(frame);
    for (const entry of marksToAnnotations(marks, frame.width, frame.height)) document = addAnnotationEntry(document, entry);
    const rendered = await renderAnnotatedImage(frame.png, document, options.renderer);
    const edit = await applyImageEdit(image, document, rendered, () => stored.address, store);
    image = edit.image;
    addresses.push(edit.address);
  }
  return { image, addresses };
}

export const IMAGE_FILE_TYPES = ["image/png", "image/jpeg", "image/webp"];
export const MAX_IMAGE_FILE_BYTES = 26_214_400;

/** A picture the user adds by hand, stored as it is. */
export async function addImageFile(
  file: Blob,
  store: StoreImage,
  viewMode: ImageRef["viewMode"],
  renderer: Renderer = pageRenderer,
): Promise<ImageRef> {
  const type = file.type.split(";")[0].trim().toLowerCase();
  if (!IMAGE_FILE_TYPES.includes(type)) throw new Error("Choose a PNG, JPEG, or WebP image.");
  if (file.size > MAX_IMAGE_FILE_BYTES) throw new Error("Images can be up to 25 MB.");
  let size: { width: number; height: number };
  try {
    size = await renderer.decode(await file.arrayBuffer());
  } catch {
    throw new Error(imageOpenFailure);
  }
  const stored = await store(file);
  return { assetId: stored.id, width: size.width, height: size.height, viewMode };
}
