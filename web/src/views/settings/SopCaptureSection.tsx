import { desktopApi } from "../../shell/desktopApi";
import { ChoiceRow } from "./ChoiceRow";
import { SettingsLoadError } from "./SettingsLoadError";
import { useSettingsRecord, type SettingsSource } from "./useSettingsRecord";

export interface SopCaptureSettings {
  captureTyping: boolean;
  showTypedText: boolean;
  screenshot: "screen" | "window";
  suggestBlur: boolean;
}

export const defaultSopCaptureSettings: SopCaptureSettings = {
  captureTyping: true,
  showTypedText: false,
  screenshot: "screen",
  suggestBlur: true,
};

const screenshotChoices = [
  ["screen", "The whole display"],
  ["window", "Only the window clicked in"],
] as const;

/** A `sop_settings` reply; what is missing or of the wrong kind reads as the default. */
export function readSopCaptureSettings(reply: unknown): SopCaptureSettings {
  const given = (reply ?? {}) as Record<string, unknown>;
  const flag = (key: "captureTyping" | "showTypedText" | "suggestBlur") =>
    typeof given[key] === "boolean"
      ? (given[key] as boolean)
      : defaultSopCaptureSettings[key];
  return {
    captureTyping: flag("captureTyping"),
    showTypedText: flag("showTypedText"),
    screenshot: given.screenshot === "window" ? "window" : "screen",
    suggestBlur: flag("suggestBlur"),
  };
}

function Switch({
  label,
  note,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  note: string;
  checked: boolean;
  disabled: boolean;
  onChange(on: boolean): void;
}) {
  return (
    <>
      <label className="settings-row">
        <input
          type="checkbox"
          role="switch"
          checked={checked}
          disabled={disabled}
          onChange={(event) => onChange(event.target.checked)}
        />
        {label}
      </label>
      <p className="settings-note">{note}</p>
    </>
  );
}

const sopCaptureSource: SettingsSource<SopCaptureSettings> = {
  load: () => desktopApi.sopSettings(),
  save: (settings) => desktopApi.saveSopSettings({ ...settings }),
  read: readSopCaptureSettings,
  fallback: defaultSopCaptureSettings,
  failure: "Could not save the SOP capture settings",
  loadFailure: "Could not read the SOP capture settings",
};

// How a guide capture turns clicks and typing into steps; a change applies from the next capture.
export function SopCaptureSection() {
  const { settings, shown, error, loadError, retry, change: save } = useSettingsRecord(sopCaptureSource);
  const disabled = !settings;

  return (
    <>
      <h2>SOP capture</h2>
      <SettingsLoadError message={loadError} onRetry={retry} />
      <ChoiceRow
        id="sop-screenshot"
        label="Step screenshots show"
        value={shown.screenshot}
        choices={screenshotChoices}
        disabled={disabled}
        onChange={(value) =>
          save({ screenshot: value === "window" ? "window" : "screen" })
        }
      />
      <Switch
        label="Turn typing into steps"
        note="Typing in a field becomes a “Type in …” step."
        checked={shown.captureTyping}
        disabled={disabled}
        onChange={(on) => save({ captureTyping: on })}
      />
      <Switch
        label="Keep the typed text in the steps"
        note="Off: a typing step says where you typed, not what."
        checked={shown.showTypedText}
        disabled={disabled}
        onChange={(on) => save({ showTypedText: on })}
      />
      <Switch
        label="Suggest blurring private details"
        note="E-mail addresses, card numbers and keys read on the screenshots (on this computer) are offered for blurring."
        checked={shown.suggestBlur}
        disabled={disabled}
        onChange={(on) => save({ suggestBlur: on })}
      />
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      <p className="settings-note">A change applies from the next capture.</p>
    </>
  );
}
