// The sound effects of the edit's audio tracks during preview playback: each one starts when the
// playhead passes its clip's start and stops at the clip's end or when playback stops.
import { soundEffectUrl } from "../../lib/edit/soundEffects";
import type { WorkingEditState } from "../../lib/edit/model";
import { placedSoundEffects, type PlacedEffect } from "../../lib/export/soundEffectMix";

export class PreviewEffects {
  private playing = new Map<PlacedEffect["clip"]["id"], { audio: HTMLAudioElement; endMs: number }>();

  // The playhead moved from `fromMs` to `toMs` (source times) while playing.
  advance(edit: Pick<WorkingEditState, "timeline">, fromMs: number, toMs: number): void {
    for (const [id, sound] of this.playing) {
      if (toMs >= sound.endMs || toMs < fromMs) {
        sound.audio.pause();
        this.playing.delete(id);
      }
    }
    if (toMs <= fromMs) return;
    for (const item of placedSoundEffects(edit)) {
      const { clip } = item;
      if (clip.startMs <= fromMs || clip.startMs > toMs || this.playing.has(clip.id)) continue;
      const audio = new Audio(soundEffectUrl(item.effect));
      audio.currentTime = (clip.trimStartMs ?? 0) / 1000;
      audio.volume = Math.min(1, item.gain);
      audio.loop = clip.loop;
      void audio.play().catch(() => {});
      this.playing.set(clip.id, { audio, endMs: clip.endMs });
    }
  }

  stop(): void {
    for (const sound of this.playing.values()) sound.audio.pause();
    this.playing.clear();
  }
}
