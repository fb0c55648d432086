import { useEffect, useState } from "react";
import { errorText } from "../../shell/errorText";

// Where a settings section's record is stored and how a reply reads.
export interface SettingsSource<T> {
  load(): Promise<unknown>;
  save(settings: T): Promise<unknown>;
  read(reply: unknown): T;
  fallback: T;
  // Said when a save is refused.
  failure: string;
}

export interface SettingsRecord<T> {
  // Null until the stored record is read; the section's choices wait for it.
  settings: T | null;
  shown: T;
  error: string | null;
  change(change: Partial<T>): void;
}

// A settings record read once from its source (an unreadable one reads as the fallback). Every change
// saves the whole record; a refused save shows why and goes back to what was there.
export function useSettingsRecord<T extends object>(source: SettingsSource<T>): SettingsRecord<T> {
  const [settings, setSettings] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    source.load().then(
      (reply) => live && setSettings(source.read(reply)),
      () => live && setSettings(source.fallback),
    );
    return () => {
      live = false;
    };
  }, [source]);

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

  return { settings, shown: settings ?? source.fallback, error, change };
}
