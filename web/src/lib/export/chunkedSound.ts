// The sound of a track that the engine's WebCodecs decoder refuses but its whole-file decoder
// reads: each kept range is decoded a few seconds at a time from the frames that cover them, laid
// one after the other (AC-3 and E-AC-3 frames make a stream of their own) or put in a small WebM
// file of their own with the track's headers (Vorbis), so that the recording is never fetched or
// decoded whole.
import { ArrayBufferTarget, Muxer } from "webm-muxer";
import type { KeptRange } from "../edit/timeline";
import type { MediaTrack } from "../mp4/sampleTable";
import { stereoOf, type Channels } from "./decodedSamples";
import { audioSampleRate } from "./formats";
import { heardRangesOf, type RangeSound, type SoundDamage } from "./sourceSound";
import { SampleBytes, type SourceFile } from "./sourceFile";

// The sample entries whose frames, laid one after the other, are a stream the engine decodes.
const bareStreamFormats = new Set(["ac-3", "ec-3"]);
const isVorbis = (track: MediaTrack) => track.format === "A_VORBIS" && track.description !== undefined;

export function decodesInStretches(track: MediaTrack): boolean {
  return (bareStreamFormats.has(track.format) || isVorbis(track)) && typeof OfflineAudioContext !== "undefined";
}

// The frames as a file the engine decodes. A Vorbis decoder gives nothing for the first packet it
// reads, so what it gives starts at the second; a bare stream's decoder starts at the first.
function stretchFile(track: MediaTrack, parts: Uint8Array[], timesUs: number[]): { file: ArrayBuffer; fromSecond: boolean } {
  if (!isVorbis(track)) {
    const stream = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength, 0));
    let at = 0;
    for (const part of parts) {
      stream.set(part, at);
      at += part.byteLength;
    }
    return { file: stream.buffer, fromSecond: false };
  }
  const target = new ArrayBufferTarget();
  const muxer = new Muxer({
    target,
    audio: { codec: "A_VORBIS", sampleRate: track.sampleRate, numberOfChannels: track.channelCount },
    firstTimestampBehavior: "offset",
  });
  const decoderConfig = { codec: "vorbis", sampleRate: track.sampleRate, numberOfChannels: track.channelCount, description: track.description };
  parts.forEach((part, i) => muxer.addAudioChunkRaw(part, "key", timesUs[i], i === 0 ? { decoderConfig } : undefined));
  muxer.finalize();
  return { file: target.buffer, fromSecond: true };
}

const windowSeconds = 4;

class ChunkedRangeSound implements RangeSound {
  // Decoded sound at the output rate, from output frame `start` of the range on.
  private buffer: Channels = [new Float32Array(0), new Float32Array(0)];
  private start = 0;
  private delivered = 0;
  // The next sample to decode, and the last one the range needs.
  private next: number;
  private last: number;

  constructor(
    private track: MediaTrack,
    private bytes: SampleBytes,
    private range: KeptRange,
    private damage: SoundDamage,
  ) {
    const { samples, timescale } = track;
    const startTime = (range.startMs / 1000) * timescale;
    const endTime = (range.endMs / 1000) * timescale;
    let first = samples.findIndex((sample) => sample.presentationTime + sample.duration > startTime);
    if (first < 0) first = samples.length;
    this.next = first;
    let last = first - 1;
    while (last + 1 < samples.length && samples[last + 1].presentationTime < endTime) last++;
    this.last = last;
  }

  // Decodes the next few seconds of frames, one frame before them decoded along for the overlap
  // and dropped, and places them after what is held.
  private async decodeWindow(): Promise<boolean> {
    if (this.next > this.last) return false;
    const { samples, timescale } = this.track;
    const lead = Math.max(0, this.next - 1);
    let end = this.next;
    const until = samples[this.next].presentationTime + windowSeconds * timescale;
    while (end < this.last && samples[end + 1].presentationTime < until) end++;
    const parts: Uint8Array[] = [];
    const timesUs: number[] = [];
    for (let i = lead; i <= end; i++) {
      parts.push((await this.bytes.of(samples[i])).slice());
      timesUs.push(Math.round((samples[i].presentationTime * 1_000_000) / timescale));
    }
    const { file, fromSecond } = stretchFile(this.track, parts, timesUs);
    const firstTime = samples[this.next].presentationTime / timescale;
    const leadSeconds = fromSecond ? 0 : (samples[this.next].presentationTime - samples[lead].presentationTime) / timescale;
    this.next = end + 1;
    let decoded: AudioBuffer;
    try {
      decoded = await new OfflineAudioContext(2, 1, audioSampleRate).decodeAudioData(file);
    } catch {
      this.damage.damaged = true;
      const heardMs = (this.start + this.buffer[0].length) / (audioSampleRate / 1000);
      this.damage.heardUntil.set(this.range, this.range.startMs + Math.max(0, heardMs));
      this.next = this.last + 1;
      return false;
    }
    const skip = Math.round(leadSeconds * audioSampleRate);
    const channels = Array.from({ length: decoded.numberOfChannels }, (_, c) => decoded.getChannelData(c).subarray(skip));
    const [left, right] = stereoOf(channels);
    // Where the window's first frame plays, counted in output frames from the range's start.
    const place = Math.round((firstTime - this.range.startMs / 1000) * audioSampleRate);
    const held = this.start + this.buffer[0].length;
    const from = Math.max(0, held - place);
    const gap = Math.max(0, place - held);
    const keep = Math.min(this.buffer[0].length, Math.max(0, this.delivered - this.start));
    this.buffer = [left, right].map((channel, c) => {
      const joined = new Float32Array(this.buffer[c].length - keep + gap + Math.max(0, channel.length - from));
      joined.set(this.buffer[c].subarray(keep));
      joined.set(channel.subarray(from), this.buffer[c].length - keep + gap);
      return joined;
    }) as Channels;
    this.start += keep;
    this.damage.decoded = true;
    return true;
  }

  async read(frames: number): Promise<Channels> {
    while (this.start + this.buffer[0].length < this.delivered + frames && (await this.decodeWindow()));
    const out: Channels = [new Float32Array(frames), new Float32Array(frames)];
    const from = this.delivered - this.start;
    for (let c = 0; c < 2; c++) {
      const source = this.buffer[c];
      for (let i = 0; i < frames; i++) {
        const index = from + i;
        if (index >= 0 && index < source.length) out[c][i] = source[index];
      }
    }
    this.delivered += frames;
    return out;
  }

  close(): void {
    this.buffer = [new Float32Array(0), new Float32Array(0)];
  }
}

export class ChunkedSound {
  readonly damage: SoundDamage = { damaged: false, decoded: false, heardUntil: new Map() };
  private bytes: SampleBytes;

  constructor(
    file: SourceFile,
    private track: MediaTrack,
  ) {
    this.bytes = new SampleBytes(file.reader);
  }

  range(range: KeptRange): RangeSound {
    return new ChunkedRangeSound(this.track, this.bytes, range, this.damage);
  }

  heardRanges(ranges: readonly KeptRange[]): { startMs: number; endMs: number }[] {
    return heardRangesOf(this.damage, ranges);
  }
}
