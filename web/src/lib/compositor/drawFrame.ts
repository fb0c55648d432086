// Draws one frame of an edited recording onto a 2D canvas: the background, the cropped and
// zoomed screen with its click highlights, the camera layer, objects, text overlays, key badges
// and captions. Sizes in the edit are for a 1080-pixel-high frame and scale with the output.
import type { CaptionCue, CaptionStyle } from "../captions/track";
import type {
  CameraLayer,
  ClickHighlight,
  FrameBackground,
  KeyBadge,
  KeyStyle,
  OverlayObject,
  TextOverlay,
  WorkingEditState,
  ZoomEffect,
} from "../edit/model";
import { clamp } from "../edit/values";
import {
  cameraBox,
  croppedSource,
  isActive,
  layoutViewAt,
  outputSize,
  screenBox,
  zoomAt,
  type Box,
  type Size,
} from "./scene";

export interface FrameSources {
  screen: CanvasImageSource | null;
  screenSize: Size;
  camera?: CanvasImageSource | null;
  cameraSize?: Size;
  // The person mask of the camera picture for the "cutout" view (alpha = person), covering the
  // whole camera picture at its own size; without it the view shows the screen alone.
  cameraMask?: CanvasImageSource | null;
  cameraMaskSize?: Size;
}

export interface FrameScene {
  edit: WorkingEditState;
  zooms: readonly ZoomEffect[];
  captions?: { cues: readonly CaptionCue[]; style: CaptionStyle };
}

type Context = CanvasRenderingContext2D;

const fontFamilies = {
  sans: "system-ui, 'DejaVu Sans', sans-serif",
  serif: "'DejaVu Serif', Georgia, serif",
  mono: "'DejaVu Sans Mono', monospace",
  rounded: "'Nunito', system-ui, sans-serif",
} as const;

const stickerLabels: Record<string, string> = {
  arrow: "➜",
  "arrow-curved": "↪",
  "badge-check": "✔",
  "badge-star": "★",
  new: "NEW",
  subscribe: "SUBSCRIBE",
  "click-here": "CLICK HERE",
};

// The sources with the camera's person mask added when the moment shows the cutout view.
export function withCutoutMask(
  edit: WorkingEditState,
  sources: FrameSources,
  sourceMs: number,
  maskOf: ((camera: CanvasImageSource) => HTMLCanvasElement | undefined) | undefined,
): FrameSources {
  if (!maskOf || !sources.camera || layoutViewAt(edit, sourceMs) !== "cutout") return sources;
  const mask = maskOf(sources.camera);
  return mask ? { ...sources, cameraMask: mask, cameraMaskSize: { width: mask.width, height: mask.height } } : sources;
}

// The size a drawn frame has for an edit and a source picture.
export function frameSizeOf(edit: WorkingEditState, screenSize: Size): Size {
  return outputSize(edit, screenSize);
}

export function drawFrame(ctx: Context, scene: FrameScene, sources: FrameSources, sourceMs: number, output: Size): void {
  const { edit } = scene;
  const unit = output.height / 1080;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  drawBackground(ctx, edit.frameStyle?.background, output);

  const view = edit.camera ? layoutViewAt(edit, sourceMs) : "bubble";
  const camera = edit.camera && sources.camera && sources.cameraSize ? edit.camera : undefined;
  if (view === "camera" && camera) {
    drawCameraFill(ctx, sources, camera, { x: 0, y: 0, ...output });
  } else if (view === "split" && camera) {
    const half = output.width / 2;
    drawScreenLayer(ctx, scene, sources, sourceMs, { width: half, height: output.height }, unit);
    drawCameraFill(ctx, sources, camera, { x: half, y: 0, width: half, height: output.height });
  } else if (view === "cutout" && camera) {
    drawScreenLayer(ctx, scene, sources, sourceMs, output, unit);
    drawCameraCutout(ctx, sources, camera, output);
  } else {
    drawScreenLayer(ctx, scene, sources, sourceMs, output, unit);
    if (camera && camera.visible && view !== "screen") drawCameraBubble(ctx, sources, camera, output, unit);
  }

  for (const object of edit.objects) if (isActive(object, sourceMs)) drawObject(ctx, object, output, unit, sourceMs);
  for (const text of edit.textOverlays) if (isActive(text, sourceMs)) drawTextOverlay(ctx, text, output, unit, sourceMs);
  if (edit.interactions.keysEnabled) {
    for (const key of edit.interactions.keys) {
      if (isActive(key, sourceMs)) drawKeyBadge(ctx, key, edit.interactions.keyStyle, output, unit);
    }
  }
  if (scene.captions) drawCaptions(ctx, scene.captions.cues, scene.captions.style, output, unit, sourceMs);
  ctx.restore();
}

