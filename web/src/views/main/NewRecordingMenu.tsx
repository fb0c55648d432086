import { useMenuButton } from "../common/useMenuButton";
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
  const { open, root, button, menu, toggle, closeOnPick, buttonKeys, menuKeys } = useMenuButton();

  const choose = async (entry: Entry) => {
    closeOnPick();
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
        ref={button}
        className="new-recording-button"
        aria-haspopup="menu"
        aria-expanded={open !== null}
        aria-controls={open ? "new-recording-menu" : undefined}
        onClick={toggle}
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
