import type { BarView } from "../../lib/recorder/modes";
import type { BarStore } from "./barStore";
import { Icon } from "../common/icons";

export function BarHeader({ store, view }: { store: BarStore; view: BarView }) {
  return (
    <header className="bar-header">
      <button type="button" className="bar-close" title="Close (Esc)" aria-label="Close (Esc)" onClick={() => void store.close(true)}>
        <Icon name="close" />
      </button>
      <div className="bar-segmented" role="radiogroup" aria-label="Tools">
        <button type="button" role="radio" aria-checked={view === "screenshot"} onClick={() => store.setView("screenshot")}>
          Screenshot
        </button>
        <button type="button" role="radio" aria-checked={view === "record"} onClick={() => store.setView("record")}>
          Video
        </button>
      </div>
    </header>
  );
}

