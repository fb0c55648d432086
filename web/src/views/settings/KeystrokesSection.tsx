import { desktopApi } from "../../shell/desktopApi";
import { ChoiceRow } from "./ChoiceRow";
import { SettingsLoadError } from "./SettingsLoadError";
import { useSettingsRecord, type SettingsSource } from "./useSettingsRecord";

export interface KeyStyle {
  theme: "dark" | "light";
  size: "small" | "medium" | "large";
  position: "bottom" | "bottomLeft" | "bottomRight" | "top";
}

export interface KeystrokeSettings {
  capture: "off" | "shortcuts" | "all";
  style: KeyStyle;
}

export const defaultKeystrokeSettings: KeystrokeSettings = {
  capture: "off",
  style: { theme: "dark", size: "medium", position: "bottom" },
};

const captureChoices = [
  ["off", "Off"],
  ["shortcuts", "Shortcuts only (keys pressed with Ctrl, Alt or Super)"],
  ["all", "Every key"],
] as const;
const themeChoices = [
  ["dark", "Dark"],
  ["light", "Light"],
] as const;
const sizeChoices = [
  ["small", "Small"],
  ["medium", "Medium"],
  ["large", "Large"],
] as const;
const positionChoices = [
  ["bottom", "Bottom centre"],
  ["bottomLeft", "Bottom left"],
  ["bottomRight", "Bottom right"],
  ["top", "Top centre"],
] as const;

function oneOf<T extends string>(
  value: unknown,
  choices: readonly (readonly [T, string])[],
  fallback: T,
): T {
  return choices.some(([choice]) => choice === value) ? (value as T) : fallback;
}

/** The settings of a `keystroke_settings` reply; what is missing or unknown reads as the default. */
export function readKeystrokeSettings(reply: unknown): KeystrokeSettings {
  const settings = ((reply ?? {}) as { settings?: unknown }).settings as
    Record<string, unknown> | undefined;
  const style = (settings?.style ?? {}) as Record<string, unknown>;
  const fallback = defaultKeystrokeSettings;
  return {
    capture: oneOf(settings?.capture, captureChoices, fallback.capture),
    style: {
      theme: oneOf(style.theme, themeChoices, fallback.style.theme),
      size: oneOf(style.size, sizeChoices, fallback.style.size),
      position: oneOf(style.position, positionChoices, fallback.style.position),
    },
  };
}

const keystrokeSource: SettingsSource<KeystrokeSettings> = {
  load: () => desktopApi.keystrokeSettings(),
  save: (settings) => desktopApi.saveKeystrokeSettings({ ...settings, style: { ...settings.style } }),
  read: readKeystrokeSettings,
  fallback: defaultKeystrokeSettings,
  failure: "Could not save the keystroke settings",
  loadFailure: "Could not read the keystroke settings",
};

// Which keys recordings log and how the editor shows them.
export function KeystrokesSection() {
  const { settings, shown, error, loadError, retry, change } = useSettingsRecord(keystrokeSource);
  const style = (next: Partial<KeyStyle>) =>
    change({ style: { ...shown.style, ...next } });

  return (
    <>
      <h2>Keystrokes</h2>
      <SettingsLoadError message={loadError} onRetry={retry} />
      <ChoiceRow
        id="keystrokes-capture"
        label="Log keystrokes in recordings"
        value={shown.capture}
        choices={captureChoices}
        disabled={!settings}
        onChange={(value) =>
          change({ capture: oneOf(value, captureChoices, "off") })
        }
      />
      <ChoiceRow
        id="keystrokes-theme"
        label="Keystroke overlay"
        value={shown.style.theme}
        choices={themeChoices}
        disabled={!settings}
        onChange={(value) =>
          style({ theme: oneOf(value, themeChoices, "dark") })
        }
      />
      <ChoiceRow
        id="keystrokes-size"
        label="Size"
        value={shown.style.size}
        choices={sizeChoices}
        disabled={!settings}
        onChange={(value) =>
          style({ size: oneOf(value, sizeChoices, "medium") })
        }
      />
      <ChoiceRow
        id="keystrokes-position"
        label="Position"
        value={shown.style.position}
        choices={positionChoices}
        disabled={!settings}
        onChange={(value) =>
          style({ position: oneOf(value, positionChoices, "bottom") })
        }
      />
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      <p className="settings-note">
        The keys are logged on this computer beside the recording and shown in
        the editor, where each can be hidden. A change applies from the next
        recording.
      </p>
    </>
  );
}
