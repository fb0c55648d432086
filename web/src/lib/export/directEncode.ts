// Direct encoding: each frame is composed, encoded with WebCodecs and written by a muxer, faster
// than real time when the engine allows.
import { ArrayBufferTarget as WebmTarget, Muxer as WebmMuxer, StreamTarget as WebmStreamTarget } from "webm-muxer";
import { Muxer as Mp4Muxer, StreamTarget } from "mp4-muxer";
import { aacPrimingSamples, skipAacPriming } from "../mp4/aacPriming";
import { withQuickTimeFileType } from "../mp4/quickTime";
import { audioChunk, audioChunkFrames } from "./audioTrack";
import { ByteSink } from "./byteSink";
import type { ChosenAudioConfig, ChosenVideoConfig } from "./encoderConfig";
import { audioChannels, audioSampleRate, type OutputFormat } from "./formats";
import type { PlannedFrame } from "./framePlan";
import { OpusTimes } from "./opusPackets";
import type { RenderOutput } from "./renderUpload";

export interface DirectEncodeJob {
  format: OutputFormat;
  video: ChosenVideoConfig;
  audio: ChosenAudioConfig;
  frames: readonly PlannedFrame[];
  // The edited sound, read in order.
  sound: { totalFrames: number; read(offset: number, frames: number): Promise<Float32Array[]> };
  // Draws the frame onto the canvas the encoder reads.
  drawFrame(frame: PlannedFrame): Promise<void>;
  canvas: HTMLCanvasElement | OffscreenCanvas;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  // Where the file goes while it is written; without one it is collected and answered whole.
  output?: RenderOutput;
}

const aacDescription = new Uint8Array([0x11, 0x90]);
const aacFrameSamples = 1024;
const mp4ChunkBytes = 4_194_304;
const aheadUs = 500_000;
const maxVideoQueue = 6;
const maxAudioQueue = 24;
const queuePollMs = 15;

export interface Muxing {
  addVideo(chunk: EncodedVideoChunk, meta?: EncodedVideoChunkMetadata): void;
  addAudio(chunk: EncodedAudioChunk, meta?: EncodedAudioChunkMetadata): void;
  // The whole file, or nothing when it went to the job's output.
  finish(): Uint8Array | undefined;
}

// What a streamed movie's header patches need: the file type written first, then everything the
// muxer writes while finishing (the movie header over its reserved room, the last media bytes).
class MovieTail {
  private early: { data: Uint8Array; position: number }[] = [];
  readonly late: { data: Uint8Array; position: number }[] = [];
  finishing = false;

  keep(data: Uint8Array, position: number): boolean {
    if (this.finishing) {
      this.late.push({ data, position });
      return true;
    }
    if (position < 4096) this.early.push({ data: data.slice(), position });
    return false;
  }

  // The bytes at [start, start + length) as the kept writes leave them; never written is zero, as
  // in the file.
  read(start: number, length: number): Uint8Array {
    const bytes = new Uint8Array(length);
    for (const { data, position } of [...this.early, ...this.late]) {
      const from = Math.max(start, position);
      const to = Math.min(start + length, position + data.byteLength);
      if (from < to) bytes.set(data.subarray(from - position, to - position), from - start);
    }
    return bytes;
  }

  // The first three top-level boxes of the fast-start movie (ftyp, moov, free): all that the
  // header patches read and change. Nothing when the kept writes do not lay them out.
  header(): Uint8Array | undefined {
    let end = 0;
    for (let box = 0; box < 3; box++) {
      const size = new DataView(this.read(end, 8).buffer).getUint32(0);
      if (size < 8 || size > 1 << 30) return undefined;
      end += size;
    }
    return this.read(0, end);
  }
}

// The chunk's bytes as a new chunk with the given times.
function retimed(chunk: EncodedAudioChunk, times: (data: Uint8Array) => { timestamp: number; duration: number }): EncodedAudioChunk {
  const data = new Uint8Array(chunk.byteLength);
  chunk.copyTo(data);
  return new EncodedAudioChunk({ type: "key", ...times(data), data });
}

