import { readStoredJson } from "../../shell/storage";

export const gifSettingsKey = "kestavo-gif-settings";

export interface GifSettings {
  fps: number;
  maxWidth: number;
  /** 0 loops without end. */
  loops: number;
  /** 1 is the best. */
  quality: number;
}

export const defaultGifSettings: GifSettings = { fps: 15, maxWidth: 800, loops: 0, quality: 1 };

const within = (value: unknown, low: number, high: number, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(high, Math.max(low, Math.round(value))) : fallback;

/** The GIF settings the user keeps in the page's storage; missing or odd values take the defaults. */
export function storedGifSettings(): GifSettings {
  const stored = readStoredJson(gifSettingsKey);
  const value = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
  return {
    fps: within(value.fps, 1, 50, defaultGifSettings.fps),
    maxWidth: within(value.maxWidth, 16, 3840, defaultGifSettings.maxWidth),
    loops: within(value.loops, 0, 65535, defaultGifSettings.loops),
    quality: within(value.quality, 1, 30, defaultGifSettings.quality),
  };
}

/** Turns a recording, loaded from a local-file address, into GIF bytes. */
export type GifMaker = (
  videoUrl: string,
  settings: GifSettings,
  progress: (fraction: number) => void,
  signal: AbortSignal,
) => Promise<Uint8Array>;
