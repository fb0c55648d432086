import type { SaveStatus } from "./useEditorSession";

interface Props {
  status: SaveStatus;
  dirty: boolean;
  onOverwrite(): void;
  onReload(): void;
}

export function SaveStatusBar({ status, dirty, onOverwrite, onReload }: Props) {
  if (status.kind === "failed" && status.conflict) {
    return (
      <div className="editor-banner editor-conflict" role="alert">
        <span>{status.message}</span>
        <button type="button" onClick={onOverwrite}>
          Save anyway
        </button>
        <button type="button" onClick={onReload}>
          Load the other changes
        </button>
      </div>
    );
  }
  if (status.kind === "failed") {
    return (
      <p className="editor-status editor-error" role="alert">
        {status.message}
      </p>
    );
  }
  const text = status.kind === "saving" ? "Saving…" : dirty ? "Unsaved changes" : status.kind === "saved" ? "Saved" : "";
  return (
    <p className="editor-status" role="status">
      {text}
    </p>
  );
}
