// The built-in sound effects shipped under sfx/ of the page's assets, with their lengths.
export interface SoundEffect {
  id: string;
  category: "ui" | "transition" | "fun";
  durationMs: number;
}

export const soundEffects: readonly SoundEffect[] = [
  { id: "click", category: "ui", durationMs: 120 },
  { id: "soft-click", category: "ui", durationMs: 150 },
  { id: "tap", category: "ui", durationMs: 100 },
  { id: "toggle-on", category: "ui", durationMs: 220 },
  { id: "toggle-off", category: "ui", durationMs: 220 },
  { id: "pop", category: "ui", durationMs: 250 },
  { id: "notification", category: "ui", durationMs: 900 },
  { id: "success", category: "ui", durationMs: 800 },
  { id: "error", category: "ui", durationMs: 700 },
  { id: "whoosh-short", category: "transition", durationMs: 450 },
  { id: "whoosh-long", category: "transition", durationMs: 1200 },
  { id: "swoosh-up", category: "transition", durationMs: 600 },
  { id: "swoosh-down", category: "transition", durationMs: 600 },
  { id: "riser", category: "transition", durationMs: 2500 },
  { id: "downer", category: "transition", durationMs: 2000 },
  { id: "impact", category: "transition", durationMs: 1000 },
  { id: "glitch", category: "transition", durationMs: 700 },
  { id: "bubble-pop", category: "fun", durationMs: 300 },
  { id: "sparkle", category: "fun", durationMs: 1100 },
  { id: "camera-shutter", category: "fun", durationMs: 500 },
  { id: "typewriter-key", category: "fun", durationMs: 150 },
  { id: "drum-hit", category: "fun", durationMs: 600 },
  { id: "cash-ding", category: "fun", durationMs: 1000 },
  { id: "boing", category: "fun", durationMs: 700 },
];

export const soundEffectPrefix = "sfx:";

export function soundEffectOfMediaId(mediaId: string): SoundEffect | undefined {
  if (!mediaId.startsWith(soundEffectPrefix)) return undefined;
  const id = mediaId.slice(soundEffectPrefix.length);
  return soundEffects.find((effect) => effect.id === id);
}
