// The built-in sound effects shipped under sfx/ of the page's assets, with their lengths.
export interface SoundEffect {
  id: string;
  name: string;
  category: "ui" | "transition" | "fun";
  description: string;
  durationMs: number;
  tags: readonly string[];
}

export const soundEffectCategories = [
  { id: "ui", name: "UI" },
  { id: "transition", name: "Transitions" },
  { id: "fun", name: "Fun" },
] as const;

export const soundEffects: readonly SoundEffect[] = [
  { id: "click", name: "Click", category: "ui", description: "A crisp mouse click.", durationMs: 128, tags: ["mouse", "button", "ui"] },
  { id: "soft-click", name: "Soft click", category: "ui", description: "A gentle, muted click.", durationMs: 150, tags: ["mouse", "button", "subtle"] },
  { id: "tap", name: "Tap", category: "ui", description: "A light finger tap on glass.", durationMs: 107, tags: ["touch", "button", "short"] },
  { id: "toggle-on", name: "Toggle on", category: "ui", description: "A switch flipping on, rising.", durationMs: 214, tags: ["switch", "enable", "ui"] },
  { id: "toggle-off", name: "Toggle off", category: "ui", description: "A switch flipping off, falling.", durationMs: 214, tags: ["switch", "disable", "ui"] },
  { id: "pop", name: "Pop", category: "ui", description: "A short round pop for something appearing.", durationMs: 256, tags: ["appear", "bubble", "ui"] },
  { id: "notification", name: "Notification", category: "ui", description: "A friendly two-note chime.", durationMs: 896, tags: ["alert", "chime", "message"] },
  { id: "success", name: "Success", category: "ui", description: "A bright rising chime for a finished task.", durationMs: 811, tags: ["done", "complete", "positive"] },
  { id: "error", name: "Error", category: "ui", description: "A low buzz for a mistake or a refusal.", durationMs: 704, tags: ["fail", "wrong", "negative"] },
  { id: "whoosh-short", name: "Short whoosh", category: "transition", description: "A quick air whoosh between scenes.", durationMs: 448, tags: ["swipe", "fast", "transition"] },
  { id: "whoosh-long", name: "Long whoosh", category: "transition", description: "A slow sweeping whoosh.", durationMs: 1195, tags: ["swipe", "sweep", "transition"] },
  { id: "swoosh-up", name: "Swoosh up", category: "transition", description: "A swoosh rising in pitch.", durationMs: 598, tags: ["rise", "swipe", "up"] },
  { id: "swoosh-down", name: "Swoosh down", category: "transition", description: "A swoosh falling in pitch.", durationMs: 598, tags: ["fall", "swipe", "down"] },
  { id: "riser", name: "Riser", category: "transition", description: "Tension building up to a reveal.", durationMs: 2496, tags: ["build", "tension", "reveal"] },
  { id: "downer", name: "Downer", category: "transition", description: "A falling tone that winds things down.", durationMs: 2006, tags: ["fall", "release", "end"] },
  { id: "impact", name: "Impact", category: "transition", description: "A deep hit for a big moment.", durationMs: 1003, tags: ["hit", "boom", "emphasis"] },
  { id: "glitch", name: "Glitch", category: "transition", description: "A digital stutter.", durationMs: 704, tags: ["digital", "error", "tech"] },
  { id: "bubble-pop", name: "Bubble pop", category: "fun", description: "A playful bubble bursting.", durationMs: 299, tags: ["bubble", "cute", "appear"] },
  { id: "sparkle", name: "Sparkle", category: "fun", description: "A shimmering twinkle.", durationMs: 1110, tags: ["magic", "shine", "reveal"] },
  { id: "camera-shutter", name: "Camera shutter", category: "fun", description: "A camera taking a picture.", durationMs: 491, tags: ["photo", "screenshot", "capture"] },
  { id: "typewriter-key", name: "Typewriter key", category: "fun", description: "One mechanical typewriter key.", durationMs: 150, tags: ["typing", "keyboard", "text"] },
  { id: "drum-hit", name: "Drum hit", category: "fun", description: "A punchy drum beat.", durationMs: 598, tags: ["beat", "hit", "emphasis"] },
  { id: "cash-ding", name: "Cash ding", category: "fun", description: "A cash register ding.", durationMs: 1003, tags: ["money", "sale", "bell"] },
  { id: "boing", name: "Boing", category: "fun", description: "A cartoon spring bounce.", durationMs: 704, tags: ["bounce", "cartoon", "funny"] },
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
