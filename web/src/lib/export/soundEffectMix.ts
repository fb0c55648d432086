// The built-in sound effects of an edit's audio tracks, mixed into the edited sound. Clip times
// are source times like every other time of the edit, so a cut removes the part of a clip that
// lies in it, and a clip outside the kept ranges is not heard.
import type { AudioClip, AudioTrack, WorkingEditState } from "../edit/model";
import { soundEffectOfMediaId, soundEffectUrl, type SoundEffect } from "../edit/soundEffects";
import type { KeptRange } from "../edit/timeline";
import { audioSampleRate } from "./formats";

const framesAt = (ms: number) => Math.round((ms * audioSampleRate) / 1000);

export interface PlacedEffect {
  clip: AudioClip;
  effect: SoundEffect;
  gain: number;
}

// The effect clips that sound: tracks that are not muted, and only the solo tracks when any is solo.
export function placedSoundEffects(edit: Pick<WorkingEditState, "timeline">): PlacedEffect[] {
  const tracks = (edit.timeline?.tracks ?? []).filter((track): track is AudioTrack => track.type === "audio");
  const anySolo = tracks.some((track) => track.solo);
  const placed: PlacedEffect[] = [];
  for (const track of tracks) {
    if (track.muted || (anySolo && !track.solo)) continue;
    for (const clip of track.items) {
      const effect = soundEffectOfMediaId(clip.mediaId);
      const gain = track.volume * (clip.volume ?? 1);
      if (effect && gain > 0) placed.push({ clip, effect, gain });
    }
  }
  return placed;
}

// The effect's gain at a point of the clip (ms from the clip's start), with its fades.
function clipGain(placed: PlacedEffect, offsetMs: number): number {
  const { clip } = placed;
  const length = clip.endMs - clip.startMs;
  let gain = placed.gain;
  if (clip.fadeInMs) gain *= Math.min(1, offsetMs / clip.fadeInMs);
  if (clip.fadeOutMs) gain *= Math.min(1, Math.max(0, length - offsetMs) / clip.fadeOutMs);
  return gain;
}

// Adds each placed effect into the edited channels, which hold the edited frames from `offset`
// on. `samples` holds each effect's decoded channels at the output rate (a mono effect feeds
// every channel).
export function mixSoundEffects(
  output: Float32Array[],
  ranges: readonly KeptRange[],
  placed: readonly PlacedEffect[],
  samples: ReadonlyMap<string, readonly Float32Array[]>,
  offset = 0,
): void {
  for (const item of placed) {
    const decoded = samples.get(item.effect.id);
    if (!decoded || decoded.length === 0) continue;
    const { clip } = item;
    const mediaFrames = decoded[0].length;
    const first = Math.min(mediaFrames, framesAt(clip.trimStartMs ?? 0));
    const last = Math.min(mediaFrames, clip.trimEndMs !== undefined ? framesAt(clip.trimEndMs) : mediaFrames);
    const span = last - first;
    if (span <= 0) continue;
    for (const range of ranges) {
      const startMs = Math.max(range.startMs, clip.startMs);
      const endMs = Math.min(range.endMs, clip.endMs);
      if (endMs <= startMs) continue;
      const outStart = framesAt(range.editedStartMs + (startMs - range.startMs));
      const outEnd = Math.min(offset + output[0].length, framesAt(range.editedStartMs + (endMs - range.startMs)));
      const clipStart = framesAt(startMs - clip.startMs);
      for (let frame = Math.max(outStart, offset); frame < outEnd; frame++) {
        const inClip = clipStart + (frame - outStart);
        if (!clip.loop && inClip >= span) break;
        const at = first + (inClip % span);
        const gain = clipGain(item, (inClip * 1000) / audioSampleRate);
        output.forEach((channel, index) => {
          channel[frame - offset] += decoded[Math.min(index, decoded.length - 1)][at] * gain;
        });
      }
    }
  }
}

// Fetches and decodes the effects that the placed clips use, at the output rate. An effect that
// cannot be read is left out, so the export goes on without it.
export async function decodeSoundEffects(placed: readonly PlacedEffect[]): Promise<Map<string, Float32Array[]>> {
  const decoded = new Map<string, Float32Array[]>();
  const effects = new Map(placed.map((item) => [item.effect.id, item.effect]));
  await Promise.all(
    [...effects.values()].map(async (effect) => {
      try {
        const bytes = await (await fetch(soundEffectUrl(effect))).arrayBuffer();
        const context = new OfflineAudioContext(1, 1, audioSampleRate);
        const buffer = await context.decodeAudioData(bytes);
        decoded.set(effect.id, Array.from({ length: buffer.numberOfChannels }, (_, index) => buffer.getChannelData(index)));
      } catch {
        // Left out; the rest of the sound is still exported.
      }
    }),
  );
  return decoded;
}

export interface EffectSounds {
  placed: PlacedEffect[];
  samples: Map<string, Float32Array[]>;
}

// The effects heard during one kept range, as two channels as long as the range; undefined when
// none sounds in it.
export function effectsOfRange(effects: EffectSounds, range: KeptRange): Float32Array[] | undefined {
  const within = effects.placed.filter((item) => item.clip.startMs < range.endMs && item.clip.endMs > range.startMs);
  if (within.length === 0) return undefined;
  const length = Math.max(1, framesAt(range.endMs - range.startMs));
  const channels = [new Float32Array(length), new Float32Array(length)];
  mixSoundEffects(channels, [{ ...range, editedStartMs: 0, editedEndMs: range.endMs - range.startMs }], within, effects.samples);
  return channels;
}

// The effects of an edit, ready to mix; undefined when it has none.
export async function loadEditEffects(edit: Pick<WorkingEditState, "timeline">): Promise<EffectSounds | undefined> {
  const placed = placedSoundEffects(edit);
  if (placed.length === 0) return undefined;
  return { placed, samples: await decodeSoundEffects(placed) };
}
