// The pictures of a recording for the renderer, in the order the output frames need them. Where
// the engine has a WebCodecs decoder for the file's video, each kept range is decoded once, from
// the key frame before it, straight through; otherwise the video element is sought to each moment.
import type { KeptRange } from "../edit/timeline";
import { decodeSpan, type MediaTrack } from "../mp4/sampleTable";
import { seekTo } from "./media";
import { SampleBytes, spanEnd, type SourceFile } from "./sourceFile";

export interface FrameSource {
  // The picture showing at `sourceMs` of kept range `rangeIndex`; calls come in output order.
  pictureAt(sourceMs: number, rangeIndex: number): Promise<CanvasImageSource>;
  // "decoder" when the ranges are decoded straight through.
  readonly kind: "decoder" | "seek";
  close(): void;
}

export function seekingFrames(element: HTMLVideoElement, signal?: AbortSignal): FrameSource {
  return {
    kind: "seek",
    async pictureAt(sourceMs) {
      await seekTo(element, sourceMs / 1000, signal);
      return element;
    },
    close() {},
  };
}

export function videoDecoderConfig(track: MediaTrack): VideoDecoderConfig | undefined {
  if (!track.codec) return undefined;
  return { codec: track.codec, description: track.description, codedWidth: track.width, codedHeight: track.height };
}

export async function canDecodeVideo(track: MediaTrack | undefined): Promise<VideoDecoderConfig | undefined> {
  const config = track && videoDecoderConfig(track);
  if (!config || typeof VideoDecoder === "undefined" || typeof EncodedVideoChunk === "undefined") return undefined;
  try {
    return (await VideoDecoder.isConfigSupported(config)).supported ? config : undefined;
  } catch {
    return undefined;
  }
}

// Pictures are held back at most this many at a time, so the decoder never runs far ahead.
const pollMs = 20;
const maxDecodeQueue = 4;
const maxReadyFrames = 4;
// A picture counts as showing at a moment up to this close (microseconds) before its time.
const toleranceUs = 100;

class DecodedFrames implements FrameSource {
  readonly kind = "decoder";
  private decoder?: VideoDecoder;
  private ready: VideoFrame[] = [];
  private shown?: VideoFrame;
  private range = -1;
  private next = 0;
  private last = -1;
  private until = 0;
  private flushed = true;
  private flushing?: Promise<void>;
  private failure?: unknown;
  private wake?: () => void;
  private bytes: SampleBytes;
  private usOf: (time: number) => number;

  constructor(
    private track: MediaTrack,
    file: SourceFile,
    private config: VideoDecoderConfig,
    private ranges: readonly KeptRange[],
    private signal?: AbortSignal,
  ) {
    this.bytes = new SampleBytes(file.reader);
    this.usOf = (time) => Math.round((time * 1_000_000) / track.timescale);
  }

  private notify = () => {
    const wake = this.wake;
    this.wake = undefined;
    wake?.();
  };

  private newDecoder(): VideoDecoder {
    const decoder = new VideoDecoder({
      output: (frame) => {
        if (decoder !== this.decoder) return frame.close();
        let at = this.ready.length;
        while (at > 0 && this.ready[at - 1].timestamp > frame.timestamp) at--;
        this.ready.splice(at, 0, frame);
        this.notify();
      },
      error: (error) => {
        this.failure ??= new Error(`The recording's video could not be decoded (${error.message}).`);
        this.notify();
      },
    });
    decoder.addEventListener("dequeue", this.notify);
    decoder.configure(this.config);
    return decoder;
  }

  private startRange(index: number): void {
    this.dropFrames();
    if (this.decoder && this.decoder.state !== "closed") this.decoder.close();
    this.decoder = this.newDecoder();
    this.range = index;
    const range = this.ranges[index];
    const span = range && decodeSpan(this.track, range.startMs / 1000, range.endMs / 1000);
    this.next = span?.first ?? 0;
    this.last = span?.last ?? -1;
    this.until = spanEnd(this.track.samples, this.next, this.last);
    this.flushed = false;
    this.flushing = undefined;
  }

  private feeding?: Promise<void>;

  private canFeed(): boolean {
    const decoder = this.decoder!;
    if (this.next > this.last) return !this.flushing;
    return decoder.decodeQueueSize < maxDecodeQueue && this.ready.length < maxReadyFrames;
  }

  // One feed at a time, so samples reach the decoder in order.
  private feed(): Promise<void> {
    this.feeding ??= this.feedSamples().finally(() => (this.feeding = undefined));
    return this.feeding;
  }

  private async feedSamples(): Promise<void> {
    const decoder = this.decoder!;
    while (this.next <= this.last && decoder.decodeQueueSize < maxDecodeQueue && this.ready.length < maxReadyFrames) {
      const sample = this.track.samples[this.next++];
      const data = await this.bytes.of(sample, this.until);
      if (decoder !== this.decoder || decoder.state !== "configured") return;
      decoder.decode(
        new EncodedVideoChunk({
          type: sample.key ? "key" : "delta",
          timestamp: this.usOf(sample.presentationTime),
          duration: this.usOf(sample.duration),
          data,
        }),
      );
    }
    if (this.next > this.last && !this.flushing) {
      this.flushing = decoder.flush().then(
        () => {
          if (decoder === this.decoder) this.flushed = true;
          this.notify();
        },
        (error) => {
          if (decoder === this.decoder) this.failure ??= error;
          this.notify();
        },
      );
    }
  }

  private check(): void {
    if (this.failure) throw this.failure;
    if (this.signal?.aborted) throw this.signal.reason ?? new DOMException("The render was cancelled.", "AbortError");
  }

  async pictureAt(sourceMs: number, rangeIndex: number): Promise<CanvasImageSource> {
    if (rangeIndex !== this.range) this.startRange(rangeIndex);
    const target = Math.round(sourceMs * 1000) + toleranceUs;
    for (;;) {
      this.check();
      while (this.ready.length > 0 && this.ready[0].timestamp <= target) {
        this.shown?.close();
        this.shown = this.ready.shift();
      }
      if (this.ready.length > 0 || this.flushed) break;
      // Engines without the decoder's "dequeue" event are polled.
      const waiting = new Promise<void>((resolve) => {
        this.wake = resolve;
        setTimeout(resolve, pollMs);
      });
      if (this.canFeed()) {
        await this.feed();
        continue;
      }
      await waiting;
    }
    // A moment before the range's first picture shows that picture.
    if (!this.shown && this.ready.length > 0) this.shown = this.ready.shift();
    if (!this.shown) throw new Error("The recording's video has no picture at this moment.");
    // Keep the decoder busy while the frame is drawn and encoded.
    void this.feed().catch((error) => (this.failure ??= error));
    return this.shown;
  }

  private dropFrames(): void {
    for (const frame of this.ready) frame.close();
    this.ready = [];
    this.shown?.close();
    this.shown = undefined;
  }

  close(): void {
    this.dropFrames();
    if (this.decoder && this.decoder.state !== "closed") this.decoder.close();
    this.decoder = undefined;
  }
}

// Decoded frames where the engine and the file allow, else seeks of the element.
export async function sourceFrames(
  file: SourceFile | undefined,
  element: HTMLVideoElement,
  ranges: readonly KeptRange[],
  signal?: AbortSignal,
): Promise<FrameSource> {
  const track = file?.movie.tracks.find((candidate) => candidate.kind === "video" && candidate.samples.length > 0);
  const config = await canDecodeVideo(track);
  if (!file || !track || !config) return seekingFrames(element, signal);
  return new DecodedFrames(track, file, config, ranges, signal);
}