// Whether `drawFrame` would show the screen's picture as it is, pixel for pixel: the picture at
// the output's own size fills the whole frame, uncropped, unzoomed, with square corners, and
// nothing is drawn over it at this moment. Such a frame can be encoded from the picture itself.
export function showsScreenAsIs(scene: FrameScene, sources: FrameSources, sourceMs: number, output: Size): boolean {
  const { edit } = scene;
  const { screenSize } = sources;
  if (!sources.screen || screenSize.width !== output.width || screenSize.height !== output.height) return false;
  const camera = edit.camera && sources.camera && sources.cameraSize ? edit.camera : undefined;
  if (camera) {
    const view = layoutViewAt(edit, sourceMs);
    if (view === "camera" || view === "split" || view === "cutout" || (camera.visible && view !== "screen")) return false;
  }
  const box = screenBox(edit, screenSize, output);
  const crop = croppedSource(edit.crop, screenSize);
  const radius = (edit.frameStyle?.radius ?? 0) + edit.screen.cornerRadius;
  const fills = (area: Box, width: number, height: number) => area.x === 0 && area.y === 0 && area.width === width && area.height === height;
  if (!fills(box, output.width, output.height) || !fills(crop, screenSize.width, screenSize.height) || radius > 0) return false;
  if (zoomAt(scene.zooms, sourceMs).scale > 1) return false;
  const shows = (items: readonly { startMs: number; endMs: number }[]) => items.some((item) => isActive(item, sourceMs));
  if (edit.interactions.clicksEnabled && shows(edit.interactions.clicks)) return false;
  if (edit.interactions.keysEnabled && shows(edit.interactions.keys)) return false;
  if (shows(edit.objects) || shows(edit.textOverlays)) return false;
  return !(scene.captions && shows(scene.captions.cues));
}

function drawBackground(ctx: Context, background: FrameBackground | undefined, output: Size): void {
  if (background?.kind === "gradient") {
    const radians = (background.angle * Math.PI) / 180;
    const dx = (Math.sin(radians) * output.width) / 2;
    const dy = (-Math.cos(radians) * output.height) / 2;
    const gradient = ctx.createLinearGradient(
      output.width / 2 - dx,
      output.height / 2 - dy,
      output.width / 2 + dx,
      output.height / 2 + dy,
    );
    background.colors.forEach((color, index) => gradient.addColorStop(index / (background.colors.length - 1), color));
    ctx.fillStyle = gradient;
  } else {
    ctx.fillStyle = background?.color ?? "#000000";
  }
  ctx.fillRect(0, 0, output.width, output.height);
}

function roundedRect(ctx: Context, box: Box, radius: number): void {
  const r = clamp(radius, 0, Math.min(box.width, box.height) / 2);
  ctx.beginPath();
  ctx.moveTo(box.x + r, box.y);
  ctx.arcTo(box.x + box.width, box.y, box.x + box.width, box.y + box.height, r);
  ctx.arcTo(box.x + box.width, box.y + box.height, box.x, box.y + box.height, r);
  ctx.arcTo(box.x, box.y + box.height, box.x, box.y, r);
  ctx.arcTo(box.x, box.y, box.x + box.width, box.y, r);
  ctx.closePath();
}

