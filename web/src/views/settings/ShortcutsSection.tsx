import { useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { portalShortcuts, usesCtrlKeys, waylandLimits, waylandSession } from "../../shell/platform";
import { toast } from "../../shell/toast";
import {
  acceleratorKeyOf,
  acceleratorsAreDefault,
  readShortcutsReply,
  withDefaultAccelerators,
  type ShortcutActionName,
  type ShortcutSettings,
  type ShortcutsReply,
} from "../../lib/shortcuts/settings";
import { ShortcutField } from "./ShortcutField";
import { Icon } from "../common/icons";

export const SHORTCUT_ROWS: readonly { action: ShortcutActionName; label: string; hint: string }[] = [
  { action: "toggle-recorder", label: "Open Tovrenic", hint: "Shows the recorder bar (All-In-One), or hides it" },
  { action: "capture-area", label: "Capture area", hint: "Select an area to screenshot; starts from the last one" },
  { action: "capture-previous-area", label: "Capture previous area", hint: "The last area again" },
  { action: "capture-screen", label: "Capture screen", hint: "Screenshot of the display under the pointer" },
  { action: "capture-window", label: "Capture window", hint: "Screenshot of a window" },
  { action: "scroll-capture", label: "Scrolling capture", hint: "Select an area, then scroll it into one tall screenshot" },
  { action: "self-timer", label: "Self-timer", hint: "Screenshot of the display after the self-timer (5 s when it is off)" },
  { action: "capture-text", label: "Capture text", hint: "Select an area; its text is copied (read on this computer)" },
  {
    action: "capture-sop",
    label: "Capture SOP",
    hint: "Turns your clicks into written steps with screenshots; press again to finish",
  },
  { action: "record", label: "Record screen", hint: "Opens the recording options, or stops a recording" },
];

export function ShortcutsSection() {
  const [reply, setReply] = useState<ShortcutsReply | null>(null);

  useEffect(() => {
    let live = true;
    desktopApi.getShortcuts().then(
      (answer) => live && setReply(readShortcutsReply(answer)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!reply) return null;
  const { settings, errors } = reply;

  // Nothing changes on screen until the program has taken the new settings.
  const save = async (changed: Partial<ShortcutSettings>) => {
    try {
      setReply(readShortcutsReply(await desktopApi.saveShortcuts({ ...settings, ...changed })));
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };

  const ctrlKeys = usesCtrlKeys();
  return (
    <>
      <div className="settings-heading-row">
        <h2>Keyboard shortcuts</h2>
        <label className="settings-check">
          <input type="checkbox" checked={settings.enabled} onChange={(event) => void save({ enabled: event.target.checked })} />
          Use from any app
        </label>
      </div>
      {waylandSession() ? (
        <p className="settings-note" role="note">
          {portalShortcuts() ? waylandLimits.portalShortcuts : waylandLimits.shortcuts}
        </p>
      ) : null}
      <div className={settings.enabled ? "shortcut-rows" : "shortcut-rows off"}>
        {SHORTCUT_ROWS.map(({ action, label, hint }) => {
          const key = acceleratorKeyOf(action);
          const error = errors[action];
          return (
            <div key={action} className="shortcut-row" data-shortcut={action}>
              <div className="shortcut-row-text">
                <div className="shortcut-row-label">{label}</div>
                <div className={error ? "shortcut-row-hint refused" : "shortcut-row-hint"}>{error ?? hint}</div>
              </div>
              <ShortcutField
                value={settings[key]}
                error={error}
                label={label}
                onChange={(accelerator) => void save({ [key]: accelerator })}
              />
            </div>
          );
        })}
      </div>
      <label className="settings-check settings-block">
        <input
          type="checkbox"
          checked={settings.captureImmediately}
          onChange={(event) => void save({ captureImmediately: event.target.checked })}
        />
        <span>
          Capture immediately when a shortcut is pressed (skip the options toolbar)
          <span className="settings-note">
            Off: a capture shortcut opens the toolbar with the last area and settings; {ctrlKeys ? "Enter" : "↩"} or its
            button captures, Esc cancels.
          </span>
        </span>
      </label>
      <div className="shortcut-footer">
        <span className="settings-note">
          Click a shortcut and press the new keys. {ctrlKeys ? "Backspace" : "⌫"} clears it, Esc keeps it.
        </span>
        {!acceleratorsAreDefault(settings) && (
          <button type="button" className="settings-button" onClick={() => void save(withDefaultAccelerators(settings))}>
            <Icon name="reset" /> Defaults
          </button>
        )}
      </div>
    </>
  );
}
