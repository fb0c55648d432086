// The Transcription section of the settings screen.
import { desktopApi } from "../../shell/desktopApi";
import { featureAvailable, notAvailableText } from "../../shell/platform";
import { toast } from "../../shell/toast";
import { formatModelSize } from "../../lib/transcription/labels";
import { isSettingsView, type TranscriptionSettingsView } from "../../lib/transcription/types";
import { useTranscriptionSettings } from "./useTranscription";

export function TranscriptionSection() {
  const { settings, setSettings, selected } = useTranscriptionSettings();
  if (!featureAvailable("localTranscription"))
    return (
      <>
        <h2>Transcription</h2>
        <p className="settings-note">Transcribing on this computer: {notAvailableText()}.</p>
      </>
    );

  const save = (next: TranscriptionSettingsView) => {
    setSettings(next);
    desktopApi.saveTranscriptionSettings({ model: next.model, autoTranscribe: next.autoTranscribe }).then(
      (reply) => isSettingsView(reply) && setSettings(reply),
      () => toast.error("Could not save the transcription settings"),
    );
  };

  return (
    <>
      <h2>Transcription</h2>
      {settings && (
        <>
          <div className="settings-row">
            <label className="settings-row-label" htmlFor="transcription-model">
              Model (runs on this computer)
            </label>
            <select
              id="transcription-model"
              value={settings.model}
              onChange={(event) => save({ ...settings, model: event.target.value })}
            >
              {settings.models.map((model) => (
                <option key={model.id} value={model.id}>
                  {model.label} · {formatModelSize(model.sizeBytes)}
                  {model.downloaded ? " · downloaded" : ""}
                </option>
              ))}
            </select>
          </div>
          <p className="settings-note">
            {selected?.description}
            {selected && !selected.downloaded ? " Downloaded the first time you transcribe." : ""}
          </p>
          <label className="settings-row">
            <input
              type="checkbox"
              role="switch"
              checked={settings.autoTranscribe}
              onChange={(event) => save({ ...settings, autoTranscribe: event.target.checked })}
            />
            Transcribe new recordings and imports when they open
          </label>
        </>
      )}
      <p className="settings-note">
        Audio never leaves this computer. Automatic transcription starts once the model has been downloaded.
      </p>
    </>
  );
}