// The screen and what sits on it (click highlights) move together under the zoom.
function drawScreenLayer(
  ctx: Context,
  scene: FrameScene,
  sources: FrameSources,
  sourceMs: number,
  area: Size,
  unit: number,
): void {
  const { edit } = scene;
  const box = screenBox(edit, sources.screenSize, area);
  const zoom = zoomAt(scene.zooms, sourceMs);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, area.width, area.height);
  ctx.clip();
  if (zoom.scale > 1) {
    const px = zoom.x * area.width;
    const py = zoom.y * area.height;
    ctx.translate(px, py);
    ctx.scale(zoom.scale, zoom.scale);
    ctx.translate(-px, -py);
  }
  const radius = (edit.frameStyle?.radius ?? 0) * unit + edit.screen.cornerRadius * unit;
  if (edit.frameStyle && edit.frameStyle.shadow > 0) {
    ctx.save();
    ctx.shadowColor = `rgba(0, 0, 0, ${edit.frameStyle.shadow})`;
    ctx.shadowBlur = 40 * unit;
    ctx.shadowOffsetY = 12 * unit;
    ctx.fillStyle = "#000000";
    roundedRect(ctx, box, radius);
    ctx.fill();
    ctx.restore();
  }
  ctx.save();
  if (radius > 0) {
    roundedRect(ctx, box, radius);
    ctx.clip();
  }
  if (sources.screen) {
    const crop = croppedSource(edit.crop, sources.screenSize);
    ctx.drawImage(sources.screen, crop.x, crop.y, crop.width, crop.height, box.x, box.y, box.width, box.height);
  } else {
    ctx.fillStyle = "#1f2937";
    ctx.fillRect(box.x, box.y, box.width, box.height);
  }
  ctx.restore();
  if (edit.interactions.clicksEnabled) {
    for (const click of edit.interactions.clicks) {
      if (isActive(click, sourceMs)) drawClick(ctx, click, edit, sources.screenSize, box, unit, sourceMs);
    }
  }
  ctx.restore();
}

// Clicks are fractions of the recorded picture; the crop moves them within the screen box.
function drawClick(
  ctx: Context,
  click: ClickHighlight,
  edit: WorkingEditState,
  source: Size,
  box: Box,
  unit: number,
  sourceMs: number,
): void {
  const crop = croppedSource(edit.crop, source);
  const fx = (click.x * source.width - crop.x) / crop.width;
  const fy = (click.y * source.height - crop.y) / crop.height;
  if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return;
  const progress = clamp((sourceMs - click.startMs) / (click.endMs - click.startMs), 0, 1);
  const radius = (click.size / 2) * unit * (0.6 + 0.6 * progress);
  ctx.save();
  ctx.globalAlpha = 1 - progress * 0.8;
  ctx.beginPath();
  ctx.arc(box.x + fx * box.width, box.y + fy * box.height, radius, 0, Math.PI * 2);
  ctx.fillStyle = withAlpha(click.color, 0.25);
  ctx.fill();
  ctx.lineWidth = 4 * unit;
  ctx.strokeStyle = click.color;
  ctx.stroke();
  ctx.restore();
}

// The camera picture fills its box, cut to the box's shape from the middle of the picture. A
// picture of another size that covers the same view (the cutout mask) takes the same part.
function drawCameraPicture(
  ctx: Context,
  sources: FrameSources,
  camera: CameraLayer,
  box: Box,
  image: CanvasImageSource = sources.camera!,
  imageSize: Size = sources.cameraSize!,
): void {
  const size = sources.cameraSize!;
  const scale = Math.max(box.width / size.width, box.height / size.height);
  const fx = imageSize.width / size.width;
  const fy = imageSize.height / size.height;
  const sw = box.width / scale;
  const sh = box.height / scale;
  const sx = (size.width - sw) / 2;
  const sy = (size.height - sh) / 2;
  ctx.save();
  if (camera.mirror) {
    ctx.translate(box.x * 2 + box.width, 0);
    ctx.scale(-1, 1);
  }
  ctx.drawImage(image, sx * fx, sy * fy, sw * fx, sh * fy, box.x, box.y, box.width, box.height);
  ctx.restore();
}

// The layer on which the cutout is put together before it goes over the screen.
let cutoutLayer: { canvas: HTMLCanvasElement; ctx: Context } | null | undefined;
function cutoutLayerOf(output: Size): Context | undefined {
  if (cutoutLayer === undefined) {
    const canvas = typeof document === "undefined" ? undefined : document.createElement("canvas");
    const ctx = canvas?.getContext("2d");
    cutoutLayer = canvas && ctx ? { canvas, ctx } : null;
  }
  if (!cutoutLayer) return undefined;
  const { canvas, ctx } = cutoutLayer;
  if (canvas.width !== output.width || canvas.height !== output.height) {
    canvas.width = output.width;
    canvas.height = output.height;
  }
  return ctx;
}

