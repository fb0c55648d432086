// A settings card whose stored record could not be read: why, and a way to read it again.
export function SettingsLoadError({ message, onRetry }: { message: string | null; onRetry(): void }) {
  if (!message) return null;
  return (
    <div className="settings-error" role="alert">
      <span>{message}</span>{" "}
      <button type="button" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
