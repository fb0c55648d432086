import { useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onScrollCaptureProgress, useDesktopEvent } from "../../shell/events";
import { dragWindowFrom } from "../../shell/ownWindow";
import { useTransparentPage } from "../helpers/fragmentQuery";
import { readProgress, scrollCaptureName, startingProgress, statusText } from "./scrollProgress";
import "./scrollCapture.css";
import { Icon } from "../common/icons";

// How the native side ends the error of a Done whose picture it keeps for another try.
const keptForAnotherTry = "The picture is kept";

export function ScrollCaptureView() {
  useTransparentPage();
  const [progress, setProgress] = useState(startingProgress);
  const [saving, setSaving] = useState(false);
  // A Done that failed without keeping the picture: nothing is left to save.
  const [lost, setLost] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useDesktopEvent(onScrollCaptureProgress, (payload: unknown) => setProgress(readProgress(payload)));

  const line = error ?? progress.message ?? statusText(progress.status);
  const warn = error !== null || progress.status === "lost" || progress.status === "error";

  async function toggleAuto() {
    const enabled = !progress.auto;
    try {
      await desktopApi.setScrollAuto(enabled);
      setError(null);
      setProgress((current) => ({ ...current, auto: enabled }));
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  async function finish() {
    setSaving(true);
    try {
      await desktopApi.finishScrollCapture(scrollCaptureName(new Date()));
    } catch (failure) {
      const text = errorText(failure);
      setSaving(false);
      setLost(!text.includes(keptForAnotherTry));
      setError(text);
    }
  }

  return (
    <main data-view="scroll-capture" className="scroll-capture" onMouseDown={dragWindowFrom}>
      <div className="scroll-panel">
        <span className="scroll-dot" aria-hidden="true" />
        <div className="scroll-text">
          <div className={warn ? "scroll-line scroll-warn" : "scroll-line"} title={line} role="status">
            {line}
          </div>
          {progress.height !== 0 && (
            <div className="scroll-size">
              {progress.width.toLocaleString()} × {progress.height.toLocaleString()} px
            </div>
          )}
        </div>
        <button
          type="button"
          className={progress.auto ? "scroll-auto scroll-on" : "scroll-auto"}
          title="Scroll for me until the end of the page"
          aria-pressed={progress.auto}
          onClick={toggleAuto}
        >
          <Icon name="scroll-down" /> {progress.auto ? "Stop" : "Auto-scroll"}
        </button>
        <button
          type="button"
          className="scroll-done"
          disabled={saving || lost || progress.height === 0}
          onClick={finish}
        >
          <Icon name={saving ? "spinner" : "check"} spin={saving} className={saving ? "scroll-spinner" : undefined} />{" "}
          Done
        </button>
        <button
          type="button"
          className="scroll-cancel"
          title="Cancel"
          aria-label="Cancel"
          onClick={() => desktopApi.cancelScrollCapture().catch(() => {})}
        >
          <Icon name="close" />
        </button>
      </div>
    </main>
  );
}