// The person of the camera picture, filling the frame like the camera view, over the screen.
function drawCameraCutout(ctx: Context, sources: FrameSources, camera: CameraLayer, output: Size): void {
  if (!sources.cameraMask || !sources.cameraMaskSize) return;
  const layer = cutoutLayerOf(output);
  if (!layer) return;
  const box = { x: 0, y: 0, ...output };
  layer.save();
  layer.setTransform(1, 0, 0, 1, 0, 0);
  layer.globalCompositeOperation = "source-over";
  layer.clearRect(0, 0, output.width, output.height);
  drawCameraPicture(layer, sources, camera, box);
  layer.globalCompositeOperation = "destination-in";
  drawCameraPicture(layer, sources, camera, box, sources.cameraMask, sources.cameraMaskSize);
  layer.restore();
  ctx.drawImage(layer.canvas, 0, 0, output.width, output.height);
}

function drawCameraFill(ctx: Context, sources: FrameSources, camera: CameraLayer, box: Box): void {
  ctx.save();
  ctx.beginPath();
  ctx.rect(box.x, box.y, box.width, box.height);
  ctx.clip();
  drawCameraPicture(ctx, sources, camera, box);
  ctx.restore();
}

function cameraShapePath(ctx: Context, camera: CameraLayer, box: Box): void {
  if (camera.shape === "circle") {
    ctx.beginPath();
    ctx.arc(box.x + box.width / 2, box.y + box.height / 2, box.width / 2, 0, Math.PI * 2);
    ctx.closePath();
  } else {
    roundedRect(ctx, box, camera.shape === "rounded" ? box.width * 0.18 : 0);
  }
}

function drawCameraBubble(ctx: Context, sources: FrameSources, camera: CameraLayer, output: Size, unit: number): void {
  const box = cameraBox(camera, output);
  ctx.save();
  cameraShapePath(ctx, camera, box);
  ctx.clip();
  drawCameraPicture(ctx, sources, camera, box);
  ctx.restore();
  if (camera.strokeWidth > 0) {
    ctx.save();
    cameraShapePath(ctx, camera, box);
    ctx.lineWidth = camera.strokeWidth * unit;
    ctx.strokeStyle = camera.strokeColor;
    ctx.stroke();
    ctx.restore();
  }
}

// How far an item's entrance and exit animations have come: 1 while fully shown.
function appearance(
  item: { startMs: number; endMs: number; animation?: { in?: { durationMs: number }; out?: { durationMs: number } } },
  sourceMs: number,
): number {
  const entering = item.animation?.in ? clamp((sourceMs - item.startMs) / item.animation.in.durationMs, 0, 1) : 1;
  const leaving = item.animation?.out ? clamp((item.endMs - sourceMs) / item.animation.out.durationMs, 0, 1) : 1;
  return Math.min(entering, leaving);
}

function font(size: number, weight: number, family: keyof typeof fontFamilies = "sans"): string {
  return `${weight} ${Math.round(size)}px ${fontFamilies[family]}`;
}

function drawObject(ctx: Context, object: OverlayObject, output: Size, unit: number, sourceMs: number): void {
  const width = object.width * output.width;
  const height = object.height * output.height;
  const cx = object.x * output.width;
  const cy = object.y * output.height;
  const box = { x: -width / 2, y: -height / 2, width, height };
  ctx.save();
  ctx.globalAlpha = object.opacity * appearance(object, sourceMs);
  ctx.translate(cx, cy);
  ctx.rotate((object.rotation * Math.PI) / 180);
  ctx.fillStyle = object.fill;
  ctx.strokeStyle = object.stroke;
  ctx.lineWidth = object.strokeWidth * unit;
  switch (object.kind) {
    case "ellipse":
      ctx.beginPath();
      ctx.ellipse(0, 0, width / 2, height / 2, 0, 0, Math.PI * 2);
      ctx.fill();
      if (object.strokeWidth > 0) ctx.stroke();
      break;
    case "arrow":
      drawArrow(ctx, box, object.strokeWidth * unit);
      break;
    case "sticker":
      drawLabel(ctx, stickerLabels[object.sticker ?? ""] ?? "★", box, object.textColor ?? "#ffffff", unit, object.fill);
      break;
    default:
      roundedRect(ctx, box, object.kind === "callout" ? 16 * unit : (object.cornerRadius ?? 0) * Math.min(width, height));
      ctx.fill();
      if (object.strokeWidth > 0) ctx.stroke();
      if (object.kind === "image" || object.kind === "gif" || object.kind === "video") {
        drawCentredText(ctx, object.name ?? object.kind, 0, 0, 24 * unit, object.textColor ?? "#ffffff");
      }
  }
  if (object.text && object.kind !== "sticker") {
    drawCentredText(ctx, object.text, 0, 0, (object.fontSize ?? 32) * unit, object.textColor ?? "#ffffff");
  }
  ctx.restore();
}

