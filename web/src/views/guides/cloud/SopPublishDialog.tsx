// The dialog that publishes the cloud guide as its next numbered version, after updating the
// cloud copy first when a local draft changed since its last upload.
import { useState } from "react";
import { validateSopDocument } from "../../../lib/guides/derived";
import type { SopDocument } from "../../../lib/guides/document";
import { conflictPublishText, isSopConflictMessage, nextSopVersionLabel, type CloudSopRecord } from "../../../lib/guides/cloudPublish";
import { errorText } from "../../../shell/errorText";
import { toast } from "../../../shell/toast";
import { Icon } from "../../common/icons";
import { CloudDialog } from "./CloudDialog";

/** The cloud calls of the dialog; a failure rejects with the error whose text the toast shows. */
export interface SopPublishBackend {
  /** Publishes with the note; answers the new version, or null when nothing was published. */
  publish(changeNote: string): Promise<number | null>;
  /** Reads the record again after an attempt; left out where the screen follows it live. */
  reload?(): Promise<void>;
}

interface Props {
  record: CloudSopRecord;
  document: SopDocument;
  backend: SopPublishBackend;
  onClose(): void;
  /** A local draft changed since its last upload: publishing updates the cloud copy first. */
  localChanges?: boolean;
  /** The cloud copy changed after the last upload of a local draft. */
  remoteChanges?: boolean;
  /** The note goes out as typed instead of trimmed. */
  noteAsTyped?: boolean;
  /** Shown instead of a failure that says the guide changed meanwhile; none shows the failure's own text. */
  conflictText?: string | null;
}

export const maxChangeNote = 500;

export function SopPublishDialog({
  record,
  document,
  backend,
  onClose,
  localChanges = false,
  remoteChanges = false,
  noteAsTyped = false,
  conflictText = conflictPublishText,
}: Props) {
  const [note, setNote] = useState("");
  const [publishing, setPublishing] = useState(false);
  const problems = validateSopDocument(document);
  const errors = problems.filter((problem) => problem.level === "error");
  const warnings = problems.filter((problem) => problem.level === "warning");
  const blocked = !localChanges && remoteChanges;

  async function publish() {
    setPublishing(true);
    try {
      const version = await backend.publish(noteAsTyped ? note : note.trim());
      if (version === null) return;
      toast.success(`Published v${version}`);
      setNote("");
      void backend.reload?.();
      onClose();
    } catch (failure) {
      const text = errorText(failure, "The guide could not be published.") || "The guide could not be published.";
      toast.error(conflictText !== null && isSopConflictMessage(text) ? conflictText : text);
      void backend.reload?.();
    } finally {
      setPublishing(false);
    }
  }

  return (
    <CloudDialog title={`Publish ${nextSopVersionLabel(record)}`} busy={publishing} onClose={onClose}>
      <p className="sop-muted">
        {record.access === "private"
          ? "Publishing saves a version you can go back to. The guide stays private until you share it."
          : "People with the link see this version from now on."}
      </p>
      {errors.length > 0 && (
        <ul className="sop-cloud-problems" data-level="error">
          {errors.map((problem, index) => (
            <li key={index}>{problem.message}</li>
          ))}
        </ul>
      )}
      {warnings.length > 0 && (
        <ul className="sop-cloud-problems" data-level="warning">
          {warnings.map((problem, index) => (
            <li key={index}>{problem.message}</li>
          ))}
        </ul>
      )}
      {localChanges && (
        <p className="sop-cloud-note">
          Your latest edits on this computer aren't on Tovrenic yet. Publishing updates Tovrenic first, then publishes that version.
        </p>
      )}
      {blocked && (
        <p className="sop-cloud-note">
          This guide was changed on Tovrenic after your last upload. Publish it from the website, or use Update on Tovrenic to replace those
          changes with this computer's version.
        </p>
      )}
      <label className="sop-cloud-field">
        <span>What changed? (optional)</span>
        <textarea value={note} maxLength={maxChangeNote} disabled={publishing} onChange={(event) => setNote(event.target.value.slice(0, maxChangeNote))} />
      </label>
      <footer className="sop-cloud-actions">
        <button type="button" disabled={publishing} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="sop-upload" disabled={publishing || errors.length > 0 || blocked} onClick={() => void publish()}>
          {publishing && <Icon name="spinner" spin />}
          {localChanges ? "Update and publish" : "Publish"}
        </button>
      </footer>
    </CloudDialog>
  );
}
