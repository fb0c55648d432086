import { desktopApi } from "../../shell/desktopApi";
import { featureAvailable, notAvailableText } from "../../shell/platform";
import type { BarState, BarStore } from "./barStore";
import { BarHeader } from "./BarHeader";
import { DeviceRow } from "./DeviceRow";
import { ModeButtons } from "./ModeButtons";
import { SourceRow } from "./SourceRow";
import { TimerSelect } from "./TimerSelect";

function ScreenAccess({ store, asked }: { store: BarStore; asked: boolean }) {
  if (asked)
    return (
      <button type="button" className="bar-primary" onClick={() => void store.restartApp()}>
        Restart Tovrenic
      </button>
    );
  return (
    <button type="button" className="bar-primary" onClick={() => void store.allowScreenAccess()}>
      Allow screen access
    </button>
  );
}

export function RecordView({ store, state }: { store: BarStore; state: BarState }) {
  const available = featureAvailable("recording");
  return (
    <div className="bar-view bar-record">
      <BarHeader store={store} view="record" />
      {state.status && (
        <p className="bar-status" role="status">
          {state.status}
        </p>
      )}
      {state.recorder.phase === "starting" && state.recorder.awaitingDialog && (
        <div className="bar-row bar-awaiting-dialog">
          <p className="bar-status" role="status">
            Waiting for the desktop's screen-sharing dialog: choose what to share there to start recording.
          </p>
          <button type="button" onClick={() => void store.cancelStart()}>
            Cancel
          </button>
        </div>
      )}
      {!available ? (
        <section className="bar-unavailable">
          <h2>Screen recording</h2>
          <p>{notAvailableText()}</p>
        </section>
      ) : (
        <>
          <div className="bar-row bar-options">
            <TimerSelect label="Recording self-timer" value={state.selfTimer.record} onChange={(s) => store.setSelfTimer("record", s)} />
            <button
              type="button"
              className="bar-toggle"
              aria-pressed={state.prefs.prompter}
              onClick={() => void store.toggleTeleprompter()}
            >
              Teleprompter
            </button>
            <button type="button" className="bar-link" onClick={() => void desktopApi.showMain(null).catch(() => {})}>
              Open library
            </button>
          </div>
          {state.screenPermission === false ? (
            <ScreenAccess store={store} asked={state.screenAccessAsked} />
          ) : (
            <>
              <SourceRow store={store} state={state} />
              <DeviceRow store={store} state={state} />
              <ModeButtons store={store} state={state} />
            </>
          )}
        </>
      )}
    </div>
  );
}
