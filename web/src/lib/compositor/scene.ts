// What one frame of an edited recording shows, worked out from the edit without drawing
// anything: the output shape, where the screen and the camera go, the zoom in effect and the
// items that are on screen at a source time. The preview and the export renderer share it.
import { asArray, asObject } from "../edit/json";
import type { CameraLayer, Crop, LayoutView, OutputAspect, WorkingEditState, ZoomEffect } from "../edit/model";
import { editedTimeline, type EditedTimeline } from "../edit/timeline";
import { clamp, isFiniteNumber } from "../edit/values";

export interface Size {
  width: number;
  height: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Zoom {
  x: number;
  y: number;
  scale: number;
}

export const noZoom: Readonly<Zoom> = { x: 0.5, y: 0.5, scale: 1 };

// The time a zoom takes to reach its scale and to leave it again.
export const zoomEaseMs = 300;

const aspectRatios: Record<OutputAspect, number> = { "16:9": 16 / 9, "1:1": 1, "4:5": 4 / 5, "9:16": 9 / 16 };

// The zoom effects as playback reads them: a point outside the frame is pulled in, a scale
// below 1 counts as 1, and an effect without length is ignored.
export function playableZooms(zoomEffects: readonly unknown[]): ZoomEffect[] {
  const zooms: ZoomEffect[] = [];
  asArray(zoomEffects).forEach((entry, index) => {
    const effect = asObject(entry);
    if (!effect || !isFiniteNumber(effect.startMs) || !isFiniteNumber(effect.endMs)) return;
    if (!(effect.endMs > effect.startMs)) return;
    zooms.push({
      id: typeof effect.id === "string" ? effect.id : `zoom-${index + 1}`,
      startMs: effect.startMs,
      endMs: effect.endMs,
      x: isFiniteNumber(effect.x) ? clamp(effect.x, 0, 1) : 0.5,
      y: isFiniteNumber(effect.y) ? clamp(effect.y, 0, 1) : 0.5,
      scale: isFiniteNumber(effect.scale) ? Math.max(1, effect.scale) : 1,
    });
  });
  return zooms.sort((a, b) => a.startMs - b.startMs);
}

function smoothstep(t: number): number {
  const x = clamp(t, 0, 1);
  return x * x * (3 - 2 * x);
}

// The zoom at a source time: an effect eases in over its first stretch and out over its last;
// between two effects that touch, the view glides from one point to the next.
export function zoomAt(zooms: readonly ZoomEffect[], sourceMs: number): Zoom {
  const index = zooms.findIndex((zoom) => sourceMs >= zoom.startMs && sourceMs < zoom.endMs);
  if (index < 0) return { ...noZoom };
  const zoom = zooms[index];
  const length = zoom.endMs - zoom.startMs;
  const ease = Math.min(zoomEaseMs, length / 2);
  const previous = zooms[index - 1];
  const next = zooms[index + 1];
  const joinsPrevious = previous !== undefined && previous.endMs >= zoom.startMs;
  const joinsNext = next !== undefined && next.startMs <= zoom.endMs;
  const into = sourceMs - zoom.startMs;
  const left = zoom.endMs - sourceMs;
  if (joinsPrevious && into < ease) {
    const t = smoothstep(into / ease);
    return {
      x: previous.x + (zoom.x - previous.x) * t,
      y: previous.y + (zoom.y - previous.y) * t,
      scale: previous.scale + (zoom.scale - previous.scale) * t,
    };
  }
  const weight = Math.min(joinsPrevious ? 1 : smoothstep(into / ease), joinsNext ? 1 : smoothstep(left / ease));
  return { x: zoom.x, y: zoom.y, scale: 1 + (zoom.scale - 1) * weight };
}

// The output frame: the recording's own shape, or the largest frame of the chosen aspect inside
// the recording's own.
export function outputSize(edit: Pick<WorkingEditState, "outputAspect">, source: Size): Size {
  const width = source.width > 0 ? source.width : 1920;
  const height = source.height > 0 ? source.height : 1080;
  if (!edit.outputAspect) return { width, height };
  const ratio = aspectRatios[edit.outputAspect];
  return ratio <= width / height
    ? { width: even(height * ratio), height: even(height) }
    : { width: even(width), height: even(width / ratio) };
}

function even(value: number): number {
  return Math.max(2, Math.round(value / 2) * 2);
}

// The part of the source picture that the crop keeps, in source pixels.
export function croppedSource(crop: Crop, source: Size): Box {
  const x = crop.left * source.width;
  const y = crop.top * source.height;
  return {
    x,
    y,
    width: Math.max(1, source.width * (1 - crop.left - crop.right)),
    height: Math.max(1, source.height * (1 - crop.top - crop.bottom)),
  };
}

function fitInto(content: Size, area: Box, cover: boolean): Box {
  const scale = cover
    ? Math.max(area.width / content.width, area.height / content.height)
    : Math.min(area.width / content.width, area.height / content.height);
  const width = content.width * scale;
  const height = content.height * scale;
  return { x: area.x + (area.width - width) / 2, y: area.y + (area.height - height) / 2, width, height };
}

// Where the cropped screen goes in the output: fitted (or filling, for "fill" in another
// shape) inside the frame's padding, scaled by the screen's own scale around its centre point.
export function screenBox(edit: WorkingEditState, source: Size, output: Size): Box {
  const cropped = croppedSource(edit.crop, source);
  const padding = edit.frameStyle ? edit.frameStyle.padding * Math.min(output.width, output.height) : 0;
  const area = { x: padding, y: padding, width: output.width - 2 * padding, height: output.height - 2 * padding };
  const fill = Boolean(edit.outputAspect) && edit.outputFit !== "fit" && !edit.frameStyle;
  const fitted = fitInto(cropped, area, fill);
  const width = fitted.width * edit.screen.scale;
  const height = fitted.height * edit.screen.scale;
  return {
    x: edit.screen.x * output.width - width / 2,
    y: edit.screen.y * output.height - height / 2,
    width,
    height,
  };
}

// The view a camera recording shows at a source time: its layout segment, else the screen with
// the camera bubble.
export function layoutViewAt(edit: Pick<WorkingEditState, "layoutSegments">, sourceMs: number): LayoutView | "bubble" {
  const segment = edit.layoutSegments?.find((entry) => sourceMs >= entry.startMs && sourceMs < entry.endMs);
  return segment?.view ?? "bubble";
}

// Whether any stretch of the edit shows the person cut out of the camera over the screen.
export function usesCutout(edit: Pick<WorkingEditState, "camera" | "layoutSegments">): boolean {
  return edit.camera !== undefined && (edit.layoutSegments ?? []).some((segment) => segment.view === "cutout");
}

// The camera bubble: `size` is a share of the frame's shorter side, centred on (`x`, `y`) and
// kept inside the frame.
export function cameraBox(camera: CameraLayer, output: Size): Box {
  const side = camera.size * Math.min(output.width, output.height);
  const x = clamp(camera.x * output.width - side / 2, 0, Math.max(0, output.width - side));
  const y = clamp(camera.y * output.height - side / 2, 0, Math.max(0, output.height - side));
  return { x, y, width: side, height: side };
}

export function isActive(item: { startMs: number; endMs: number }, sourceMs: number): boolean {
  return sourceMs >= item.startMs && sourceMs < item.endMs;
}

// Playback of the edit: the source time to show for a source time the player reached, jumping
// over cuts and outside the trim; nothing once the last kept range is over.
export function playableSourceMs(timeline: EditedTimeline, sourceMs: number): number | undefined {
  for (const range of timeline.ranges) {
    if (sourceMs < range.startMs) return range.startMs;
    if (sourceMs < range.endMs) return sourceMs;
  }
  return undefined;
}

export function timelineOf(edit: Pick<WorkingEditState, "trim" | "cuts">, durationMs: number): EditedTimeline {
  return editedTimeline(durationMs, edit.cuts, edit.trim);
}
