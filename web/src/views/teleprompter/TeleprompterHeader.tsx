import { dragWindowFrom } from "../../shell/ownWindow";
import type { RecordingStatus } from "../../lib/teleprompter/take";
import { Icon } from "../common/icons";

interface HeaderProps {
  status: RecordingStatus;
  hasScript: boolean;
  editing: boolean;
  checklistOpen: boolean;
  onChecklist(): void;
  onDone(): void;
  onEdit(): void;
  onClose(): void;
}

function StatusBadge({ status }: { status: RecordingStatus }) {
  if (status === "recording") return <span className="tp-badge tp-badge-recording">Recording</span>;
  if (status === "paused") return <span className="tp-badge tp-badge-paused">Paused</span>;
  return null;
}

export function TeleprompterHeader(props: HeaderProps) {
  const { status, hasScript, editing, checklistOpen } = props;
  const taking = status === "recording" || status === "paused";
  return (
    <header className="tp-header" onMouseDown={dragWindowFrom}>
      <Icon name="teleprompter" className="tp-icon" />
      <h1 className="tp-title">Teleprompter</h1>
      <StatusBadge status={status} />
      <div className="tp-header-actions">
        {hasScript && (
          <button
            type="button"
            className="tp-header-button"
            aria-pressed={checklistOpen}
            title="Tick what you covered"
            onClick={props.onChecklist}
          >
            Checklist
          </button>
        )}
        {editing ? (
          <button type="button" className="tp-header-button" disabled={!hasScript} onClick={props.onDone}>
            Done
          </button>
        ) : (
          <button
            type="button"
            className="tp-header-button"
            disabled={taking}
            title={taking ? "Stop recording to edit the script" : "Edit the script and settings"}
            onClick={props.onEdit}
          >
            Script
          </button>
        )}
        <button
          type="button"
          className="tp-close"
          aria-label="Close teleprompter"
          title="Close teleprompter"
          onClick={props.onClose}
        >
          <Icon name="close" />
        </button>
      </div>
    </header>
  );
}
