import { elapsedText } from "../../lib/recorder/elapsed";
import type { BarState, BarStore } from "./barStore";
import { useElapsed } from "./useElapsed";

export function CompactBar({ store, state }: { store: BarStore; state: BarState }) {
  const recording = state.recorder.phase === "recording" ? state.recorder : null;
  const elapsed = useElapsed(recording);
  const paused = recording?.pausedAt != null;
  const message = state.finishing ? "Saving MP4…" : state.status;
  return (
    <div className="bar-compact" data-testid="compact-bar">
      <span className={paused ? "bar-paused-sign" : "bar-live-dot"} role="img" aria-label={paused ? "Paused" : "Recording"} />
      <span className="bar-elapsed">{elapsedText(elapsed)}</span>
      {message && <span className="bar-compact-status">{message}</span>}
      <div className="bar-compact-buttons">
        <button type="button" disabled={!recording} onClick={() => void store.discard()}>
          Discard recording
        </button>
        <button type="button" disabled={!recording} onClick={() => void (paused ? store.resume() : store.pause())}>
          {paused ? "Resume" : "Pause"}
        </button>
        <button type="button" className="bar-stop" disabled={!recording} onClick={() => void store.stop()}>
          Stop recording
        </button>
      </div>
    </div>
  );
}