function drawArrow(ctx: Context, box: Box, lineWidth: number): void {
  const head = Math.min(box.height, box.width * 0.4);
  ctx.beginPath();
  ctx.moveTo(box.x, 0);
  ctx.lineTo(box.x + box.width - head, 0);
  ctx.lineWidth = Math.max(2, lineWidth);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(box.x + box.width, 0);
  ctx.lineTo(box.x + box.width - head, -head / 2);
  ctx.lineTo(box.x + box.width - head, head / 2);
  ctx.closePath();
  ctx.fillStyle = ctx.strokeStyle;
  ctx.fill();
}

function drawLabel(ctx: Context, text: string, box: Box, color: string, unit: number, fill: string): void {
  roundedRect(ctx, box, Math.min(box.width, box.height) / 4);
  ctx.fillStyle = fill;
  ctx.fill();
  drawCentredText(ctx, text, 0, 0, Math.min(box.height * 0.6, 64 * unit), color);
}

function drawCentredText(ctx: Context, text: string, x: number, y: number, size: number, color: string): void {
  ctx.font = font(size, 600);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = color;
  ctx.fillText(text, x, y);
}

function drawTextOverlay(ctx: Context, text: TextOverlay, output: Size, unit: number, sourceMs: number): void {
  const size = text.fontSize * unit;
  const shown = appearance(text, sourceMs);
  const typewriter = text.animation?.in?.type === "typewriter";
  const content = typewriter ? Array.from(text.text).slice(0, Math.ceil(Array.from(text.text).length * shown)).join("") : text.text;
  ctx.save();
  ctx.globalAlpha = typewriter ? 1 : shown;
  ctx.font = font(size, text.style?.weight ?? 600, text.style?.font ?? "sans");
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  const lines = content.split("\n");
  const lineHeight = size * 1.25;
  const width = Math.max(...lines.map((line) => ctx.measureText(line).width), size);
  const x = text.x * output.width;
  const y = text.y * output.height;
  const padX = size * 0.5;
  const padY = size * 0.3;
  const box = {
    x: x - width / 2 - padX,
    y: y - (lines.length * lineHeight) / 2 - padY,
    width: width + 2 * padX,
    height: lines.length * lineHeight + 2 * padY,
  };
  if (text.background !== "transparent") {
    roundedRect(ctx, box, size * 0.3);
    ctx.fillStyle = text.background;
    ctx.fill();
  }
  if (text.style?.shadow) {
    ctx.shadowColor = "rgba(0, 0, 0, 0.6)";
    ctx.shadowBlur = size * 0.2;
  }
  lines.forEach((line, index) => {
    const lineY = y + (index - (lines.length - 1) / 2) * lineHeight;
    if (text.style?.outlineColor && text.style.outlineWidth) {
      ctx.lineWidth = text.style.outlineWidth * unit * 2;
      ctx.strokeStyle = text.style.outlineColor;
      ctx.strokeText(line, x, lineY);
    }
    ctx.fillStyle = text.color;
    ctx.fillText(line, x, lineY);
  });
  ctx.restore();
}

const keySizes = { small: 26, medium: 34, large: 46 } as const;

function drawKeyBadge(ctx: Context, key: KeyBadge, style: KeyStyle | undefined, output: Size, unit: number): void {
  const size = keySizes[style?.size ?? "medium"] * unit;
  const light = style?.theme === "light";
  ctx.save();
  ctx.font = font(size, 600);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  const width = ctx.measureText(key.label).width + size * 1.2;
  const height = size * 1.7;
  const x = key.x * output.width;
  const y = key.y * output.height;
  roundedRect(ctx, { x: x - width / 2, y: y - height / 2, width, height }, size * 0.4);
  ctx.fillStyle = light ? "rgba(255, 255, 255, 0.92)" : "rgba(15, 23, 42, 0.86)";
  ctx.fill();
  ctx.fillStyle = light ? "#0f172a" : "#ffffff";
  ctx.fillText(key.label, x, y);
  ctx.restore();
}

