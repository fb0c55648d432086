// The size an export comes out at, measured: a few stretches of the edit are rendered with the
// export's own settings, and the bytes a second the encoder reached on them give the whole file's
// size. A formula from the bit rate asked cannot know how little a quiet screen takes.
import { timelineOf } from "../compositor/scene";
import type { Cut, WorkingEditState } from "../edit/model";
import { renderEditedVideo, type RenderRequest, type RenderedVideo } from "./renderEditedVideo";

// Each stretch is as long as the export's distance between forced key frames, so that it holds
// as many of them a second as the export does.
export const probeStretchMs = 2000;
const probeStretches = 2;

// The edit with only the stretches the probe renders kept (the whole edit when it is short), and
// how long they last together.
export function probeEdit(edit: WorkingEditState, durationMs: number): { edit: WorkingEditState; keptMs: number } {
  const timeline = timelineOf(edit, durationMs);
  if (timeline.durationMs <= probeStretches * probeStretchMs * 1.5) return { edit, keptMs: timeline.durationMs };
  const kept: { startMs: number; endMs: number }[] = [];
  for (let i = 0; i < probeStretches; i++) {
    // Spread over the edit: the stretches centred at a quarter and three quarters of it.
    const editedMs = ((2 * i + 1) * timeline.durationMs) / (2 * probeStretches) - probeStretchMs / 2;
    const range = timeline.ranges.find((candidate) => candidate.editedEndMs > editedMs) ?? timeline.ranges[timeline.ranges.length - 1];
    const startMs = range.startMs + Math.max(0, editedMs - range.editedStartMs);
    kept.push({ startMs, endMs: Math.min(range.endMs, startMs + probeStretchMs) });
  }
  const cuts: Cut[] = [];
  let cursor = 0;
  kept.forEach((stretch, i) => {
    if (stretch.startMs > cursor) cuts.push({ id: `probe-${i}`, startMs: cursor, endMs: stretch.startMs });
    cursor = Math.max(cursor, stretch.endMs);
  });
  if (cursor < durationMs) cuts.push({ id: "probe-end", startMs: cursor, endMs: durationMs });
  const probe = { ...edit, trim: { startMs: 0, endMs: durationMs }, cuts };
  return { edit: probe, keptMs: timelineOf(probe, durationMs).durationMs };
}

export type ProbeRequest = Omit<RenderRequest, "output" | "onProgress" | "realTime">;

// The size in bytes the export of `request` comes out at, from a render of its probe stretches.
export async function measuredExportBytes(
  request: ProbeRequest,
  render: (request: RenderRequest) => Promise<RenderedVideo> = renderEditedVideo,
): Promise<number> {
  const editedMs = timelineOf(request.editState, request.durationMs).durationMs;
  const probe = probeEdit(request.editState, request.durationMs);
  if (probe.keptMs <= 0) return 0;
  const rendered = await render({ ...request, editState: probe.edit });
  return Math.round((rendered.sizeBytes * editedMs) / probe.keptMs);
}
