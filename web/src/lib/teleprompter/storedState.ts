// The teleprompter's script and settings in browser storage. This key stays in the page; it is not
// mirrored to the native store.
import { readStored, writeStored } from "../../shell/storage";
import { cutScript } from "./script";
import { normalizeSettings, type TeleprompterSettings } from "./settings";

export const teleprompterStorageKey = "kestavo-teleprompter";

export interface TeleprompterState {
  settings: TeleprompterSettings;
  script: string;
}

export function parseTeleprompterState(text: string | null): TeleprompterState {
  let stored: unknown = null;
  try {
    stored = text ? JSON.parse(text) : null;
  } catch {
    stored = null;
  }
  const members = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  return {
    settings: normalizeSettings(members.settings),
    script: typeof members.script === "string" ? cutScript(members.script) : "",
  };
}

export function readTeleprompterState(): TeleprompterState {
  return parseTeleprompterState(readStored(teleprompterStorageKey));
}

export function writeTeleprompterState(state: TeleprompterState): void {
  writeStored(teleprompterStorageKey, JSON.stringify({ settings: state.settings, script: state.script }));
}