const captionY = { top: 0.12, middle: 0.5, bottom: 0.86 } as const;

// Captions in the look of their preset: word-highlighting presets colour the words already
// spoken, "pop" and "bounce" lift the word being spoken, "boxed" and "lower_third" sit on a band.
function drawCaptions(
  ctx: Context,
  cues: readonly CaptionCue[],
  style: CaptionStyle,
  output: Size,
  unit: number,
  sourceMs: number,
): void {
  const cue = cues.find((entry) => isActive(entry, sourceMs));
  if (!cue) return;
  const size = 42 * clamp(style.fontScale, 0.5, 2) * unit;
  const words = cue.words.length > 0 ? cue.words : [{ text: cue.text, startMs: cue.startMs, endMs: cue.endMs }];
  ctx.save();
  ctx.font = font(size, style.weight ?? 700, style.font ?? "sans");
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";
  const space = ctx.measureText(" ").width;
  const widths = words.map((word) => ctx.measureText(word.text).width);
  const total = widths.reduce((sum, width) => sum + width, 0) + space * (words.length - 1);
  const lowerThird = style.preset === "lower_third";
  const y = lowerThird ? output.height * 0.84 : output.height * captionY[style.position];
  let x = lowerThird ? output.width * 0.06 : (output.width - total) / 2;
  const band = { x: x - size * 0.5, y: y - size * 0.8, width: total + size, height: size * 1.6 };
  if (style.preset === "boxed" || lowerThird || style.preset === "minimal") {
    if (style.backgroundColor !== "transparent") {
      roundedRect(ctx, band, lowerThird ? 0 : size * 0.25);
      ctx.fillStyle = style.backgroundColor;
      ctx.fill();
    }
    if (lowerThird) {
      ctx.fillStyle = style.highlightColor;
      ctx.fillRect(band.x, band.y, size * 0.18, band.height);
    }
  }
  if (style.shadow) {
    ctx.shadowColor = "rgba(0, 0, 0, 0.7)";
    ctx.shadowBlur = size * 0.25;
  }
  const highlights = style.preset === "karaoke" || style.preset === "highlight" || style.preset === "pop" || style.preset === "bounce";
  words.forEach((word, index) => {
    const spoken = sourceMs >= word.startMs;
    const current = spoken && sourceMs < word.endMs;
    let lift = 0;
    if (current && style.preset === "bounce") lift = -size * 0.15 * Math.sin(((sourceMs - word.startMs) / Math.max(1, word.endMs - word.startMs)) * Math.PI);
    if (style.preset === "highlight" && current) {
      ctx.fillStyle = withAlpha(style.highlightColor, 0.45);
      ctx.fillRect(x - space / 3, y - size * 0.65, widths[index] + (2 * space) / 3, size * 1.3);
    }
    const scale = current && style.preset === "pop" ? 1.12 : 1;
    ctx.save();
    ctx.translate(x + widths[index] / 2, y + lift);
    ctx.scale(scale, scale);
    if (style.outlineColor && style.outlineWidth) {
      ctx.lineWidth = style.outlineWidth * unit * 2;
      ctx.strokeStyle = style.outlineColor;
      ctx.strokeText(word.text, -widths[index] / 2, 0);
    }
    const coloured = highlights && (style.preset === "karaoke" ? spoken : current) && style.preset !== "highlight";
    ctx.fillStyle = coloured ? style.highlightColor : style.textColor;
    ctx.fillText(word.text, -widths[index] / 2, 0);
    ctx.restore();
    x += widths[index] + space;
  });
  ctx.restore();
}

// A colour of the document ("#rgb", "#rrggbb", with or without alpha) with another opacity.
export function withAlpha(color: string, alpha: number): string {
  const hex = color.startsWith("#") ? color.slice(1) : "";
  const full = hex.length === 3 || hex.length === 4 ? Array.from(hex.slice(0, 3), (c) => c + c).join("") : hex.slice(0, 6);
  if (!/^[0-9a-f]{6}$/i.test(full)) return color;
  const [r, g, b] = [0, 2, 4].map((offset) => parseInt(full.slice(offset, offset + 2), 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}
