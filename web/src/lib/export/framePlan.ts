// Which moment of the recording each output frame shows, and when it is shown.
import type { EditedTimeline } from "../edit/timeline";

export interface PlannedFrame {
  index: number;
  timestampUs: number;
  durationUs: number;
  sourceMs: number;
  rangeIndex: number;
  keyFrame: boolean;
}

export function frameCount(editedDurationMs: number, rate: number): number {
  return Math.max(1, Math.round((editedDurationMs * rate) / 1000));
}

export function planFrames(timeline: EditedTimeline, rate: number): PlannedFrame[] {
  const count = frameCount(timeline.durationMs, rate);
  const keyInterval = Math.max(1, Math.round(rate * 2));
  const timestamp = (i: number) => Math.round((i * 1_000_000) / rate);
  const frames: PlannedFrame[] = [];
  let previousRange = -1;
  for (let index = 0; index < count; index++) {
    const timestampUs = timestamp(index);
    const editedMs = timestampUs / 1000;
    let rangeIndex = timeline.ranges.findIndex((range) => editedMs < range.editedEndMs);
    if (rangeIndex < 0) rangeIndex = timeline.ranges.length - 1;
    const range = timeline.ranges[rangeIndex];
    const sourceMs = range ? Math.min(range.startMs + (editedMs - range.editedStartMs), range.endMs - 0.5) : 0;
    frames.push({
      index,
      timestampUs,
      durationUs: timestamp(index + 1) - timestampUs,
      sourceMs: Math.max(range?.startMs ?? 0, sourceMs),
      rangeIndex,
      keyFrame: index % keyInterval === 0 || rangeIndex !== previousRange,
    });
    previousRange = rangeIndex;
  }
  return frames;
}
