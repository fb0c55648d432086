import { useEffect, useRef, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { toast } from "../../shell/toast";
import "./newRecording.css";

interface Entry {
  id: "record" | "screenshot" | "sop";
  label: string;
  hint: string;
  start(): Promise<unknown>;
  failure: string;
}

// What the main window can start: the recorder bar in either of its views, or a guide capture.
const entries: readonly Entry[] = [
  {
    id: "record",
    label: "Start a recording",
    hint: "The recorder bar: a display, a window or an area",
    start: () => desktopApi.showRecorder("record"),
    failure: "Could not show the recorder bar",
  },
  {
    id: "screenshot",
    label: "Take a screenshot",
    hint: "The recorder bar's screenshot tools",
    start: () => desktopApi.showRecorder("screenshot"),
    failure: "Could not show the recorder bar",
  },
  {
    id: "sop",
    label: "Start an SOP capture",
    hint: "Each click becomes a step with a screenshot",
    start: () => desktopApi.startSopCapture(false),
    failure: "Capture SOP could not start",
  },
];

// The main window's "New recording" button and its menu. The menu closes on a pick, on Escape and
// on a press outside it; a failed start is told in a toast.
export function NewRecordingMenu() {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const pressed = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setOpen(false);
    };
    window.addEventListener("pointerdown", pressed);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointerdown", pressed);
      window.removeEventListener("keydown", key);
    };
  }, [open]);

  const choose = async (entry: Entry) => {
    setOpen(false);
    try {
      await entry.start();
    } catch (failure) {
      toast.error(errorText(failure, entry.failure));
    }
  };

  return (
    <div className="new-recording" ref={root}>
      <button
        type="button"
        className="new-recording-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        New recording
      </button>
      {open && (
        <div className="new-recording-menu" role="menu" aria-label="New recording">
          {entries.map((entry) => (
            <button key={entry.id} type="button" role="menuitem" data-new={entry.id} onClick={() => void choose(entry)}>
              <span className="new-recording-label">{entry.label}</span>
              <span className="new-recording-hint">{entry.hint}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
