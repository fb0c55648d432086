import type { MouseEvent } from "react";
import type { CaptionCue } from "../../lib/captions/track";
import type { WorkingEditState, ZoomEffect } from "../../lib/edit/model";

interface Props {
  durationMs: number;
  edit: WorkingEditState;
  zooms: readonly ZoomEffect[];
  cues: readonly CaptionCue[];
  playheadMs: number;
  selection: { inMs?: number; outMs?: number };
  onSeek(sourceMs: number): void;
}

// The whole recording from left to right: what the trim and the cuts remove, the zooms, the
// captions and the clicks, with the playhead; a click moves the playhead there.
export function TimelineStrip({ durationMs, edit, zooms, cues, playheadMs, selection, onSeek }: Props) {
  const D = Math.max(1, durationMs);
  const at = (ms: number) => `${(Math.max(0, Math.min(D, ms)) / D) * 100}%`;
  const span = (startMs: number, endMs: number) => ({ left: at(startMs), width: at(endMs - startMs) });
  const seek = (event: MouseEvent<HTMLDivElement>) => {
    const bounds = event.currentTarget.getBoundingClientRect();
    if (bounds.width <= 0) return;
    onSeek(((event.clientX - bounds.left) / bounds.width) * D);
  };
  return (
    <div className="timeline" onClick={seek} role="presentation">
      <div className="timeline-row timeline-video" title="Recording">
        <span className="timeline-removed" style={span(0, edit.trim.startMs)} />
        <span className="timeline-removed" style={span(edit.trim.endMs, D)} />
        {edit.cuts.map((cut) => (
          <span key={cut.id} className="timeline-cut" style={span(cut.startMs, cut.endMs)} title="Cut" />
        ))}
        {edit.interactions.clicks.map((click) => (
          <span key={click.id} className="timeline-click" style={{ left: at(click.startMs) }} />
        ))}
      </div>
      <div className="timeline-row" title="Zoom">
        {zooms.map((zoom) => (
          <span key={zoom.id} className="timeline-zoom" style={span(zoom.startMs, zoom.endMs)} />
        ))}
      </div>
      <div className="timeline-row" title="Captions">
        {cues.map((cue) => (
          <span key={cue.id} className="timeline-caption" style={span(cue.startMs, cue.endMs)} />
        ))}
      </div>
      {selection.inMs !== undefined && selection.outMs !== undefined && selection.outMs > selection.inMs && (
        <span className="timeline-selection" style={span(selection.inMs, selection.outMs)} />
      )}
      <span className="timeline-playhead" style={{ left: at(playheadMs) }} />
    </div>
  );
}
