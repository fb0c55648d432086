// The sound of an edit: the recording's audio of the kept ranges, in order, through the edit's gain.
import type { RecordingAudio } from "../edit/model";
import type { KeptRange } from "../edit/timeline";
import { audioSampleRate } from "./formats";
import type { SourceAudio } from "./media";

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

export function editedAudio(source: SourceAudio, ranges: readonly KeptRange[], audio: RecordingAudio): Float32Array[] {
  const durationMs = ranges.length > 0 ? ranges[ranges.length - 1].editedEndMs : 0;
  const total = framesAt(durationMs);
  const output = source.channels.map(() => new Float32Array(total));
  for (const range of ranges) {
    const outStart = framesAt(range.editedStartMs);
    const length = framesAt(range.editedEndMs) - outStart;
    const inStart = framesAt(range.startMs);
    source.channels.forEach((channel, index) => {
      const available = Math.max(0, Math.min(length, channel.length - inStart));
      output[index].set(channel.subarray(inStart, inStart + available), outStart);
    });
  }
  for (let block = 0; block < total; block += gainBlockFrames) {
    const gain = recordingGainAt(audio, (block * 1000) / audioSampleRate, durationMs);
    if (gain === 1) continue;
    const end = Math.min(total, block + gainBlockFrames);
    for (const channel of output) for (let i = block; i < end; i++) channel[i] *= gain;
  }
  return output;
}

// Planar samples of one chunk, ready for an AudioData.
export function audioChunk(channels: readonly Float32Array[], offset: number): { frames: number; planar: Float32Array<ArrayBuffer> } {
  const frames = Math.min(audioChunkFrames, channels[0].length - offset);
  const planar = new Float32Array(frames * channels.length);
  channels.forEach((channel, index) => planar.set(channel.subarray(offset, offset + frames), index * frames));
  return { frames, planar };
}
