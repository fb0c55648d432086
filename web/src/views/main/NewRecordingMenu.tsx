import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { itemsOf, movedTo } from "../common/rovingFocus";
import { isTab } from "../common/useDialog";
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

// The main window's "New recording" button and its menu. Opening it puts the focus on its first
// entry (the last with the Up arrow); the arrow keys, Home and End move among the entries; a pick,
// Escape, Tab and a press outside close it, Escape giving the focus back to the button. A failed
// start is told in a toast.
export function NewRecordingMenu() {
  const [open, setOpen] = useState<"first" | "last" | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const items = menu.current ? itemsOf(menu.current, "menuitem") : [];
    (open === "first" ? items[0] : items[items.length - 1])?.focus();
    const pressed = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(null);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setOpen(null);
      button.current?.focus();
    };
    window.addEventListener("pointerdown", pressed);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointerdown", pressed);
      window.removeEventListener("keydown", key);
    };
  }, [open]);

  const choose = async (entry: Entry) => {
    setOpen(null);
    button.current?.focus();
    try {
      await entry.start();
    } catch (failure) {
      toast.error(errorText(failure, entry.failure));
    }
  };

  const buttonKeys = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    setOpen(event.key === "ArrowDown" ? "first" : "last");
  };

  const menuKeys = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (isTab(event)) {
      setOpen(null);
      return;
    }
    const next = movedTo(itemsOf(event.currentTarget, "menuitem"), event.target as Element, event.key, "vertical");
    if (!next) return;
    event.preventDefault();
    next.focus();
  };

  return (
    <div className="new-recording" ref={root}>
      <button
        type="button"
        ref={button}
        className="new-recording-button"
        aria-haspopup="menu"
        aria-expanded={open !== null}
        aria-controls={open ? "new-recording-menu" : undefined}
        onClick={() => setOpen(open ? null : "first")}
        onKeyDown={buttonKeys}
      >
        New recording
      </button>
      {open && (
        <div className="new-recording-menu" id="new-recording-menu" ref={menu} role="menu" aria-label="New recording" onKeyDown={menuKeys}>
          {entries.map((entry) => (
            <button key={entry.id} type="button" role="menuitem" tabIndex={-1} data-new={entry.id} onClick={() => void choose(entry)}>
              <span className="new-recording-label">{entry.label}</span>
              <span className="new-recording-hint">{entry.hint}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