export function startMuxing(job: DirectEncodeJob): Muxing {
  const { width, height, framerate } = job.video.config;
  const output = job.output;
  if (job.format.id === "webm") {
    // Written out while it is made when there is an output, collected whole otherwise.
    const target = output
      ? new WebmStreamTarget({ onData: (data, position) => output.write(data, position), chunked: true, chunkSize: mp4ChunkBytes })
      : new WebmTarget();
    const muxer = new WebmMuxer({
      target,
      video: { codec: "V_VP9", width, height, frameRate: framerate },
      audio: { codec: "A_OPUS", sampleRate: audioSampleRate, numberOfChannels: audioChannels },
      firstTimestampBehavior: "permissive",
    });
    // Opus packets are timed by the sound they hold: engines differ in the times they stamp.
    const opusTimes = new OpusTimes();
    return {
      addVideo: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
      addAudio: (chunk, meta) => muxer.addAudioChunk(retimed(chunk, (data) => opusTimes.next(data)), meta),
      finish: () => {
        muxer.finalize();
        return target instanceof WebmTarget ? new Uint8Array(target.buffer) : undefined;
      },
    };
  }
  const sink = output ? undefined : new ByteSink();
  const tail = new MovieTail();
  const onData = (data: Uint8Array, position: number) => {
    if (!output) return sink!.write(data, position);
    if (!tail.keep(data, position)) output.write(data, position);
  };
  const audioFrames = job.sound.totalFrames;
  const muxer = new Mp4Muxer({
    target: new StreamTarget({ onData, chunked: true, chunkSize: mp4ChunkBytes }),
    video: { codec: job.video.codec === "hevc" ? "hevc" : "avc", width, height, frameRate: framerate },
    audio: { codec: job.audio.codec, sampleRate: audioSampleRate, numberOfChannels: audioChannels },
    fastStart: { expectedVideoChunks: job.frames.length + 8, expectedAudioChunks: Math.ceil(audioFrames / 960) + 64 },
    firstTimestampBehavior: "cross-track-offset",
  });
  const isAac = job.audio.codec === "aac";
  const opusTimes = new OpusTimes();
  const aacFramesWanted = Math.ceil((audioFrames + aacPrimingSamples) / aacFrameSamples);
  let aacFrames = 0;
  return {
    addVideo: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
    addAudio: (chunk, meta) => {
      if (!isAac) return muxer.addAudioChunk(retimed(chunk, (data) => opusTimes.next(data)), meta);
      // Every AAC frame holds 1024 samples; some engines stamp them with the input's times, and the
      // silence sent after the sound to drain the encoder is cut off here.
      if (aacFrames >= aacFramesWanted) return;
      const frame = retimed(chunk, () => ({
        timestamp: Math.round((aacFrames * aacFrameSamples * 1_000_000) / audioSampleRate),
        duration: Math.round((aacFrameSamples * 1_000_000) / audioSampleRate),
      }));
      aacFrames++;
      const decoderConfig = { codec: "mp4a.40.2", sampleRate: audioSampleRate, numberOfChannels: audioChannels, description: aacDescription };
      muxer.addAudioChunk(frame, { ...meta, decoderConfig });
    },
    finish: () => {
      const patch = (bytes: Uint8Array) => {
        const patched = isAac ? skipAacPriming(bytes) : bytes;
        return job.format.id === "mov" ? withQuickTimeFileType(patched) : patched;
      };
      tail.finishing = true;
      muxer.finalize();
      if (!output) return patch(sink!.bytes());
      // The header is patched on its own; the patches never move a byte after it.
      const header = tail.header();
      for (const { data, position } of tail.late) output.write(data, position);
      output.write(patch(header ?? tail.read(0, 32)), 0);
      return undefined;
    },
  };
}

