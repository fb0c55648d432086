import { chosenDisplay, displayLabel, sizeText, windowTargetText } from "../../lib/recorder/source";
import { timerButtonText } from "../../lib/recorder/selfTimer";
import type { BarState, BarStore } from "./barStore";

function Target({ store, state }: { store: BarStore; state: BarState }) {
  const { armed, pending, displays } = state;
  if (armed === "capture-area" || armed === "capture-previous-area" || armed === "scroll-capture") {
    const area = state.pickerArea;
    return (
      <div className="bar-target">
        <strong>{armed === "scroll-capture" ? "Scrolling capture" : "Area"}</strong>
        <span>{area ? sizeText(area.width, area.height) : "Select an area"}</span>
      </div>
    );
  }
  if (pending?.kind === "display") {
    const display = pending.display;
    const position = display ? displays.findIndex((d) => d.id === display.id) : -1;
    return (
      <div className="bar-target">
        <strong>{pending.timer ? `Fullscreen · ${timerButtonText(pending.timer)}` : "Fullscreen"}</strong>
        <span>{display ? displayLabel(display, Math.max(0, position)) : "Display under the pointer"}</span>
        {displays.length > 1 && (
          <select
            aria-label="Display"
            value={display?.id ?? chosenDisplay(displays)?.id}
            onChange={(event) => {
              const chosen = displays.find((d) => d.id === Number(event.target.value));
              if (chosen) store.choosePendingDisplay(chosen);
            }}
          >
            {displays.map((d, index) => (
              <option key={d.id} value={d.id}>
                {displayLabel(d, index)}
              </option>
            ))}
          </select>
        )}
      </div>
    );
  }
  if (pending?.kind === "window" || armed === "capture-window") {
    return (
      <div className="bar-target">
        <strong>Window</strong>
        {pending?.kind === "window" && <span>{windowTargetText(pending.window)}</span>}
        <button type="button" className="bar-link" onClick={() => void store.captureWindow()}>
          Choose…
        </button>
      </div>
    );
  }
  return null;
}

export function ConfirmPanel({ store, state }: { store: BarStore; state: BarState }) {
  return (
    <div className="bar-confirm">
      <Target store={store} state={state} />
      <div className="bar-confirm-buttons">
        <button type="button" onClick={() => void store.cancelArmed()}>
          Cancel
        </button>
        <button type="button" className="bar-primary" onClick={() => void store.confirm()}>
          {state.armed === "scroll-capture" ? "Start" : "Capture"}
        </button>
      </div>
    </div>
  );
}
