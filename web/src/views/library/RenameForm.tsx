import type { FormEvent } from "react";

interface Props {
  label: string;
  value: string;
  busy: boolean;
  onChange(value: string): void;
  onSubmit(event: FormEvent): void;
  onCancel(): void;
}

// A card's name in an editable field with Save and Cancel; Escape cancels.
export function RenameForm({ label, value, busy, onChange, onSubmit, onCancel }: Props) {
  return (
    <form className="project-rename" onSubmit={onSubmit}>
      <input
        aria-label={label}
        value={value}
        maxLength={200}
        autoFocus
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => event.key === "Escape" && onCancel()}
      />
      <button type="submit" disabled={busy}>
        Save
      </button>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
    </form>
  );
}
