// Shown in the main window while a guide capture runs whose floating controls could not be shown:
// says why, and offers the two ways out the controls would have offered, Done and Discard.
import { useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { ask } from "../../shell/ask";
import { onSopCaptureState, useDesktopEvent } from "../../shell/events";

interface RunningWithoutControls {
  stepCount: number;
  error: string;
}

// The capture's state when it runs (or is paused) with a reason its controls are missing.
function withoutControls(payload: unknown): RunningWithoutControls | null {
  if (typeof payload !== "object" || payload === null) return null;
  const state = payload as { phase?: unknown; stepCount?: unknown; error?: unknown };
  const running = state.phase === "capturing" || state.phase === "paused";
  if (!running || typeof state.error !== "string" || state.error === "") return null;
  return { stepCount: typeof state.stepCount === "number" ? state.stepCount : 0, error: state.error };
}

export function SopCaptureWithoutControls() {
  const [capture, setCapture] = useState<RunningWithoutControls | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useDesktopEvent(onSopCaptureState, (payload: unknown) => setCapture(withoutControls(payload)));
  useEffect(() => {
    desktopApi.sopCaptureState().then(
      (payload) => setCapture(withoutControls(payload)),
      () => {
        // The next "sop-capture-state" tells.
      },
    );
  }, []);

  if (!capture) return null;
  const run = async (command: () => Promise<unknown>) => {
    setBusy(true);
    setFailure(null);
    try {
      await command();
    } catch (error) {
      setFailure(errorText(error, "The capture could not be ended"));
    } finally {
      setBusy(false);
    }
  };
  const discard = async () => {
    const steps = capture.stepCount;
    if (
      steps > 0 &&
      !(await ask({
        title: "Discard this capture?",
        text: `The ${steps === 1 ? "step" : `${steps} steps`} captured so far will be deleted.`,
        confirm: "Discard",
        danger: true,
      }))
    )
      return;
    await run(() => desktopApi.discardSopCapture());
  };
  const steps = `${capture.stepCount} ${capture.stepCount === 1 ? "step" : "steps"}`;
  return (
    <section className="sop-without-controls" role="alert" aria-label="SOP capture">
      <h2>An SOP capture is running ({steps})</h2>
      <p>{capture.error} Finish or discard the capture here.</p>
      {failure && <p className="sop-without-controls-failure">{failure}</p>}
      <div className="sop-without-controls-actions">
        <button type="button" disabled={busy} onClick={() => void run(() => desktopApi.finishSopCapture())}>
          Done
        </button>
        <button type="button" disabled={busy} onClick={() => void discard()}>
          Discard
        </button>
      </div>
    </section>
  );
}
