// Mirrors a few keys of browser storage into the native capture preferences: restored from there
// at start-up (the native copy wins) and sent back in batches after every change.
import { invokeCommand } from "./invoke";
import { readStored, readStoredJson, writeStored } from "./storage";
import type { AreaSelection, CapturePrefsPatch } from "./records";

export const MIRRORED_CAPTURE_PREF_KEYS = [
  "tovrenic-recorder-bar",
  "tovrenic-area-settings",
  "tovrenic-area-last",
  "tovrenic-last-view",
  "tovrenic-last-record-mode",
  "tovrenic-default-mode",
  "tovrenic-default-record-mode",
  "tovrenic-self-timer",
  "tovrenic-last-key-capture",
] as const;

export const capturePrefBatchMs = 150;

const mirrored = new Set<string>(MIRRORED_CAPTURE_PREF_KEYS);

let pushPref: ((key: string, text: string | null) => void) | null = null;
let uninstall: (() => void) | null = null;

export function setMirroredPref(key: string, text: string): void {
  writeStored(key, text);
  pushPref?.(key, text);
}

export function resendMirroredPref(key: string): void {
  if (!pushPref) return;
  let text: string | null;
  try {
    text = window.localStorage.getItem(key);
  } catch {
    return;
  }
  pushPref(key, text);
}

export async function syncCapturePrefs(): Promise<void> {
  let reply;
  try {
    reply = await invokeCommand("get_capture_prefs");
  } catch {
    return;
  }
  if (!reply) return;
  if (isStorageObject(reply.storage)) {
    const patch: CapturePrefsPatch = {};
    const storage = reconcile(reply.storage);
    if (Object.keys(storage).length > 0) patch.storage = storage;
    if (reply.saved === false) {
      const area = lastConfirmedArea();
      if (area) patch.area = area;
    }
    if (patch.storage || patch.area) send(patch);
  }
  installSending();
}

export function stopCapturePrefsMirror(): void {
  uninstall?.();
}

function isStorageObject(native: unknown): native is Record<string, unknown> {
  return typeof native === "object" && native !== null && !Array.isArray(native);
}

// The native copy wins; what only the page holds is returned to be sent up.
function reconcile(values: Record<string, unknown>): Record<string, string | null> {
  const outgoing: Record<string, string | null> = {};
  for (const key of MIRRORED_CAPTURE_PREF_KEYS) {
    const nativeText = values[key];
    const local = readStored(key);
    if (typeof nativeText === "string") {
      if (nativeText !== local) writeStored(key, nativeText);
    } else if (local !== null) {
      outgoing[key] = local;
    }
  }
  return outgoing;
}

function lastConfirmedArea(): AreaSelection | null {
  const stored = readStoredJson("tovrenic-area-last");
  const area = (stored as { area?: unknown } | null)?.area as Record<string, unknown> | undefined;
  if (typeof area !== "object" || area === null) return null;
  const members = ["displayId", "x", "y", "width", "height"] as const;
  if (!members.every((m) => typeof area[m] === "number" && Number.isFinite(area[m]))) return null;
  const [displayId, x, y, width, height] = members.map((m) => area[m] as number);
  return { displayId, x, y, width, height };
}

function send(patch: CapturePrefsPatch): void {
  invokeCommand("update_capture_prefs", { patch }).catch(() => {});
}

function installSending(): void {
  let pending: Record<string, string | null> = {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  pushPref = (key, text) => {
    pending[key] = text;
    if (timer !== null) return;
    timer = setTimeout(() => {
      const batch = pending;
      pending = {};
      timer = null;
      send({ storage: batch });
    }, capturePrefBatchMs);
  };
  const onStorage = (event: StorageEvent) => {
    if (event.key === null || !mirrored.has(event.key)) return;
    pushPref?.(event.key, event.newValue);
  };
  window.addEventListener("storage", onStorage);
  uninstall = () => {
    window.removeEventListener("storage", onStorage);
    if (timer !== null) clearTimeout(timer);
    pushPref = null;
    uninstall = null;
  };
}
