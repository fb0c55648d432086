// The edited timeline (what remains of the recording after trim and cuts) and the limits on
// the size of a document's timeline.
import { asArray, asObject } from "./json";
import type { TimeRange } from "./model";
import { toStoredEditState } from "./forms";
import { isCurrentEditState } from "./upgrade";

export interface KeptRange extends TimeRange {
  editedStartMs: number;
  editedEndMs: number;
}

export interface EditedTimeline {
  ranges: KeptRange[];
  durationMs: number;
}

export function editedTimeline(sourceDurationMs: number, cuts: readonly TimeRange[], trim: TimeRange): EditedTimeline {
  const trimStart = Math.max(0, trim.startMs);
  const trimEnd = Math.min(Math.max(0, sourceDurationMs), trim.endMs);
  const removed = cuts
    .map((cut) => ({ startMs: Math.max(cut.startMs, trimStart), endMs: Math.min(cut.endMs, trimEnd) }))
    .filter((cut) => cut.endMs > cut.startMs)
    .sort((a, b) => a.startMs - b.startMs);
  const ranges: KeptRange[] = [];
  let cursor = trimStart;
  let edited = 0;
  const keep = (startMs: number, endMs: number) => {
    if (endMs - startMs < 1) return;
    ranges.push({ startMs, endMs, editedStartMs: edited, editedEndMs: edited + (endMs - startMs) });
    edited += endMs - startMs;
  };
  for (const cut of removed) {
    keep(cursor, cut.startMs);
    cursor = Math.max(cursor, cut.endMs);
  }
  keep(cursor, trimEnd);
  return { ranges, durationMs: edited };
}

// A source time inside a cut or outside the trim maps to the edited time where the
// removed stretch was.
export function sourceToEditedMs(timeline: EditedTimeline, sourceMs: number): number {
  for (const range of timeline.ranges) {
    if (sourceMs < range.startMs) return range.editedStartMs;
    if (sourceMs <= range.endMs) return range.editedStartMs + (sourceMs - range.startMs);
  }
  return timeline.durationMs;
}

export function editedToSourceMs(timeline: EditedTimeline, editedMs: number): number {
  for (const range of timeline.ranges) {
    if (editedMs <= range.editedEndMs) return range.startMs + Math.max(0, editedMs - range.editedStartMs);
  }
  const last = timeline.ranges[timeline.ranges.length - 1];
  return last ? last.endMs : 0;
}

export const maxOverlayTracks = 20;
export const maxAudioTracks = 10;
export const maxTimelineItems = 500;

interface TimelineCounts {
  overlayTracks: number;
  audioTracks: number;
  items: number;
}

function countTimeline(document: unknown): TimelineCounts {
  const stored = isCurrentEditState(document) ? asObject(document)! : toStoredEditState(document);
  const counts = { overlayTracks: 0, audioTracks: 0, items: 0 };
  for (const track of asArray(stored.tracks)) {
    const type = asObject(track)?.type;
    if (type === "overlay") counts.overlayTracks++;
    if (type === "audio") counts.audioTracks++;
    if (type === "overlay" || type === "audio") counts.items += asArray(asObject(track)!.items).length;
  }
  return counts;
}

// Takes either form; answers the message of the first limit that the new document breaks.
export function checkTimelineLimits(next: unknown, previous?: unknown): string | undefined {
  const counts = countTimeline(next);
  if (counts.overlayTracks > maxOverlayTracks) {
    return "A project can have up to 20 overlay tracks. Remove a track and try again.";
  }
  if (counts.audioTracks > maxAudioTracks) {
    return "A project can have up to 10 audio tracks. Remove a track and try again.";
  }
  const previousItems = previous === undefined || previous === null ? -1 : countTimeline(previous).items;
  if (counts.items > maxTimelineItems && counts.items > previousItems) {
    return `A project can have up to 500 timeline items (it would have ${counts.items}). Remove some items and try again.`;
  }
  return undefined;
}
