// The recording's sound for the kept ranges only, decoded a little at a time from the file's
// samples, so that no more than a few seconds of it are in memory whatever the recording's length.
import type { KeptRange } from "../edit/timeline";
import type { MediaTrack } from "../mp4/sampleTable";
import { stereoSamples, type Channels } from "./decodedSamples";
import { audioSampleRate } from "./formats";
import { SampleBytes, spanEnd, type SourceFile } from "./sourceFile";

export type { Channels };

// Reads the next frames of one kept range, at the output rate in two channels.
export interface RangeSound {
  read(frames: number): Promise<Channels>;
  close(): void;
}

export function silentRange(): RangeSound {
  return { read: async (frames) => [new Float32Array(frames), new Float32Array(frames)], close() {} };
}

export function soundTrackOf(file: SourceFile | undefined): MediaTrack | undefined {
  return file?.movie.tracks.find((track) => track.kind === "audio" && track.samples.length > 0);
}

export function audioDecoderConfig(track: MediaTrack): AudioDecoderConfig | undefined {
  if (!track.codec) return undefined;
  return { codec: track.codec, sampleRate: track.sampleRate, numberOfChannels: track.channelCount, description: track.description };
}

export async function canDecodeSound(track: MediaTrack): Promise<AudioDecoderConfig | undefined> {
  const config = audioDecoderConfig(track);
  if (!config || typeof AudioDecoder === "undefined" || typeof EncodedAudioChunk === "undefined") return undefined;
  try {
    return (await AudioDecoder.isConfigSupported(config)).supported ? config : undefined;
  } catch {
    return undefined;
  }
}

const pollMs = 20;
const maxDecodeQueue = 16;

export interface SoundDamage {
  // Set when the decoder refused some of the sound.
  damaged: boolean;
  // Set once any of the sound came out of the decoder.
  decoded: boolean;
  // For each range whose decoder failed, the recording's time (ms) up to which its sound decoded.
  heardUntil: Map<KeptRange, number>;
}

// One kept range decoded with WebCodecs from the AAC (or other) samples that cover it, one frame
// of sound before it so the decoder's overlap is primed. Decoded sound at another rate is
// resampled linearly to the output rate.
class DecodedRangeSound implements RangeSound {
  private decoder: AudioDecoder;
  private next: number;
  private last: number;
  private until: number;
  private flushed = false;
  private flushing = false;
  private failed = false;
  private wake?: () => void;
  // Decoded source frames [start, start + length), counted from the range's start at `rate`.
  private buffer: Channels = [new Float32Array(0), new Float32Array(0)];
  private start = 0;
  private length = 0;
  private rate: number;
  private delivered = 0;
  private started = false;
  // Where the next decoded sound goes, counted like `start`.
  private decodedUntil?: number;
  // The first fed sample's time, in seconds.
  private firstTime: number;

  constructor(
    private track: MediaTrack,
    private bytes: SampleBytes,
    config: AudioDecoderConfig,
    private range: KeptRange,
    private damage: SoundDamage,
  ) {
    this.rate = track.sampleRate || audioSampleRate;
    const { samples, timescale } = track;
    const startTime = (range.startMs / 1000) * timescale;
    const endTime = (range.endMs / 1000) * timescale;
    let first = samples.findIndex((sample) => sample.presentationTime + sample.duration > startTime);
    if (first < 0) first = samples.length;
    this.next = Math.max(0, first - 1);
    this.firstTime = samples[this.next] ? samples[this.next].presentationTime / timescale : range.startMs / 1000;
    let last = first - 1;
    while (last + 1 < samples.length && samples[last + 1].presentationTime < endTime) last++;
    this.last = last;
    this.until = spanEnd(samples, this.next, last);
    this.decoder = new AudioDecoder({
      output: (data) => {
        try {
          this.append(data);
        } finally {
          data.close();
        }
        this.notify();
      },
      error: () => {
        this.failed = true;
        this.damage.damaged = true;
        const heardMs = ((this.decodedUntil ?? 0) / this.rate) * 1000;
        this.damage.heardUntil.set(this.range, this.range.startMs + Math.max(0, heardMs));
        this.notify();
      },
    });
    this.decoder.addEventListener("dequeue", this.notify);
    this.decoder.configure(config);
  }

  private notify = () => {
    const wake = this.wake;
    this.wake = undefined;
    wake?.();
  };

  private append(data: AudioData): void {
    if (data.sampleRate && data.sampleRate !== this.rate && this.length === 0) this.rate = data.sampleRate;
    const channels = stereoSamples(data);
    // Placed after the sound decoded before it, from the first sample fed: engines differ in the
    // times they stamp on decoded sound, not in its length.
    const at = this.decodedUntil ?? Math.round((this.firstTime - this.range.startMs / 1000) * this.rate);
    this.decodedUntil = at + channels[0].length;
    let from = 0;
    let position = at;
    if (!this.started) {
      this.start = at;
      this.started = true;
    }
    if (position < this.start + this.length) {
      // Overlaps what is held (or lies before the range): keep only the new part.
      from = Math.min(channels[0].length, this.start + this.length - position);
      position += from;
    }
    const count = channels[0].length - from;
    if (count <= 0) return;
    const gap = Math.max(0, position - (this.start + this.length));
    this.reserve(this.length + gap + count);
    for (let c = 0; c < 2; c++) {
      this.buffer[c].fill(0, this.length, this.length + gap);
      this.buffer[c].set(channels[c].subarray(from), this.length + gap);
    }
    this.length += gap + count;
    this.damage.decoded = true;
  }

