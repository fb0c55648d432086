import { desktopApi } from "../../shell/desktopApi";
import { featureAvailable, notAvailableText, type Feature } from "../../shell/platform";
import { sizeText } from "../../lib/recorder/source";
import type { BarState, BarStore } from "./barStore";
import { BarHeader } from "./BarHeader";
import { AreaSettingsPopover } from "./AreaSettingsPopover";
import { ConfirmPanel } from "./ConfirmPanel";
import { TimerSelect } from "./TimerSelect";
import { Icon } from "../common/icons";

function Tool({ label, feature, onClick, title }: { label: string; feature: Feature; onClick: () => void; title?: string }) {
  const available = featureAvailable(feature);
  return (
    <button type="button" className="bar-tool" disabled={!available} title={available ? title : notAvailableText()} onClick={onClick}>
      {label}
    </button>
  );
}

function LastArea({ store, state }: { store: BarStore; state: BarState }) {
  const area = state.prefs.area;
  return (
    <div className="bar-row bar-last-area">
      {area && <span className="bar-size">{sizeText(area.width, area.height)}</span>}
      <button type="button" className="bar-link" onClick={() => void store.sameAreaAgain()}>
        Capture the same area again
      </button>
      <button
        type="button"
        className="bar-toggle"
        aria-pressed={state.areaSettingsOpen}
        title="Area settings"
        aria-label="Area settings"
        onClick={() => store.toggleAreaSettings()}
      >
        <Icon name="settings" />
      </button>
      <button type="button" className="bar-link" onClick={() => void desktopApi.showMain(null).catch(() => {})}>
        Open library
      </button>
      {state.areaSettingsOpen && <AreaSettingsPopover />}
    </div>
  );
}

export function ScreenshotView({ store, state }: { store: BarStore; state: BarState }) {
  const armedHere = state.armed !== null && state.armed !== "record";
  return (
    <div className="bar-view bar-screenshot">
      <BarHeader store={store} view="screenshot" />
      {!featureAvailable("screenshots") ? (
        <section className="bar-unavailable">
          <h2>Screenshots</h2>
          <p>{notAvailableText()}</p>
        </section>
      ) : (
        <div className="bar-row bar-tools">
          <Tool label="Area" feature="screenshots" onClick={() => void store.captureArea()} />
          <Tool label="Fullscreen" feature="screenshots" onClick={() => void store.fullscreen()} />
          <Tool label="Window" feature="screenshots" onClick={() => void store.captureWindow()} />
          <Tool label="Scrolling" feature="scrollCapture" onClick={() => void store.scrolling()} />
          <TimerSelect label="Screenshot self-timer" value={state.selfTimer.screenshot} onChange={(s) => store.setSelfTimer("screenshot", s)} />
          <Tool label="OCR" feature="textRecognition" onClick={() => void store.captureText()} />
          <Tool label="SOP" feature="sopCapture" onClick={() => void store.captureSop()} />
          <Tool label="Recording" feature="recording" onClick={() => store.setView("record")} />
        </div>
      )}
      {armedHere || state.pending ? (
        <ConfirmPanel store={store} state={state} />
      ) : state.status ? (
        <p className="bar-status" role="status">
          {state.status}
        </p>
      ) : (
        <LastArea store={store} state={state} />
      )}
    </div>
  );
}
