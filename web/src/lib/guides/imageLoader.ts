// The guide screens' export image loader: an image is kept as it is when it is a PNG, JPEG, WebP or
// GIF of readable size, at most 2,400 pixels wide, with no ring to draw and no smaller view; any
// other image is re-drawn (cropped to its view, scaled down to 2,400 pixels, the highlight drawn
// around its ring) and encoded as a PNG that counts as rendered for the export.
import type { Rect } from "./document";
import type { ExportLoadedImage } from "./exports";
import type { PlannedImage } from "./exportPlan";
import { highlightRing, type HighlightRing } from "./framing";

export const maxExportWidth = 2_400;
const fallbackColor = "#ff2d55";

export interface ImageInfo {
  mimeType: string;
  width: number;
  height: number;
}

const u16be = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u16le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
const ascii = (b: Uint8Array, at: number, length: number) => String.fromCharCode(...b.subarray(at, at + length));

/** The kind and size the image's own header gives; nothing when it is none of the four or unreadable. */
export function readImageInfo(bytes: Uint8Array): ImageInfo | undefined {
  if (bytes.length >= 24 && bytes[0] === 0x89 && ascii(bytes, 1, 3) === "PNG" && ascii(bytes, 12, 4) === "IHDR")
    return sized("image/png", u32be(bytes, 16), u32be(bytes, 20));
  if (bytes.length >= 10 && ascii(bytes, 0, 3) === "GIF") return sized("image/gif", u16le(bytes, 6), u16le(bytes, 8));
  if (bytes.length >= 30 && ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") {
    const chunk = ascii(bytes, 12, 4);
    if (chunk === "VP8 ") return sized("image/webp", u16le(bytes, 26) & 0x3fff, u16le(bytes, 28) & 0x3fff);
    if (chunk === "VP8L") {
      const bits = bytes[21] | (bytes[22] << 8) | (bytes[23] << 16) | (bytes[24] << 24);
      return sized("image/webp", (bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1);
    }
    if (chunk === "VP8X")
      return sized("image/webp", 1 + (bytes[24] | (bytes[25] << 8) | (bytes[26] << 16)), 1 + (bytes[27] | (bytes[28] << 8) | (bytes[29] << 16)));
    return undefined;
  }
  if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    let at = 2;
    while (at + 9 < bytes.length) {
      if (bytes[at] !== 0xff) return undefined;
      const marker = bytes[at + 1];
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return sized("image/jpeg", u16be(bytes, at + 7), u16be(bytes, at + 5));
      at += 2 + u16be(bytes, at + 2);
    }
  }
  return undefined;
}

function sized(mimeType: string, width: number, height: number): ImageInfo | undefined {
  return width > 0 && height > 0 ? { mimeType, width, height } : undefined;
}

function viewOf(entry: PlannedImage, info: ImageInfo): Rect {
  return entry.view ?? { x: 0, y: 0, width: info.width, height: info.height };
}

function smallerThan(view: Rect, info: ImageInfo): boolean {
  return view.x > 0 || view.y > 0 || view.width < info.width || view.height < info.height;
}

/** The ring to draw in the entry's image, in its own pixels. */
export function entryRing(entry: PlannedImage, info: ImageInfo): HighlightRing | undefined {
  if (!entry.highlight || !entry.image) return undefined;
  return highlightRing(entry.image, viewOf(entry, info), entry.target);
}

/** True when the image cannot go into the export as it is. */
export function needsRedraw(entry: PlannedImage, info: ImageInfo | undefined): boolean {
  if (!info) return true;
  if (info.width > maxExportWidth) return true;
  if (entryRing(entry, info)) return true;
  return entry.view !== undefined && smallerThan(entry.view, info);
}

/** The size of the re-drawn image: the view, scaled down (never up) to 2,400 pixels wide. */
export function redrawSize(view: Rect): { width: number; height: number; scale: number } {
  const scale = Math.min(1, maxExportWidth / view.width);
  return { width: Math.max(1, Math.round(view.width * scale)), height: Math.max(1, Math.round(view.height * scale)), scale };
}

export interface Redrawer {
  /** Crops `view` out of the image, scales it by `scale`, lets `paint` draw on top, and encodes a PNG. */
  (bytes: Uint8Array, mimeType: string, view: Rect, size: { width: number; height: number; scale: number }, paint: (context: CanvasRenderingContext2D) => void): Promise<Uint8Array>;
}

function ringPath(context: CanvasRenderingContext2D, ring: HighlightRing): void {
  context.beginPath();
  if (ring.shape === "ellipse") {
    context.ellipse(ring.cx, ring.cy, ring.rx, ring.ry, 0, 0, Math.PI * 2);
    return;
  }
  const x = ring.cx - ring.rx;
  const y = ring.cy - ring.ry;
  const width = ring.rx * 2;
  const height = ring.ry * 2;
  const radius = Math.min(ring.radius, width / 2, height / 2);
  context.roundRect(x, y, width, height, radius);
}

