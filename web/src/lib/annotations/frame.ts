// The decorative frame around a flattened screenshot and the image analysis that balances it.
import type { Pixels } from "./redact";
import type { Rect, ScreenshotBackground, Size, WallpaperId } from "./document";

export interface Margins {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface FrameShadow {
  blur: number;
  offsetY: number;
  alpha: number;
}

export interface FrameLayout {
  width: number;
  height: number;
  card: Rect;
  image: Rect;
  radius: number;
  shadow: FrameShadow | null;
  insetColor: string | null;
}

export interface ImageAnalysis {
  edgeColor: string;
  /** In image pixels; null when the image holds nothing but its edge colour. */
  content: Rect | null;
}

const aspectRatios: Record<string, number> = { "1:1": 1, "4:3": 4 / 3, "3:2": 3 / 2, "16:9": 16 / 9, "9:16": 9 / 16, "4:5": 4 / 5 };

export function frameLayout(
  output: Size,
  background: ScreenshotBackground | null,
  balance: Margins | null,
  edgeColor: string | null = null,
): FrameLayout {
  const w = Math.max(1, Math.round(output.width));
  const h = Math.max(1, Math.round(output.height));
  if (!background) {
    const whole = { x: 0, y: 0, width: w, height: h };
    return { width: w, height: h, card: whole, image: whole, radius: 0, shadow: null, insetColor: null };
  }
  const a = Math.min(w, h);
  const o = Math.round(background.inset * a);
  const add = { left: 0, top: 0, right: 0, bottom: 0 };
  if (background.autoBalance && balance) {
    const e = Math.round(balance.right - balance.left);
    const f = Math.round(balance.bottom - balance.top);
    if (e > 0) add.left = e;
    else add.right = -e;
    if (f > 0) add.top = f;
    else add.bottom = -f;
  }
  const cardWidth = w + 2 * o + add.left + add.right;
  const cardHeight = h + 2 * o + add.top + add.bottom;
  const padding = Math.round(background.padding * a);
  let width = cardWidth + 2 * padding;
  let height = cardHeight + 2 * padding;
  const q = aspectRatios[background.aspect];
  if (q !== undefined) {
    if (width / height > q) height = Math.round(width / q);
    else width = Math.round(height * q);
  }
  const card = {
    x: Math.round((width - cardWidth) / 2),
    y: Math.round((height - cardHeight) / 2),
    width: cardWidth,
    height: cardHeight,
  };
  const image = { x: card.x + o + add.left, y: card.y + o + add.top, width: w, height: h };
  const radius = Math.min(cardWidth / 2, cardHeight / 2, background.radius * Math.min(3, Math.max(0.5, a / 1080)));
  const t = Math.min(1, Math.max(0, background.shadow));
  const b = Math.max(1, Math.min(cardWidth, cardHeight));
  const shadow =
    t === 0
      ? null
      : { blur: b * (0.02 + 0.05 * t), offsetY: b * (0.004 + 0.016 * t), alpha: Math.round((0.22 + 0.4 * t) * 1000) / 1000 };
  const widened = o !== 0 || add.left !== 0 || add.top !== 0 || add.right !== 0 || add.bottom !== 0;
  return { width, height, card, image, radius, shadow, insetColor: widened ? (edgeColor ?? "#ffffff") : null };
}

const hex2 = (n: number) => n.toString(16).padStart(2, "0");

/** The most common border colour (by the top four bits of each channel) and the box of everything else. */
export function analyzePixels({ data, width, height }: Pixels): { edgeColor: string; content: Rect | null } {
  const buckets = new Map<number, { count: number; sum: [number, number, number] }>();
  const visit = (x: number, y: number) => {
    const i = (y * width + x) * 4;
    const key = ((data[i] >> 4) << 8) | ((data[i + 1] >> 4) << 4) | (data[i + 2] >> 4);
    const bucket = buckets.get(key) ?? { count: 0, sum: [0, 0, 0] };
    bucket.count += 1;
    bucket.sum[0] += data[i];
    bucket.sum[1] += data[i + 1];
    bucket.sum[2] += data[i + 2];
    buckets.set(key, bucket);
  };
  for (let x = 0; x < width; x++) {
    visit(x, 0);
    if (height > 1) visit(x, height - 1);
  }
  for (let y = 1; y < height - 1; y++) {
    visit(0, y);
    if (width > 1) visit(width - 1, y);
  }
  let best: { count: number; sum: [number, number, number] } | null = null;
  for (const bucket of buckets.values()) if (!best || bucket.count > best.count) best = bucket;
  const edge = best ? best.sum.map((total) => Math.round(total / best!.count)) : [255, 255, 255];
  const differs = (x: number, y: number) => {
    const i = (y * width + x) * 4;
    return Math.abs(data[i] - edge[0]) + Math.abs(data[i + 1] - edge[1]) + Math.abs(data[i + 2] - edge[2]) > 28;
  };
  const rowHolds = (y: number) => {
    for (let x = 0; x < width; x++) if (differs(x, y)) return true;
    return false;
  };
  let top = 0;
  while (top < height && !rowHolds(top)) top++;
  const edgeColor = `#${edge.map(hex2).join("")}`;
  if (top === height) return { edgeColor, content: null };
  let bottom = height - 1;
  while (!rowHolds(bottom)) bottom--;
  const columnHolds = (x: number) => {
    for (let y = top; y <= bottom; y++) if (differs(x, y)) return true;
    return false;
  };
  let left = 0;
  while (!columnHolds(left)) left++;
  let right = width - 1;
  while (!columnHolds(right)) right--;
  return { edgeColor, content: { x: left, y: top, width: right - left + 1, height: bottom - top + 1 } };
}

/** The content box's distances from the crop's sides, in output pixels. */
export function balanceMargins(analysis: ImageAnalysis, crop: Rect, output: Size): Margins | null {
  const box = analysis.content;
  if (!box) return null;
  const left = Math.max(box.x, crop.x);
  const top = Math.max(box.y, crop.y);
  const right = Math.min(box.x + box.width, crop.x + crop.width);
  const bottom = Math.min(box.y + box.height, crop.y + crop.height);
  if (right <= left || bottom <= top) return null;
  const kx = output.width / crop.width;
  const ky = output.height / crop.height;
  return {
    left: (left - crop.x) * kx,
    top: (top - crop.y) * ky,
    right: (crop.x + crop.width - right) * kx,
    bottom: (crop.y + crop.height - bottom) * ky,
  };
}

export interface Wallpaper {
  base: string;
  blobs: readonly (readonly [number, number, number, string])[];
}

export const wallpapers: Record<WallpaperId, Wallpaper> = {
  glow: { base: "#1e1b4b", blobs: [[0.15, 0.2, 0.7, "#7c3aed"], [0.85, 0.25, 0.6, "#ec4899"], [0.55, 0.95, 0.7, "#06b6d4"]] },
  dawn: { base: "#fde68a", blobs: [[0.1, 0.1, 0.7, "#fb7185"], [0.9, 0.2, 0.55, "#fdba74"], [0.5, 1, 0.75, "#a78bfa"]] },
  tide: { base: "#0c4a6e", blobs: [[0.2, 0.85, 0.7, "#22d3ee"], [0.85, 0.15, 0.65, "#6366f1"], [0.6, 0.55, 0.4, "#38bdf8"]] },
  meadow: { base: "#ecfccb", blobs: [[0.15, 0.25, 0.6, "#86efac"], [0.85, 0.8, 0.65, "#2dd4bf"], [0.7, 0.1, 0.45, "#fde047"]] },
  night: { base: "#020617", blobs: [[0.8, 0.2, 0.55, "#ea580c"], [0.2, 0.9, 0.6, "#1d4ed8"]] },
  mist: { base: "#f1f5f9", blobs: [[0.2, 0.2, 0.6, "#c7d2fe"], [0.8, 0.85, 0.6, "#fbcfe8"]] },
};
