interface Props {
  question: string;
  busy: boolean;
  onConfirm(): void;
  onKeep(): void;
}

// Asks before a card's item goes to the Trash.
export function TrashConfirm({ question, busy, onConfirm, onKeep }: Props) {
  return (
    <div className="project-confirm" role="group" aria-label="Delete">
      <span>{question}</span>
      <button type="button" className="danger" onClick={onConfirm} disabled={busy}>
        Move to Trash
      </button>
      <button type="button" onClick={onKeep}>
        Keep
      </button>
    </div>
  );
}
