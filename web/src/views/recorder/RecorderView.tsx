import { useRef } from "react";
import { dragWindowFrom } from "../../shell/ownWindow";
import { CompactBar } from "./CompactBar";
import { RecordView } from "./RecordView";
import { ScreenshotView } from "./ScreenshotView";
import { useBarSize } from "./useBarSize";
import { useBarStore } from "./useBarStore";
import "./recorder.css";

export function RecorderView() {
  const [store, state] = useBarStore();
  const outer = useRef<HTMLDivElement>(null);
  useBarSize(outer);
  const compact = state.recorder.phase === "recording" || state.recorder.phase === "stopping" || state.finishing;
  return (
    <main data-view="recorder" className="recorder-page">
      <div ref={outer} className={compact ? "bar bar-is-compact" : "bar"} onMouseDown={dragWindowFrom}>
        {compact ? (
          <CompactBar store={store} state={state} />
        ) : state.view === "screenshot" ? (
          <ScreenshotView store={store} state={state} />
        ) : (
          <RecordView store={store} state={state} />
        )}
      </div>
    </main>
  );
}
