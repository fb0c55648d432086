import { modeHints, modeLabels, recordModes, studioHelpText } from "../../lib/recorder/modes";
import { usesCtrlKeys } from "../../shell/platform";
import type { BarState, BarStore } from "./barStore";

export function ModeButtons({ store, state }: { store: BarStore; state: BarState }) {
  const hints = modeHints(state.armed === "record" ? state.mode : null);
  const countdown = state.countdown?.kind === "record" ? state.countdown : null;
  return (
    <div className="bar-modes">
      {[...recordModes].reverse().map((mode) => {
        const counting = countdown?.mode === mode;
        const title = counting ? "Cancel the countdown" : mode === "studio" ? studioHelpText(usesCtrlKeys()) : undefined;
        return (
          <button
            key={mode}
            type="button"
            className={mode === state.mode ? "bar-mode bar-mode-selected" : "bar-mode"}
            disabled={store.busy && !counting}
            title={title}
            onClick={() => void store.start(mode)}
          >
            {counting ? <span className="bar-mode-count">{countdown.value}</span> : modeLabels[mode]}
            {!counting && hints[mode] && <kbd>{hints[mode]}</kbd>}
          </button>
        );
      })}
    </div>
  );
}
