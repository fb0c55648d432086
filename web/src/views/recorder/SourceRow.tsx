import { chosenDisplay, displayLabel, sourceSizeText } from "../../lib/recorder/source";
import type { SourceKind } from "../../lib/recorder/barPrefs";
import type { BarState, BarStore } from "./barStore";

const kinds: { kind: SourceKind; label: string }[] = [
  { kind: "display", label: "Display" },
  { kind: "window", label: "Window" },
  { kind: "area", label: "Area" },
];

export function SourceRow({ store, state }: { store: BarStore; state: BarState }) {
  const { prefs, displays } = state;
  const size = sourceSizeText(prefs, displays, state.chosenWindow);
  const choose = (kind: SourceKind) => {
    if (kind === "display") store.chooseDisplaySource();
    else if (kind === "window") void store.chooseWindowSource();
    else void store.chooseAreaSource();
  };
  return (
    <div className="bar-row bar-sources">
      <div className="bar-segmented" role="radiogroup" aria-label="What to record">
        {kinds.map(({ kind, label }) => (
          <button
            key={kind}
            type="button"
            role="radio"
            aria-checked={prefs.sourceKind === kind}
            onClick={() => choose(kind)}
          >
            {label}
          </button>
        ))}
      </div>
      {prefs.sourceKind === "display" && displays.length > 1 && (
        <select
          aria-label="Display"
          value={chosenDisplay(displays, prefs.displayId)?.id}
          onChange={(event) => store.chooseDisplay(Number(event.target.value))}
        >
          {displays.map((display, position) => (
            <option key={display.id} value={display.id}>
              {displayLabel(display, position)}
            </option>
          ))}
        </select>
      )}
      {prefs.sourceKind === "window" && state.chosenWindow && (
        <span className="bar-window-name">{state.chosenWindow.appName}</span>
      )}
      {size && prefs.sourceKind === "area" ? (
        <button type="button" className="bar-size" title="Adjust the area" onClick={() => void store.chooseAreaSource()}>
          {size}
        </button>
      ) : (
        size && <span className="bar-size">{size}</span>
      )}
    </div>
  );
}
