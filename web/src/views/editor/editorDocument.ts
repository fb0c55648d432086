// The editor's working document: the edit, its zoom effects and the captions, and the rules that
// keep each change within what the stored document allows.
import type { CaptionCue, CaptionStyle } from "../../lib/captions/track";
import { normalizeCaptionCues } from "../../lib/captions/track";
import type { WorkingEditState, ZoomEffect } from "../../lib/edit/model";
import { normalizeEditState } from "../../lib/edit/normalize";
import { playableZooms } from "../../lib/compositor/scene";

export interface EditedCaptions {
  language: string;
  cues: CaptionCue[];
  style: CaptionStyle;
}

export interface EditorDocument {
  edit: WorkingEditState;
  zooms: ZoomEffect[];
  captions: EditedCaptions;
}

export interface DocumentFacts {
  durationMs: number;
  hasCameraLayer: boolean;
}

const minimumZoomMs = 100;
const maxZoomEffects = 50;

export function normalizedEdit(edit: WorkingEditState, facts: DocumentFacts): WorkingEditState {
  return normalizeEditState(edit, facts.durationMs, facts.hasCameraLayer);
}

export function normalizedZooms(zooms: readonly ZoomEffect[], facts: DocumentFacts): ZoomEffect[] {
  return playableZooms(
    zooms.map((zoom) => ({
      ...zoom,
      startMs: Math.max(0, Math.min(zoom.startMs, facts.durationMs)),
      endMs: Math.max(0, Math.min(zoom.endMs, facts.durationMs)),
      scale: Math.min(zoom.scale, 4),
    })),
  )
    .filter((zoom) => zoom.endMs - zoom.startMs >= minimumZoomMs)
    .slice(0, maxZoomEffects);
}

export function normalizedCues(cues: readonly CaptionCue[], facts: DocumentFacts): CaptionCue[] {
  return normalizeCaptionCues(cues, facts.durationMs);
}

// The first id of the form "<prefix>-<n>" that no item uses yet.
export function freshId(prefix: string, taken: readonly { id: string }[]): string {
  const used = new Set(taken.map((item) => item.id));
  let n = taken.length + 1;
  while (used.has(`${prefix}-${n}`)) n++;
  return `${prefix}-${n}`;
}

// A new stretch at the playhead: the marked selection when there is one, else `lengthMs` from
// the playhead (or ending at the recording's end).
export function stretchAt(
  playheadMs: number,
  selection: { inMs?: number; outMs?: number },
  lengthMs: number,
  durationMs: number,
): { startMs: number; endMs: number } {
  if (selection.inMs !== undefined && selection.outMs !== undefined && selection.outMs > selection.inMs) {
    return { startMs: selection.inMs, endMs: selection.outMs };
  }
  const startMs = Math.max(0, Math.min(playheadMs, durationMs - lengthMs));
  return { startMs, endMs: Math.min(durationMs, startMs + lengthMs) };
}