function hexColor(color: string): string {
  return /^#[0-9a-f]{6}$/i.test(color) ? color : fallbackColor;
}

/** Draws the highlight's style around the ring, in image coordinates already set on the context. */
export function drawHighlight(context: CanvasRenderingContext2D, style: "ring" | "spotlight" | "arrow", color: string, ring: HighlightRing, size: { width: number; height: number }): void {
  const hex = hexColor(color);
  context.lineCap = "round";
  context.lineJoin = "round";
  if (style === "spotlight") {
    context.save();
    context.beginPath();
    context.rect(0, 0, size.width, size.height);
    ringPath(context, ring);
    context.fillStyle = "rgba(15, 23, 42, 0.5)";
    context.fill("evenodd");
    context.restore();
    ringPath(context, ring);
    context.strokeStyle = "rgba(255, 255, 255, 0.9)";
    context.lineWidth = ring.stroke * 0.6;
    context.stroke();
    return;
  }
  if (style === "ring") {
    ringPath(context, ring);
    context.globalAlpha = 0.12;
    context.fillStyle = hex;
    context.fill();
    context.globalAlpha = 1;
    context.strokeStyle = "rgba(255, 255, 255, 0.85)";
    context.lineWidth = ring.stroke * 2.2;
    context.stroke();
    context.strokeStyle = hex;
    context.lineWidth = ring.stroke;
    context.stroke();
    return;
  }
  // The arrow comes in from the upper left and ends at the ring's edge.
  const length = Math.max(ring.rx, ring.ry) * 1.6 + ring.stroke * 8;
  const tipX = ring.cx - ring.rx * Math.SQRT1_2;
  const tipY = ring.cy - ring.ry * Math.SQRT1_2;
  const tailX = tipX - length * Math.SQRT1_2;
  const tailY = tipY - length * Math.SQRT1_2;
  const head = ring.stroke * 5;
  const headPath = () => {
    context.beginPath();
    context.moveTo(tipX, tipY);
    context.lineTo(tipX - head, tipY - head * 0.35);
    context.lineTo(tipX - head * 0.35, tipY - head);
    context.closePath();
  };
  const line = () => {
    context.beginPath();
    context.moveTo(tailX, tailY);
    context.lineTo(tipX, tipY);
  };
  line();
  context.strokeStyle = "#ffffff";
  context.lineWidth = ring.stroke * 3.2;
  context.stroke();
  headPath();
  context.fillStyle = "#ffffff";
  context.fill();
  context.lineWidth = ring.stroke * 1.6;
  context.stroke();
  line();
  context.strokeStyle = hex;
  context.lineWidth = ring.stroke * 1.6;
  context.stroke();
  headPath();
  context.fillStyle = hex;
  context.fill();
}

/** The page's canvas re-drawer. */
export const canvasRedrawer: Redrawer = async (bytes, mimeType, view, size, paint) => {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mimeType }));
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("The image could not be drawn.");
  context.scale(size.scale, size.scale);
  context.drawImage(bitmap, view.x, view.y, view.width, view.height, 0, 0, view.width, view.height);
  context.translate(-view.x, -view.y);
  paint(context);
  bitmap.close?.();
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("The image could not be encoded.");
  return new Uint8Array(await blob.arrayBuffer());
};

/** A loader for exportSop: fetches each planned image's bytes and keeps or re-draws it. */
export function guideImageLoader(
  fetchBytes: (entry: PlannedImage) => Promise<Uint8Array | undefined>,
  redraw: Redrawer = canvasRedrawer,
): (entry: PlannedImage) => Promise<ExportLoadedImage | undefined> {
  return async (entry) => {
    let bytes: Uint8Array | undefined;
    try {
      bytes = await fetchBytes(entry);
    } catch {
      return undefined;
    }
    if (!bytes || bytes.length === 0) return undefined;
    const info = readImageInfo(bytes);
    if (info && !needsRedraw(entry, info)) return { bytes, mimeType: info.mimeType, width: info.width, height: info.height };
    // An image whose size the header does not give is drawn whole at the size it decodes to.
    const known = info ?? { mimeType: "application/octet-stream", width: entry.image?.width ?? 0, height: entry.image?.height ?? 0 };
    if (known.width <= 0 || known.height <= 0) return undefined;
    const view = viewOf(entry, known);
    const size = redrawSize(view);
    const ring = entryRing(entry, known);
    try {
      const png = await redraw(bytes, known.mimeType, view, size, (context) => {
        if (ring && entry.highlight) drawHighlight(context, entry.highlight.style, entry.highlight.color, ring, known);
      });
      return { bytes: png, mimeType: "image/png", width: size.width, height: size.height, rendered: true };
    } catch {
      return undefined;
    }
  };
}
