import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../shell/errorText";

// Where a settings section's record is stored and how a reply reads.
export interface SettingsSource<T> {
  load(): Promise<unknown>;
  save(settings: T): Promise<unknown>;
  read(reply: unknown): T;
  fallback: T;
  // Said when a save is refused.
  failure: string;
  // Said when the record cannot be read and the failure gives no reason.
  loadFailure: string;
}

export interface SettingsRecord<T> {
  // Null until the stored record is read; the section's choices wait for it.
  settings: T | null;
  shown: T;
  error: string | null;
  // Why the stored record could not be read; the choices stay disabled until a retry reads it.
  loadError: string | null;
  retry(): void;
  change(change: Partial<T>): void;
}

// A settings record read from its source. Until a read succeeds nothing is saved, so that a
// failed read never writes the fallback over what is stored; the failure is shown with a retry.
// Every change saves the whole record; a refused save shows why and goes back to what was there.
export function useSettingsRecord<T extends object>(source: SettingsSource<T>): SettingsRecord<T> {
  const [settings, setSettings] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    source.load().then(
      (reply) => {
        if (!live) return;
        setLoadError(null);
        setSettings(source.read(reply));
      },
      (failure) => live && setLoadError(errorText(failure, source.loadFailure)),
    );
    return () => {
      live = false;
    };
  }, [source, attempt]);

  const retry = useCallback(() => {
    setLoadError(null);
    setAttempt((count) => count + 1);
  }, []);

  const change = (change: Partial<T>) => {
    if (!settings) return;
    const before = settings;
    const next = { ...settings, ...change };
    setSettings(next);
    setError(null);
    source.save(next).then(
      (reply) => setSettings(source.read(reply)),
      (failure) => {
        setSettings(before);
        setError(errorText(failure, source.failure));
      },
    );
  };

  return { settings, shown: settings ?? source.fallback, error, loadError, retry, change };
}
