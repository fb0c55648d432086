// Smart Focus: zoom effects towards the clicks of a recording.
import type { ClickHighlight, ZoomEffect } from "./model";
import { clamp } from "./values";

export type SmartFocusPreset = "subtle" | "moderate" | "energetic";

const presets: Record<SmartFocusPreset, { scale: number; leadMs: number; holdMs: number }> = {
  subtle: { scale: 1.45, leadMs: 250, holdMs: 1250 },
  moderate: { scale: 1.85, leadMs: 200, holdMs: 1050 },
  energetic: { scale: 2.35, leadMs: 120, holdMs: 850 },
};

const minimumZoomMs = 100;
const minimumSpacingMs = 400;
const maxZoomEffects = 50;

export type SmartFocusClick = Pick<ClickHighlight, "startMs" | "endMs" | "x" | "y"> & { id?: string };

// Any preset name other than the three known ones zooms as "moderate".
export function smartFocusZooms(clicks: readonly SmartFocusClick[], preset: string, durationMs: number): ZoomEffect[] {
  const { scale, leadMs, holdMs } = presets[preset as SmartFocusPreset] ?? presets.moderate;
  const effects = clicks
    .map((click, index) => ({
      id: `smart-focus-${click.id ?? index}`,
      startMs: Math.max(0, click.startMs - leadMs),
      endMs: Math.min(durationMs, Math.max(click.endMs, click.startMs + holdMs)),
      x: clamp(click.x, 0.05, 0.95),
      y: clamp(click.y, 0.05, 0.95),
      scale,
    }))
    .filter((effect) => effect.endMs - effect.startMs >= minimumZoomMs)
    .sort((a, b) => a.startMs - b.startMs);
  const kept: ZoomEffect[] = [];
  for (const effect of effects) {
    const previous = kept[kept.length - 1];
    if (previous && effect.startMs < previous.endMs) {
      if (effect.startMs - previous.startMs < minimumSpacingMs) continue;
      previous.endMs = effect.startMs;
    }
    kept.push(effect);
  }
  return kept.slice(0, maxZoomEffects);
}

// The editor's Smart Focus buttons: new zoom effects from the edit's click highlights, or
// nothing when the edit has none (the buttons are then unavailable).
export function smartFocusForEdit(
  edit: { interactions: { clicks: readonly SmartFocusClick[] } },
  preset: SmartFocusPreset,
  durationMs: number,
): ZoomEffect[] | undefined {
  const clicks = edit.interactions.clicks;
  return clicks.length > 0 ? smartFocusZooms(clicks, preset, durationMs) : undefined;
}
