import { cameraLabel, microphoneLabel } from "../../lib/recorder/devices";
import { keyLevelText } from "../../lib/recorder/keystrokes";
import type { BarState, BarStore } from "./barStore";

// Select values for the choices that are not a device id.
const noDevice = "\u0000off";
const defaultDevice = "\u0000default";
const nothingConnected = "\u0000nothing";

function Toggle({ label, on, onChange, title }: { label: string; on: boolean; onChange: () => void; title?: string }) {
  return (
    <button type="button" className="bar-toggle" aria-pressed={on} title={title} onClick={onChange}>
      {label}
    </button>
  );
}

export function DeviceRow({ store, state }: { store: BarStore; state: BarState }) {
  const { prefs } = state;
  const micValue = prefs.micId === "off" ? noDevice : prefs.micId === "" ? defaultDevice : prefs.micId;
  const cameraValue = prefs.cameraId === null ? noDevice : prefs.cameraId === "" ? defaultDevice : prefs.cameraId;
  return (
    <div className="bar-row bar-devices">
      <select
        aria-label="Microphone"
        value={micValue}
        onChange={(event) => {
          const value = event.target.value;
          store.setPrefs({ micId: value === noDevice ? "off" : value === defaultDevice ? "" : value });
        }}
      >
        <option value={noDevice}>No microphone</option>
        <option value={defaultDevice}>Default microphone</option>
        {state.microphones.map((mic) => (
          <option key={mic.id} value={mic.id}>
            {microphoneLabel(mic)}
          </option>
        ))}
      </select>
      <Toggle label="System audio" on={prefs.systemAudio} onChange={() => store.setPrefs({ systemAudio: !prefs.systemAudio })} />
      <select
        aria-label="Camera"
        value={state.cameras.length === 0 ? noDevice : cameraValue}
        onChange={(event) => {
          const value = event.target.value;
          void store.chooseCamera(value === noDevice ? null : value === defaultDevice ? "" : value);
        }}
      >
        <option value={noDevice}>No camera</option>
        {state.cameras.length > 0 ? (
          <option value={defaultDevice}>Default camera</option>
        ) : (
          <option value={nothingConnected} disabled>
            No camera is connected
          </option>
        )}
        {state.cameras.map((camera, position) => (
          <option key={camera.deviceId || position} value={camera.deviceId}>
            {cameraLabel(camera, position)}
          </option>
        ))}
      </select>
      <Toggle
        label="Click highlights"
        on={prefs.clickHighlights}
        onChange={() => store.setPrefs({ clickHighlights: !prefs.clickHighlights })}
      />
      <Toggle
        label={keyLevelText[state.keyLevel ?? "off"]}
        on={state.keyLevel !== null && state.keyLevel !== "off"}
        onChange={() => void store.toggleKeystrokes()}
      />
    </div>
  );
}
