// A failure the library shows where it happened; nothing while there is none.
export function LibraryError({ message }: { message: string | null }) {
  if (!message) return null;
  return (
    <p className="library-error" role="alert">
      {message}
    </p>
  );
}
