// How a guide image is shown: the view it is cropped to, the highlight around the clicked control,
// and how stored coordinates follow the image through an edit (crop, resize, background).
import { DEFAULT_HIGHLIGHT_COLOR, type Highlight, type ImageRef, type Point, type Rect, type SopSettings } from "./document";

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
