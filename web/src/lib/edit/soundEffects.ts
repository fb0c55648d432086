// The built-in sound effects shipped under sfx/ of the page's assets, with their lengths.
export interface SoundEffect {
  id: string;
  category: "ui" | "transition" | "fun";
  durationMs: number;
}

export const soundEffects: readonly SoundEffect[] = [
  { id: "click", category: "ui", durationMs: 128 },
  { id: "soft-click", category: "ui", durationMs: 150 },
  { id: "tap", category: "ui", durationMs: 107 },
  { id: "toggle-on", category: "ui", durationMs: 214 },
  { id: "toggle-off", category: "ui", durationMs: 214 },
  { id: "pop", category: "ui", durationMs: 256 },
  { id: "notification", category: "ui", durationMs: 896 },
  { id: "success", category: "ui", durationMs: 811 },
  { id: "error", category: "ui", durationMs: 704 },
  { id: "whoosh-short", category: "transition", durationMs: 448 },
  { id: "whoosh-long", category: "transition", durationMs: 1195 },
  { id: "swoosh-up", category: "transition", durationMs: 598 },
  { id: "swoosh-down", category: "transition", durationMs: 598 },
  { id: "riser", category: "transition", durationMs: 2496 },
  { id: "downer", category: "transition", durationMs: 2006 },
  { id: "impact", category: "transition", durationMs: 1003 },
  { id: "glitch", category: "transition", durationMs: 704 },
  { id: "bubble-pop", category: "fun", durationMs: 299 },
  { id: "sparkle", category: "fun", durationMs: 1110 },
  { id: "camera-shutter", category: "fun", durationMs: 491 },
  { id: "typewriter-key", category: "fun", durationMs: 150 },
  { id: "drum-hit", category: "fun", durationMs: 598 },
  { id: "cash-ding", category: "fun", durationMs: 1003 },
  { id: "boing", category: "fun", durationMs: 704 },
];

export const soundEffectPrefix = "sfx:";

export function soundEffectOfMediaId(mediaId: string): SoundEffect | undefined {
  if (!mediaId.startsWith(soundEffectPrefix)) return undefined;
  const id = mediaId.slice(soundEffectPrefix.length);
  return soundEffects.find((effect) => effect.id === id);
}

// Where the page serves an effect's file: sfx/ beside the entry document.
export function soundEffectUrl(effect: SoundEffect, base: string = document.baseURI): string {
  return new URL(`sfx/${effect.id}.m4a`, base).href;
}
