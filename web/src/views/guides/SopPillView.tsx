import { useEffect, useState, type ReactNode } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onSopCaptureState, useDesktopEvent } from "../../shell/events";
import { fragmentQuery, useTransparentPage } from "../helpers/fragmentQuery";
import { dragWindowFrom } from "../../shell/ownWindow";
import { liveStepSummary, type CaptureEvent } from "../../lib/guides/capture";
import { waylandLimits } from "../../shell/platform";
import { acceleratorLabel } from "../../lib/shortcuts/accelerators";
import { DEFAULT_SHORTCUT_SETTINGS, readShortcutsReply, type ShortcutSettings } from "../../lib/shortcuts/settings";
import "./sopPill.css";

interface PillState {
  phase: string;
  stepCount: number;
  events: CaptureEvent[];
  error: string | null;
}

type Action = "start" | "pause" | "undo" | "discard" | "done";

function readState(payload: unknown): PillState | null {
  if (typeof payload !== "object" || payload === null) return null;
  const state = payload as Partial<PillState>;
  return {
    phase: typeof state.phase === "string" ? state.phase : "idle",
    stepCount: typeof state.stepCount === "number" ? state.stepCount : 0,
    events: Array.isArray(state.events) ? state.events : [],
    error: typeof state.error === "string" ? state.error : null,
  };
}

// The instruction's "**bold**" parts, emphasised; backslash escapes shown as the character.
function Instruction({ text }: { text: string }) {
  const parts: ReactNode[] = [];
  let plain = "";
  let strong = false;
  const flush = (key: number) => {
    if (plain) parts.push(strong ? <strong key={key}>{plain}</strong> : plain);
    plain = "";
  };
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] === "\\" && i + 1 < text.length) {
      plain += text[i + 1];
      i += 1;
    } else if (text.startsWith("**", i)) {
      flush(i);
      strong = !strong;
      i += 1;
    } else plain += text[i];
  }
  flush(text.length);
  return <span className="sop-pill-instruction">{parts}</span>;
}

const stepsText = (count: number) => `${count} ${count === 1 ? "step" : "steps"}`;

// The shortcut that finishes the capture as the user has set it, if it is on.
const finishChord = (settings: Readonly<ShortcutSettings>) =>
  settings.enabled && settings.captureSop ? acceleratorLabel(settings.captureSop) : null;

export function SopPillView() {
  useTransparentPage();
  const [state, setState] = useState<PillState | null>(null);
  const [pending, setPending] = useState<Action | null>(null);
  const [ownError, setOwnError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [chord, setChord] = useState(() => finishChord(DEFAULT_SHORTCUT_SETTINGS));

  useDesktopEvent(onSopCaptureState, (payload: unknown) => setState(readState(payload)));
  useEffect(() => {
    desktopApi.sopCaptureState().then(
      (payload) => setState((current) => current ?? readState(payload)),
      () => {
        // The first "sop-capture-state" fills the pill.
      },
    );
  }, []);
  useEffect(() => {
    desktopApi.getShortcuts().then(
      (reply) => setChord(finishChord(readShortcutsReply(reply).settings)),
      () => {
        // The tooltip keeps the default shortcut.
      },
    );
  }, []);

  const run = async (action: Action, command: () => Promise<unknown>) => {
    setPending(action);
    setOwnError(null);
    try {
      await command();
    } catch (error) {
      setOwnError(errorText(error));
    } finally {
      setPending(null);
    }
  };

  if (!state) return <main data-view="sop-pill" className="sop-pill" onMouseDown={dragWindowFrom} />;
  const error = ownError ?? state.error;

  if (state.phase === "idle" && error) {
    const close = () => run("discard", () => desktopApi.discardSopCapture());
    return (
      <main data-view="sop-pill" className="sop-pill sop-pill-error" onMouseDown={dragWindowFrom}>
        <header>
          <h1>Capture SOP could not start</h1>
          <button type="button" aria-label="Close" onClick={close}>
            ×
          </button>
        </header>
        <p role="alert">{error}</p>
        <footer>
          <button type="button" onClick={() => run("start", () => desktopApi.startSopCapture(false))}>
            Try again
          </button>
          <button type="button" onClick={close}>
            Close
          </button>
        </footer>
      </main>
    );
  }

  const saving = state.phase === "finishing" || pending === "done";
  const paused = state.phase === "paused";
  const summary = liveStepSummary(state.events);
  const count = state.events.length > 0 ? summary.count : state.stepCount;
  const headline = saving ? "Saving SOP…" : paused ? "Paused" : "Capturing SOP";
  const discard = () => run("discard", () => desktopApi.discardSopCapture());

  let line: ReactNode;
  let lineTitle: string | undefined;
  if (error) line = <span className="sop-pill-failure">{error}</span>;
  else if (summary.lastInstruction) line = <Instruction text={summary.lastInstruction} />;
  else if (paused) line = "Clicks are not captured while paused";
  // This window may not ask for the platform record: its address says when the desktop is Wayland.
  else if (fragmentQuery().get("session") === "wayland") {
    line = waylandLimits.clicksShort;
    lineTitle = waylandLimits.clicks;
  } else line = "Click through the task. Each click is a step.";

  const buttons = confirming ? (
    <div className="sop-pill-buttons">
      <button type="button" onClick={discard}>
        Discard {stepsText(count)}
      </button>
      <button type="button" onClick={() => setConfirming(false)}>
        Keep
      </button>
    </div>
  ) : (
    <div className="sop-pill-buttons">
      <button
        type="button"
        title={paused ? "Resume capturing" : "Pause: clicks are not steps until you resume"}
        disabled={saving || pending !== null}
        onClick={() => run("pause", () => desktopApi.pauseSopCapture(!paused))}
      >
        {paused ? "Resume" : "Pause"}
      </button>
      <button
        type="button"
        title="Delete the last step"
        disabled={saving || pending !== null || count === 0}
        onClick={() => run("undo", () => desktopApi.deleteLastSopStep())}
      >
        Delete last step
      </button>
      <button
        type="button"
        title="Discard this capture"
        disabled={saving}
        onClick={() => (count === 0 ? discard() : setConfirming(true))}
      >
        Discard
      </button>
      <button
        type="button"
        title={chord ? `Finish and review the steps (${chord})` : "Finish and review the steps"}
        disabled={saving}
        onClick={() => run("done", () => desktopApi.finishSopCapture())}
      >
        {saving ? <span className="sop-pill-spinner" role="status" aria-label="Saving" /> : null}
        Done
      </button>
    </div>
  );

  return (
    <main data-view="sop-pill" className="sop-pill" onMouseDown={dragWindowFrom}>
      <div className="sop-pill-top">
        <span className={paused ? "sop-pill-dot paused" : "sop-pill-dot live"} aria-hidden="true" />
        <div className="sop-pill-headline">{headline}</div>
        {buttons}
      </div>
      <div className="sop-pill-line" title={lineTitle}>
        <span className="sop-pill-badge">{stepsText(count)}</span> {line}
      </div>
    </main>
  );
}
