import { useEffect, useRef, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { acceleratorFromKeyEvent, acceleratorLabel } from "../../lib/shortcuts/accelerators";
import { Icon } from "../common/icons";

interface Props {
  value: string | null;
  error?: string;
  label: string;
  onChange(accelerator: string | null): void;
}

const noModifier = (event: KeyboardEvent) => !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;

const hasShortcut = (value: string | null): value is string => value !== null && value.trim() !== "";

// One accelerator: click it and press the new keys. While it records, the program's own shortcuts
// are given back to the desktop so that their keys reach the page.
export function ShortcutField({ value, error, label, onChange }: Props) {
  const [recording, setRecording] = useState(false);
  const latest = useRef(onChange);
  latest.current = onChange;

  useEffect(() => {
    if (!recording) return;
    desktopApi.suspendShortcuts(true).catch(() => {});
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.code === "Escape" && noModifier(event)) {
        setRecording(false);
      } else if ((event.code === "Backspace" || event.code === "Delete") && noModifier(event)) {
        setRecording(false);
        latest.current(null);
      } else {
        const accelerator = acceleratorFromKeyEvent(event);
        if (accelerator === null) return;
        setRecording(false);
        latest.current(accelerator);
      }
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => {
      window.removeEventListener("keydown", onKey, { capture: true });
      desktopApi.suspendShortcuts(false).catch(() => {});
    };
  }, [recording]);

  const classes = ["shortcut-field", recording ? "recording" : error ? "refused" : ""].filter(Boolean).join(" ");
  return (
    <span className="shortcut-field-box">
      <button
        type="button"
        className={classes}
        title={error}
        aria-label={`${label}: ${hasShortcut(value) ? acceleratorLabel(value) : "None"}`}
        aria-pressed={recording}
        onClick={() => setRecording((now) => !now)}
        onBlur={() => setRecording(false)}
      >
        {recording ? "Press keys…" : hasShortcut(value) ? acceleratorLabel(value) : <span className="shortcut-none">None</span>}
      </button>
      {hasShortcut(value) && !recording && (
        <button type="button" className="shortcut-clear" title="Clear" aria-label={`Clear ${label}`} onClick={() => onChange(null)}>
          <Icon name="close" />
        </button>
      )}
    </span>
  );
}