// Encoders hold the last samples back until more arrive; a flush does not drain every engine's.
function encodeSilence(encoder: AudioEncoder, offset: number, channels: number): void {
  const frames = audioChunkFrames;
  const silence = new AudioData({
    format: "f32-planar",
    sampleRate: audioSampleRate,
    numberOfFrames: frames,
    numberOfChannels: channels,
    timestamp: Math.round((offset * 1_000_000) / audioSampleRate),
    data: new Float32Array(frames * channels),
  });
  encoder.encode(silence);
  silence.close();
}

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw signal.reason ?? new DOMException("The render was cancelled.", "AbortError");
}

export async function encodeDirectly(job: DirectEncodeJob): Promise<Uint8Array | undefined> {
  const muxing = startMuxing(job);
  let failure: unknown;
  let wake: (() => void) | undefined;
  const fail = (error: unknown) => {
    failure ??= error;
    wake?.();
  };
  const videoEncoder = new VideoEncoder({ output: (chunk, meta) => muxing.addVideo(chunk, meta), error: fail });
  const audioEncoder = new AudioEncoder({ output: (chunk, meta) => muxing.addAudio(chunk, meta), error: fail });
  const onDequeue = () => wake?.();
  videoEncoder.addEventListener("dequeue", onDequeue);
  audioEncoder.addEventListener("dequeue", onDequeue);
  const check = () => {
    if (failure) throw failure;
    throwIfAborted(job.signal);
  };
  try {
    videoEncoder.configure(job.video.config);
    audioEncoder.configure(job.audio.config);
    const totalAudio = job.sound.totalFrames;
    let audioOffset = 0;
    const encodeAudioUntil = async (untilUs: number) => {
      while (audioOffset < totalAudio && (audioOffset * 1_000_000) / audioSampleRate < untilUs) {
        const samples = await job.sound.read(audioOffset, Math.min(audioChunkFrames, totalAudio - audioOffset));
        check();
        const { frames, planar } = audioChunk(samples, 0);
        const data = new AudioData({
          format: "f32-planar",
          sampleRate: audioSampleRate,
          numberOfFrames: frames,
          numberOfChannels: samples.length,
          timestamp: Math.round((audioOffset * 1_000_000) / audioSampleRate),
          data: planar,
        });
        audioEncoder.encode(data);
        data.close();
        audioOffset += frames;
      }
    };
    const waitForRoom = async () => {
      while (videoEncoder.encodeQueueSize > maxVideoQueue || audioEncoder.encodeQueueSize > maxAudioQueue) {
        await new Promise<void>((resolve) => {
          const timer = setTimeout(done, queuePollMs);
          function done() {
            clearTimeout(timer);
            wake = undefined;
            resolve();
          }
          wake = done;
        });
        check();
      }
    };
    for (const frame of job.frames) {
      check();
      await job.drawFrame(frame);
      check();
      const picture = new VideoFrame(job.canvas, { timestamp: frame.timestampUs, duration: frame.durationUs });
      videoEncoder.encode(picture, { keyFrame: frame.keyFrame });
      picture.close();
      await encodeAudioUntil(frame.timestampUs + aheadUs);
      job.onProgress?.(Math.min(0.99, (frame.index + 1) / job.frames.length));
      await waitForRoom();
      await job.output?.ready();
    }
    await encodeAudioUntil(Number.POSITIVE_INFINITY);
    if (job.audio.codec === "aac") encodeSilence(audioEncoder, totalAudio, audioChannels);
    await Promise.all([videoEncoder.flush(), audioEncoder.flush()]);
    check();
    const bytes = muxing.finish();
    job.onProgress?.(1);
    return bytes;
  } catch (error) {
    throw failure ?? error;
  } finally {
    if (videoEncoder.state !== "closed") videoEncoder.close();
    if (audioEncoder.state !== "closed") audioEncoder.close();
  }
}
