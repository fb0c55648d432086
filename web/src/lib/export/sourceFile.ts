// A recording's file read in parts over its address (HTTP ranges, or slices of the whole body
// where the server answers without them), its tracks, and the bytes of their samples.
import { readMovie, type ByteReader, type MediaSample, type Movie } from "../mp4/sampleTable";
import { looksLikeWebm, readWebmMovie } from "./webmSamples";
import { rateFromFrameTimes } from "./formats";

const firstWindow = 65_536;

function totalOf(contentRange: string | null): number | undefined {
  const match = contentRange && /\/(\d+)\s*$/.exec(contentRange);
  return match ? Number(match[1]) : undefined;
}

export async function urlReader(url: string, signal?: AbortSignal): Promise<ByteReader> {
  const first = await fetch(url, { headers: { Range: `bytes=0-${firstWindow - 1}` }, signal });
  if (!first.ok) throw new Error(`The recording could not be read (${first.status}).`);
  const total = first.status === 206 ? totalOf(first.headers.get("content-range")) : undefined;
  if (total === undefined) {
    // The whole file came back; a Blob keeps it where the engine stores large bodies.
    const blob = await first.blob();
    return { size: blob.size, read: async (start, end) => new Uint8Array(await blob.slice(start, end).arrayBuffer()) };
  }
  const head = new Uint8Array(await first.arrayBuffer());
  return {
    size: total,
    async read(start, end) {
      end = Math.min(end, total);
      if (end <= head.byteLength) return head.subarray(start, end);
      if (end <= start) return new Uint8Array(0);
      const response = await fetch(url, { headers: { Range: `bytes=${start}-${end - 1}` }, signal });
      if (response.status !== 206) throw new Error(`The recording could not be read (${response.status}).`);
      return new Uint8Array(await response.arrayBuffer());
    },
  };
}

export interface SourceFile {
  reader: ByteReader;
  movie: Movie;
}

// The file's tracks, or undefined when it is neither an MP4 or QuickTime movie nor a WebM file
// whose clusters can be read.
export async function openSourceFile(url: string, signal?: AbortSignal): Promise<SourceFile | undefined> {
  try {
    const reader = await urlReader(url, signal);
    const webm = looksLikeWebm(await reader.read(0, 4));
    return { reader, movie: webm ? await readWebmMovie(reader) : await readMovie(reader) };
  } catch (error) {
    if (signal?.aborted) throw error;
    return undefined;
  }
}

const readAheadBytes = 2 * 1024 * 1024;

// The bytes of samples read mostly in file order, a few megabytes at a time.
export class SampleBytes {
  private window: Uint8Array = new Uint8Array(0);
  private windowStart = 0;

  constructor(private reader: ByteReader) {}

  // `until` is where the samples still wanted end, so the read ahead stops there.
  async of(sample: MediaSample, until = Number.POSITIVE_INFINITY): Promise<Uint8Array> {
    const start = sample.offset;
    const end = start + sample.size;
    if (start < this.windowStart || end > this.windowStart + this.window.byteLength) {
      const ahead = Math.min(start + readAheadBytes, Math.max(end, until));
      this.window = await this.reader.read(start, Math.min(this.reader.size, ahead));
      this.windowStart = start;
      if (this.window.byteLength < sample.size) throw new Error("The recording's file ends inside a sample.");
    }
    return this.window.subarray(start - this.windowStart, end - this.windowStart);
  }
}

// Where the samples [first, last] end in the file.
export function spanEnd(samples: readonly MediaSample[], first: number, last: number): number {
  let end = 0;
  for (let i = first; i <= last; i++) end = Math.max(end, samples[i].offset + samples[i].size);
  return end;
}

// The recording's frame rate from its samples' times from `fromMs` on; undefined without video samples.
export function sourceFileFrameRate(file: SourceFile | undefined, fromMs: number): number | undefined {
  const track = file?.movie.tracks.find((candidate) => candidate.kind === "video");
  if (!track) return undefined;
  const from = (fromMs / 1000) * track.timescale;
  const times = track.samples
    .map((sample) => sample.presentationTime)
    .filter((time) => time >= from)
    .sort((a, b) => a - b)
    .slice(0, 32)
    .map((time) => time / track.timescale);
  return rateFromFrameTimes(times);
}
