// Draws a screenshot and its annotation document into one flat image.
import {
  cropRect,
  outputSize,
  stepNumbers,
  type Annotation,
  type AnnotationDocument,
  type Backdrop,
  type Point,
  type Rect,
} from "./document";
import { analyzePixels, balanceMargins, frameLayout, wallpapers, type FrameLayout, type ImageAnalysis } from "./frame";
import { blur, pixelate } from "./redact";

export type Surface = HTMLCanvasElement | OffscreenCanvas;
export type MakeSurface = (width: number, height: number) => Surface;
type Context = CanvasRenderingContext2D;

export const pageSurface: MakeSurface = (width, height) => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

export function context2d(surface: Surface): Context {
  const ctx = surface.getContext("2d") as Context | null;
  if (!ctx) throw new Error("The screenshot could not be encoded");
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  return ctx;
}

export const textFamily = "-apple-system, BlinkMacSystemFont, 'SF Pro Text', 'Segoe UI', Inter, Helvetica, Arial, sans-serif";

function channels(color: string): [number, number, number] {
  let digits = color.replace(/^#/, "");
  if (digits.length <= 4) digits = [...digits.slice(0, 3)].map((d) => d + d).join("");
  const value = (i: number) => parseInt(digits.slice(i, i + 2), 16) || 0;
  return [value(0), value(2), value(4)];
}

/** Dark text on light colours, white text on dark ones. */
export function contrastColor(color: string): string {
  const linear = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const [r, g, b] = channels(color).map(linear);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.45 ? "#111111" : "#ffffff";
}

function shadow(ctx: Context, k: number, s: number): void {
  ctx.shadowColor = "rgba(0, 0, 0, 0.28)";
  ctx.shadowBlur = Math.max(1, 0.6 * k) * s;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = Math.max(0.5, 0.15 * k) * s;
}

function smoothPath(ctx: Context, points: readonly Point[]): void {
  ctx.beginPath();
  ctx.moveTo(points[0].x, points[0].y);
  for (let i = 1; i < points.length - 1; i++) {
    const next = points[i + 1];
    ctx.quadraticCurveTo(points[i].x, points[i].y, (points[i].x + next.x) / 2, (points[i].y + next.y) / 2);
  }
  const last = points[points.length - 1];
  ctx.lineTo(last.x, last.y);
}

function roundedRect(ctx: Context, rect: Rect, radius: number): void {
  ctx.beginPath();
  ctx.roundRect(rect.x, rect.y, rect.width, rect.height, radius);
}

function snapped(rect: Rect, s: number, width: number, height: number): Rect | null {
  const left = Math.max(0, Math.floor(rect.x * s));
  const top = Math.max(0, Math.floor(rect.y * s));
  const right = Math.min(width, Math.ceil((rect.x + rect.width) * s));
  const bottom = Math.min(height, Math.ceil((rect.y + rect.height) * s));
  return right > left && bottom > top ? { x: left, y: top, width: right - left, height: bottom - top } : null;
}

/** The outline of an arrow from `from` to `to`, tail to tip and back. */
export function arrowOutline(from: Point, to: Point, stroke: number): Point[] {
  const length = Math.hypot(to.x - from.x, to.y - from.y);
  if (length === 0) return [];
  const d = { x: (to.x - from.x) / length, y: (to.y - from.y) / length };
  const m = { x: -d.y, y: d.x };
  const head = Math.min(0.6 * length, Math.max(10, 4.2 * stroke));
  const headHalf = Math.max(8, 3.4 * stroke) / 2;
  const tailHalf = Math.max(0.5, 0.25 * stroke);
  const neckHalf = stroke / 2 + 0.5;
  const along = (back: number, side: number): Point => ({
    x: to.x - d.x * back + m.x * side,
    y: to.y - d.y * back + m.y * side,
  });
  const tail = (side: number): Point => ({ x: from.x + m.x * side, y: from.y + m.y * side });
  return [
    tail(tailHalf),
    along(0.82 * head, neckHalf),
    along(head, headHalf),
    { x: to.x, y: to.y },
    along(head, -headHalf),
    along(0.82 * head, -neckHalf),
    tail(-tailHalf),
  ];
}

function drawText(ctx: Context, a: Extract<Annotation, { kind: "text" }>, s: number): void {
  const { size } = a;
  const lines = a.text.split(/\r?\n/);
  const lineHeight = 1.25 * size;
  ctx.font = `600 ${size}px ${textFamily}`;
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  const contrast = contrastColor(a.color);
  if (!a.pill) {
    const top = (k: number) => a.at.y + k * lineHeight + 0.125 * size;
    ctx.lineWidth = Math.max(1, 0.12 * size);
    ctx.lineJoin = "round";
    ctx.strokeStyle = contrast === "#ffffff" ? "rgba(255,255,255,0.9)" : "rgba(0,0,0,0.55)";
    lines.forEach((line, k) => ctx.strokeText(line, a.at.x, top(k)));
    ctx.fillStyle = a.color;
    lines.forEach((line, k) => ctx.fillText(line, a.at.x, top(k)));
    return;
  }
  const padX = 0.45 * size;
  const padY = 0.22 * size;
  const textWidth = Math.max(...lines.map((line) => ctx.measureText(line).width));
  const pill = { x: a.at.x, y: a.at.y, width: textWidth + 2 * padX, height: lines.length * lineHeight + 2 * padY };
  ctx.save();
  shadow(ctx, 0.2 * size, s);
  ctx.fillStyle = a.color;
  roundedRect(ctx, pill, Math.min(0.45 * size, pill.height / 2));
  ctx.fill();
  ctx.restore();
  ctx.fillStyle = contrast;
  lines.forEach((line, k) => ctx.fillText(line, a.at.x + padX, a.at.y + padY + k * lineHeight + 0.125 * size));
}

function drawStep(ctx: Context, a: Extract<Annotation, { kind: "step" }>, n: number, s: number): void {
  ctx.save();
  shadow(ctx, 0.12 * a.size, s);
  ctx.fillStyle = a.color;
  ctx.beginPath();
  ctx.arc(a.at.x, a.at.y, a.size / 2, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = Math.max(1.5, 0.07 * a.size);
  ctx.stroke();
  const digits = String(n).length;
  const fontSize = (digits === 1 ? 0.58 : digits === 2 ? 0.5 : 0.42) * a.size;
  ctx.font = `700 ${fontSize}px ${textFamily}`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = contrastColor(a.color);
  ctx.fillText(String(n), a.at.x, a.at.y + 0.04 * fontSize);
}

function drawAnnotation(ctx: Context, a: Annotation, s: number, step: number): void {
  ctx.save();
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  switch (a.kind) {
    case "arrow": {
      const outline = arrowOutline(a.from, a.to, a.stroke);
      if (outline.length === 0) break;
      shadow(ctx, a.stroke, s);
      ctx.beginPath();
      outline.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
      ctx.closePath();
      ctx.fillStyle = a.color;
      ctx.strokeStyle = a.color;
      ctx.lineWidth = Math.max(1, 0.35 * a.stroke);
      ctx.fill();
      ctx.stroke();
      break;
    }
    case "line":
    case "strike":
      if (a.kind === "line") shadow(ctx, a.stroke, s);
      else ctx.lineCap = "butt";
      ctx.beginPath();
      ctx.moveTo(a.from.x, a.from.y);
      ctx.lineTo(a.to.x, a.to.y);
      ctx.strokeStyle = a.color;
      ctx.lineWidth = a.stroke;
      ctx.stroke();
      break;
    case "rect":
    case "ellipse": {
      shadow(ctx, a.stroke, s);
      const { x, y, width, height } = a.rect;
      if (a.kind === "rect") roundedRect(ctx, a.rect, Math.min(1.2 * a.stroke, width / 2, height / 2));
      else {
        ctx.beginPath();
        ctx.ellipse(x + width / 2, y + height / 2, Math.max(0.5, width / 2), Math.max(0.5, height / 2), 0, 0, Math.PI * 2);
      }
      ctx.fillStyle = a.color;
      ctx.strokeStyle = a.color;
      ctx.lineWidth = a.stroke;
      if (a.fill) ctx.fill();
      else ctx.stroke();
      break;
    }
    case "pen":
      shadow(ctx, a.stroke, s);
      ctx.strokeStyle = a.color;
      ctx.fillStyle = a.color;
      ctx.lineWidth = a.stroke;
      if (a.points.length === 1) {
        ctx.beginPath();
        ctx.arc(a.points[0].x, a.points[0].y, a.stroke / 2, 0, Math.PI * 2);
        ctx.fill();
      } else {
        smoothPath(ctx, a.points);
        ctx.stroke();
      }
      break;
    case "text":
      drawText(ctx, a, s);
      break;
    case "step":
      drawStep(ctx, a, step, s);
      break;
    default:
      break;
  }
  ctx.restore();
}

function spotlightLayer(ctx: Context, document: AnnotationDocument, s: number, make: MakeSurface): void {
  const spots = document.annotations.filter((a) => a.kind === "spotlight");
  if (spots.length === 0 || document.spotlightDim <= 0) return;
  const { width, height } = ctx.canvas;
  const layer = make(width, height);
  const lctx = context2d(layer);
  lctx.fillStyle = `rgba(0, 0, 0, ${Math.min(0.95, document.spotlightDim)})`;
  lctx.fillRect(0, 0, width, height);
  lctx.globalCompositeOperation = "destination-out";
  lctx.fillStyle = "#000000";
  lctx.setTransform(s, 0, 0, s, 0, 0);
  for (const spot of spots) {
    const { x, y, width: w, height: h } = spot.rect;
    if (spot.shape === "ellipse") {
      lctx.beginPath();
      lctx.ellipse(x + w / 2, y + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
    } else roundedRect(lctx, spot.rect, Math.min(12, w / 2, h / 2));
    lctx.fill();
  }
  ctx.drawImage(layer, 0, 0);
}

/** The whole image with every annotation drawn on it, at scale s. */
export function drawAnnotatedImage(
  image: CanvasImageSource,
  document: AnnotationDocument,
  s: number,
  make: MakeSurface = pageSurface,
): Surface {
  const width = Math.max(1, Math.round(document.width * s));
  const height = Math.max(1, Math.round(document.height * s));
  const surface = make(width, height);
  const ctx = context2d(surface);
  ctx.drawImage(image, 0, 0, width, height);
  for (const a of document.annotations) {
    if (a.kind !== "redact") continue;
    const region = snapped(a.rect, s, width, height);
    if (!region) continue;
    const pixels = ctx.getImageData(region.x, region.y, region.width, region.height);
    const strength = Math.max(2, a.strength * s);
    if (a.mode === "blur") blur(pixels, strength);
    else pixelate(pixels, strength);
    ctx.putImageData(pixels, region.x, region.y);
  }
  ctx.save();
  ctx.setTransform(s, 0, 0, s, 0, 0);
  for (const a of document.annotations) {
    if (a.kind !== "highlight") continue;
    ctx.save();
    ctx.globalAlpha = 0.55;
    ctx.globalCompositeOperation = "multiply";
    ctx.lineCap = "butt";
    ctx.lineJoin = "round";
    ctx.lineWidth = a.stroke;
    ctx.strokeStyle = a.color;
    smoothPath(ctx, a.points);
    ctx.stroke();
    ctx.restore();
  }
  ctx.restore();
  spotlightLayer(ctx, document, s, make);
  const steps = stepNumbers(document.annotations);
  ctx.save();
  ctx.setTransform(s, 0, 0, s, 0, 0);
  for (const a of document.annotations) {
    if (a.kind === "redact" || a.kind === "highlight" || a.kind === "spotlight") continue;
    drawAnnotation(ctx, a, s, steps.get(a) ?? 0);
  }
  ctx.restore();
  return surface;
}

function cover(ctx: Context, source: CanvasImageSource, sw: number, sh: number, W: number, H: number, extra = 1): void {
  const k = Math.max(W / sw, H / sh) * extra;
  const w = sw * k;
  const h = sh * k;
  ctx.drawImage(source, (W - w) / 2, (H - h) / 2, w, h);
}

function reduced(source: Surface, make: MakeSurface): Surface {
  let current = source;
  for (const side of [64, 16]) {
    const longer = Math.max(current.width, current.height);
    if (side >= longer) continue;
    const k = side / longer;
    const next = make(Math.max(1, Math.round(current.width * k)), Math.max(1, Math.round(current.height * k)));
    context2d(next).drawImage(current, 0, 0, next.width, next.height);
    current = next;
  }
  return current;
}

export interface BackdropImages {
  get(imageId: string): { image: CanvasImageSource; width: number; height: number } | undefined;
}

function drawBackdrop(
  ctx: Context,
  backdrop: Backdrop,
  W: number,
  H: number,
  annotated: Surface,
  make: MakeSurface,
  images?: BackdropImages,
): void {
  switch (backdrop.kind) {
    case "color":
      ctx.fillStyle = backdrop.color;
      ctx.fillRect(0, 0, W, H);
      return;
    case "gradient": {
      const g = (backdrop.angle * Math.PI) / 180;
      const dx = Math.sin(g);
      const dy = -Math.cos(g);
      const half = (Math.abs(W * dx) + Math.abs(H * dy)) / 2;
      const gradient = ctx.createLinearGradient(W / 2 - dx * half, H / 2 - dy * half, W / 2 + dx * half, H / 2 + dy * half);
      backdrop.colors.forEach((color, i) => gradient.addColorStop(i / (backdrop.colors.length - 1), color));
      ctx.fillStyle = gradient;
      ctx.fillRect(0, 0, W, H);
      return;
    }
    case "wallpaper": {
      const preset = wallpapers[backdrop.id];
      ctx.fillStyle = preset.base;
      ctx.fillRect(0, 0, W, H);
      for (const [x, y, r, color] of preset.blobs) {
        const gradient = ctx.createRadialGradient(x * W, y * H, 0, x * W, y * H, r * Math.max(W, H));
        gradient.addColorStop(0, color);
        gradient.addColorStop(1, `${color}00`);
        ctx.fillStyle = gradient;
        ctx.fillRect(0, 0, W, H);
      }
      return;
    }
    case "blurred": {
      const small = reduced(annotated, make);
      cover(ctx, small, small.width, small.height, W, H, 1.15);
      if (backdrop.tint !== "none") {
        ctx.fillStyle = backdrop.tint === "dark" ? "rgba(0, 0, 0, 0.35)" : "rgba(255, 255, 255, 0.45)";
        ctx.fillRect(0, 0, W, H);
      }
      return;
    }
    case "image": {
      ctx.fillStyle = backdrop.color;
      ctx.fillRect(0, 0, W, H);
      const loaded = images?.get(backdrop.imageId);
      if (loaded) cover(ctx, loaded.image, loaded.width, loaded.height, W, H);
      return;
    }
  }
}

export interface FlattenOptions {
  /** 1 for files; the preview draws smaller. */
  scale?: number;
  format?: ExportFormat;
  analysis?: ImageAnalysis | null;
  images?: BackdropImages;
  make?: MakeSurface;
}

export function documentFrame(document: AnnotationDocument, analysis: ImageAnalysis | null = null): FrameLayout {
  const output = outputSize(document);
  const balance = analysis ? balanceMargins(analysis, cropRect(document), output) : null;
  return frameLayout(output, document.background, balance, analysis?.edgeColor ?? null);
}

/** The flat image: the annotated, cropped and resized screenshot inside its frame, at scale r. */
export function flatten(image: CanvasImageSource, document: AnnotationDocument, options: FlattenOptions = {}): Surface {
  const r = options.scale ?? 1;
  const make = options.make ?? pageSurface;
  const crop = cropRect(document);
  const output = outputSize(document);
  const s = Math.min(1, Math.max(r, (output.width / crop.width) * r));
  const annotated = drawAnnotatedImage(image, document, s, make);
  const layout = documentFrame(document, options.analysis ?? null);
  const surface = make(Math.max(1, Math.round(layout.width * r)), Math.max(1, Math.round(layout.height * r)));
  const ctx = context2d(surface);
  if (options.format === "jpeg") {
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, surface.width, surface.height);
  }
  const from = [crop.x * s, crop.y * s, crop.width * s, crop.height * s] as const;
  const background = document.background;
  if (!background) {
    ctx.drawImage(annotated, ...from, 0, 0, surface.width, surface.height);
    return surface;
  }
  ctx.scale(r, r);
  drawBackdrop(ctx, background.backdrop, layout.width, layout.height, annotated, make, options.images);
  if (layout.shadow) {
    const shift = layout.width + layout.card.width + 100;
    ctx.save();
    ctx.shadowColor = `rgba(0, 0, 0, ${layout.shadow.alpha})`;
    ctx.shadowBlur = layout.shadow.blur * r;
    ctx.shadowOffsetX = shift * r;
    ctx.shadowOffsetY = layout.shadow.offsetY * r;
    ctx.fillStyle = "#000000";
    roundedRect(ctx, { ...layout.card, x: layout.card.x - shift }, layout.radius);
    ctx.fill();
    ctx.restore();
  }
  ctx.save();
  roundedRect(ctx, layout.card, layout.radius);
  ctx.clip();
  if (layout.insetColor) {
    ctx.fillStyle = layout.insetColor;
    ctx.fillRect(layout.card.x, layout.card.y, layout.card.width, layout.card.height);
  }
  const { x, y, width, height } = layout.image;
  ctx.drawImage(annotated, ...from, x, y, width, height);
  ctx.restore();
  return surface;
}

/** The edge colour and content box of an image, found on a copy at most 1024 pixels long. */
export function analyzeImage(image: CanvasImageSource, width: number, height: number, make: MakeSurface = pageSurface): ImageAnalysis {
  const k = Math.min(1, 1024 / Math.max(width, height));
  const w = Math.max(1, Math.round(width * k));
  const h = Math.max(1, Math.round(height * k));
  const ctx = context2d(make(w, h));
  ctx.drawImage(image, 0, 0, w, h);
  const found = analyzePixels(ctx.getImageData(0, 0, w, h));
  const content = found.content && {
    x: found.content.x / k,
    y: found.content.y / k,
    width: found.content.width / k,
    height: found.content.height / k,
  };
  return { edgeColor: found.edgeColor, content };
}

export type ExportFormat = "png" | "jpeg";

export async function encodeSurface(surface: Surface, format: ExportFormat): Promise<Blob> {
  const type = format === "jpeg" ? "image/jpeg" : "image/png";
  const quality = format === "jpeg" ? 0.92 : undefined;
  try {
    const blob =
      "convertToBlob" in surface
        ? await surface.convertToBlob({ type, quality })
        : await new Promise<Blob | null>((resolve) => surface.toBlob(resolve, type, quality));
    if (blob) return blob;
  } catch {
    // Reported below as one sentence.
  }
  throw new Error("The screenshot could not be encoded");
}

/** The file name offered for an export of the screenshot with this title. */
export function exportFileName(title: string, format: ExportFormat): string {
  const stem = title
    .replace(/[\\/:*?"<>|]+/g, "-")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 120);
  return `${stem || "Screenshot"}${format === "jpeg" ? ".jpg" : ".png"}`;
}

export interface ToolDefaults {
  color: string;
  stroke: number;
  fill: boolean;
  textSize: number;
  pill: boolean;
  highlightColor: string;
  highlightStroke: number;
  spotlightShape: "rect";
  pixelate: number;
  blur: number;
  stepSize: number;
}

export function toolDefaults(width: number, height: number): ToolDefaults {
  const z = Math.max(1, Math.round((Math.min(width, height) / 900) * 4) / 4);
  const p = Math.max(8, Math.round(Math.max(1, Math.min(width, height)) / 90));
  return {
    color: "#ff2d55",
    stroke: 5 * z,
    fill: false,
    textSize: 28 * z,
    pill: false,
    highlightColor: "#ffe14d",
    highlightStroke: 22 * z,
    spotlightShape: "rect",
    pixelate: p,
    blur: 2 * p,
    stepSize: 36 * z,
  };
}
