// The sound of an edit: the recording's audio of the kept ranges, in order, through the edit's gain.
import type { RecordingAudio } from "../edit/model";
import type { KeptRange } from "../edit/timeline";
import { audioSampleRate } from "./formats";
import type { SourceAudio } from "./media";
import { mixSoundEffects, type EffectSounds } from "./soundEffectMix";
import { silentRange, type Channels, type RangeSound } from "./sourceSound";

export const audioChunkFrames = 4800;
const gainBlockFrames = 128;
const framesAt = (ms: number) => Math.round((ms * audioSampleRate) / 1000);

export function recordingGainAt(audio: RecordingAudio, editedMs: number, editedDurationMs: number): number {
  if (audio.muted) return 0;
  let gain = audio.gain;
  if (audio.fadeInMs > 0) gain *= Math.min(1, editedMs / audio.fadeInMs);
  if (audio.fadeOutMs > 0) gain *= Math.min(1, Math.max(0, editedDurationMs - editedMs) / audio.fadeOutMs);
  return gain;
}

// Where the sound of a kept range comes from: its decoded samples, a whole decoded recording, or silence.
export interface SoundSource {
  range(range: KeptRange): RangeSound;
}

// A recording decoded whole (an engine or file the sample reader does not cover).
export function bufferedSound(source: SourceAudio): SoundSource {
  const [left, right = left] = source.channels;
  return {
    range(range) {
      let at = framesAt(range.startMs);
      return {
        async read(frames) {
          const out: Channels = [new Float32Array(frames), new Float32Array(frames)];
          const available = Math.max(0, Math.min(frames, left.length - at));
          out[0].set(left.subarray(at, at + available));
          out[1].set(right.subarray(at, at + available));
          at += frames;
          return out;
        },
        close() {},
      };
    },
  };
}

export const silentSound: SoundSource = { range: () => silentRange() };

// The edited sound, read chunk by chunk in order: each kept range's sound, through the edit's gain,
// with the sound effects added.
export class EditedSound {
  readonly totalFrames: number;
  private rangeIndex = -1;
  private current?: RangeSound;
  private rangeLeft = 0;
  private durationMs: number;

  constructor(
    private source: SoundSource,
    private ranges: readonly KeptRange[],
    private audio: RecordingAudio,
    private effects?: EffectSounds,
  ) {
    this.durationMs = ranges.length > 0 ? ranges[ranges.length - 1].editedEndMs : 0;
    this.totalFrames = framesAt(this.durationMs);
  }

  private nextRange(): boolean {
    this.current?.close();
    this.current = undefined;
    while (++this.rangeIndex < this.ranges.length) {
      const range = this.ranges[this.rangeIndex];
      this.rangeLeft = framesAt(range.editedEndMs) - framesAt(range.editedStartMs);
      if (this.rangeLeft > 0) {
        this.current = this.source.range(range);
        return true;
      }
    }
    return false;
  }

  // The frames [offset, offset + frames) of the edited sound; calls come in order.
  async read(offset: number, frames: number): Promise<Float32Array[]> {
    const output = [new Float32Array(frames), new Float32Array(frames)];
    let filled = 0;
    while (filled < frames) {
      if (this.rangeLeft <= 0 && !this.nextRange()) break;
      const count = Math.min(frames - filled, this.rangeLeft);
      const part = await this.current!.read(count);
      output[0].set(part[0], filled);
      output[1].set(part[1], filled);
      filled += count;
      this.rangeLeft -= count;
    }
    for (let block = Math.floor(offset / gainBlockFrames) * gainBlockFrames; block < offset + frames; block += gainBlockFrames) {
      const gain = recordingGainAt(this.audio, (block * 1000) / audioSampleRate, this.durationMs);
      if (gain === 1) continue;
      const from = Math.max(0, block - offset);
      const to = Math.min(frames, block + gainBlockFrames - offset);
      for (const channel of output) for (let i = from; i < to; i++) channel[i] *= gain;
    }
    if (this.effects) mixSoundEffects(output, this.ranges, this.effects.placed, this.effects.samples, offset);
    return output;
  }

  close(): void {
    this.current?.close();
    this.current = undefined;
  }
}

// Planar samples of one chunk, ready for an AudioData.
export function audioChunk(channels: readonly Float32Array[], offset: number): { frames: number; planar: Float32Array<ArrayBuffer> } {
  const frames = Math.min(audioChunkFrames, channels[0].length - offset);
  const planar = new Float32Array(frames * channels.length);
  channels.forEach((channel, index) => planar.set(channel.subarray(offset, offset + frames), index * frames));
  return { frames, planar };
}
