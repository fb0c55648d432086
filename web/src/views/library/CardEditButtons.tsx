// A library card's Rename and Delete buttons, which turn the card into its rename form or its
// delete question.
export function CardEditButtons({ onRename, onDelete }: { onRename(): void; onDelete(): void }) {
  return (
    <>
      <button type="button" onClick={onRename}>
        Rename
      </button>
      <button type="button" data-card-delete="" onClick={onDelete}>
        Delete
      </button>
    </>
  );
}
