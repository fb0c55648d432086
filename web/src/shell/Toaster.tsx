import { dismissToast, useToasts } from "./toast";
import "./toaster.css";
import { Icon } from "../views/common/icons";

// Shows the window's toasts; render it once per window.
export function Toaster() {
  const toasts = useToasts();
  return (
    <div className="toaster" aria-live="polite">
      {toasts.map((entry) => (
        <div
          key={entry.id}
          className={`toast toast-${entry.kind}`}
          role={entry.kind === "error" ? "alert" : "status"}
          data-toast={entry.kind}
          data-toast-id={entry.id}
        >
          <span className="toast-text">{entry.text}</span>
          {entry.action && (
            <button
              type="button"
              className="toast-action"
              onClick={() => {
                dismissToast(entry.id);
                entry.action!.run();
              }}
            >
              {entry.action.label}
            </button>
          )}
          <button type="button" className="toast-close" title="Close" aria-label="Close" onClick={() => dismissToast(entry.id)}>
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}