  private reserve(frames: number): void {
    if (frames <= this.buffer[0].length) return;
    const size = Math.max(frames, this.buffer[0].length * 2, 16_384);
    this.buffer = this.buffer.map((channel) => {
      const grown = new Float32Array(size);
      grown.set(channel.subarray(0, this.length));
      return grown;
    }) as Channels;
  }

  private drop(upTo: number): void {
    const count = Math.min(this.length, upTo - this.start);
    if (count <= 0) return;
    for (const channel of this.buffer) channel.copyWithin(0, count, this.length);
    this.start += count;
    this.length -= count;
  }

  private async feed(): Promise<void> {
    while (!this.failed && this.next <= this.last && this.decoder.decodeQueueSize < maxDecodeQueue) {
      const sample = this.track.samples[this.next++];
      const data = await this.bytes.of(sample, this.until);
      if (this.failed || this.decoder.state !== "configured") return;
      const toUs = (time: number) => Math.round((time * 1_000_000) / this.track.timescale);
      this.decoder.decode(new EncodedAudioChunk({ type: "key", timestamp: toUs(sample.presentationTime), duration: toUs(sample.duration), data }));
    }
    if (!this.failed && this.next > this.last && !this.flushing) {
      this.flushing = true;
      this.decoder.flush().then(
        () => {
          this.flushed = true;
          this.notify();
        },
        () => {
          this.flushed = true;
          this.notify();
        },
      );
    }
  }

  async read(frames: number): Promise<Channels> {
    const ratio = this.rate / audioSampleRate;
    // The source frames the output frames [delivered, delivered + frames) lie between.
    const needed = Math.ceil((this.delivered + frames) * ratio) + 1;
    while (!this.failed && !this.flushed && this.start + this.length < needed) {
      // Engines without the decoder's "dequeue" event are polled.
      const waiting = new Promise<void>((resolve) => {
        this.wake = resolve;
        setTimeout(resolve, pollMs);
      });
      const before = this.next;
      await this.feed();
      if (this.next === before) await waiting;
    }
    const out: Channels = [new Float32Array(frames), new Float32Array(frames)];
    for (let c = 0; c < 2; c++) {
      const source = this.buffer[c];
      for (let i = 0; i < frames; i++) {
        const x = (this.delivered + i) * ratio - this.start;
        const index = Math.floor(x);
        if (index < 0 || index >= this.length) continue;
        const fraction = x - index;
        const next = index + 1 < this.length ? source[index + 1] : source[index];
        out[c][i] = fraction === 0 ? source[index] : source[index] + (next - source[index]) * fraction;
      }
    }
    this.delivered += frames;
    this.drop(Math.floor(this.delivered * ratio) - 1);
    return out;
  }

  close(): void {
    if (this.decoder.state !== "closed") this.decoder.close();
  }
}

// Reads the kept ranges' sound from the file's samples.
export class SoundFromSamples {
  readonly damage: SoundDamage = { damaged: false, decoded: false, heardUntil: new Map() };
  private bytes: SampleBytes;

  constructor(
    file: SourceFile,
    private track: MediaTrack,
    private config: AudioDecoderConfig,
  ) {
    this.bytes = new SampleBytes(file.reader);
  }

  range(range: KeptRange): RangeSound {
    return new DecodedRangeSound(this.track, this.bytes, this.config, range, this.damage);
  }

  heardRanges(ranges: readonly KeptRange[]): { startMs: number; endMs: number }[] {
    return heardRangesOf(this.damage, ranges);
  }
}

// The stretches of the recording, among the kept ranges read, whose sound decoded: a range whose
// decoder failed keeps only what came out before the failure.
export function heardRangesOf(damage: SoundDamage, ranges: readonly KeptRange[]): { startMs: number; endMs: number }[] {
  return ranges.flatMap((range) => {
    const until = damage.heardUntil.get(range);
    const endMs = until === undefined ? range.endMs : Math.min(range.endMs, Math.floor(until));
    return endMs > range.startMs ? [{ startMs: range.startMs, endMs }] : [];
  });
}

// Whether the first samples of the sound decode: a corrupt or unsupported stream says no.
export async function soundDecodes(file: SourceFile, track: MediaTrack, config: AudioDecoderConfig): Promise<boolean> {
  const probe = new SoundFromSamples(file, track, config);
  const firstMs = (track.samples[0].presentationTime / track.timescale) * 1000;
  const reader = probe.range({ startMs: Math.max(0, firstMs), endMs: Math.max(0, firstMs) + 200, editedStartMs: 0, editedEndMs: 200 });
  try {
    await reader.read(Math.round(audioSampleRate * 0.2));
  } catch {
    return false;
  } finally {
    reader.close();
  }
  return probe.damage.decoded && !probe.damage.damaged;
}
