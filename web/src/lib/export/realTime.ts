// Real-time recording: the kept ranges are played one after the other, composed onto a canvas and
// recorded with the page's media recorder. Slower than direct encoding, but works without WebCodecs.
import type { RecordingAudio } from "../edit/model";
import type { EditedTimeline } from "../edit/timeline";
import { recordingGainAt } from "./audioTrack";
import { seekTo } from "./media";
import { effectsOfRange, type EffectSounds } from "./soundEffectMix";
import type { RenderOutput, SentFile } from "./renderUpload";
import { joinedBytes } from "./byteSink";
import { withWebmDuration } from "./webmDuration";
import { WebmTimeMender } from "./webmTimes";

export const recorderTypes = [
  "video/webm;codecs=vp9,opus",
  "video/webm;codecs=vp8,opus",
  "video/webm",
  "video/mp4;codecs=avc1.42E01E,mp4a.40.2",
  "video/mp4",
];

export interface RealTimeJob {
  canvas: HTMLCanvasElement;
  screen: HTMLVideoElement;
  camera?: HTMLVideoElement;
  timeline: EditedTimeline;
  audio: RecordingAudio;
  frameRate?: number;
  // The sound effects of the edit's audio tracks, played with each range.
  effects?: EffectSounds;
  // Draws the frame showing this moment of the recording.
  drawFrame(sourceMs: number): void;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  // Where the recorded file goes as the recorder hands it over; without one it is answered whole.
  output?: RenderOutput;
  // A change to the file's header (its first part) that keeps its length, such as its file type.
  patchHeader?: (header: Uint8Array, container: string) => Uint8Array;
}

export interface RealTimeResult {
  // The file, or what the output holds of it.
  bytes?: Uint8Array;
  sent?: SentFile;
  mimeType: string;
  codecs: string;
  frameRate: number;
}

export function realTimeFrameRate(requested?: number): number {
  return Number.isFinite(requested) ? Math.min(30, Math.max(15, Math.round(requested!))) : 30;
}

export function recorderVideoBitRate(width: number, height: number, rate: number, mimeType: string): number {
  const factor = mimeType.includes("vp9") ? 0.19 : 0.22;
  return Math.min(48_000_000, Math.max(8_000_000, Math.round(width * height * rate * factor)));
}

export function chooseRecorderType(isSupported: (type: string) => boolean): string | undefined {
  return recorderTypes.find((type) => isSupported(type));
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The render was cancelled.", "AbortError");
}

export async function recordInRealTime(job: RealTimeJob): Promise<RealTimeResult> {
  if (typeof MediaRecorder === "undefined") throw new Error("This browser does not support MediaRecorder export.");
  if (typeof job.canvas.captureStream !== "function") throw new Error("This browser cannot capture the canvas for export.");
  const mimeType = chooseRecorderType((type) => MediaRecorder.isTypeSupported(type));
  if (!mimeType) throw new Error("This browser cannot record any video format for export.");
  const rate = realTimeFrameRate(job.frameRate);
  const stream = job.canvas.captureStream(rate);
  const context = new AudioContext({ sampleRate: 48_000 });
  const gain = context.createGain();
  const destination = context.createMediaStreamDestination();
  job.screen.muted = false;
  context.createMediaElementSource(job.screen).connect(gain).connect(destination);
  for (const track of destination.stream.getAudioTracks()) stream.addTrack(track);
  const recorder = new MediaRecorder(stream, {
    mimeType,
    videoBitsPerSecond: recorderVideoBitRate(job.canvas.width, job.canvas.height, rate, mimeType),
    audioBitsPerSecond: 160_000,
  });
  const parts: Blob[] = [];
  const container = mimeType.split(";")[0];
  const header = (bytes: Uint8Array) => {
    const timed = container === "video/webm" ? withWebmDuration(bytes, job.timeline.durationMs) : bytes;
    return job.patchHeader ? job.patchHeader(timed, container) : timed;
  };
  // A starved recorder can stamp two frames of a track with one time, which FFmpeg-based tools
  // refuse: WebM block times are mended on the way, the mender holding back the header (the part
  // before the first cluster) until it stands whole and each block until its time can be read.
  const streamMender = job.output && container === "video/webm" ? new WebmTimeMender() : undefined;
  // With an output, each part goes on as it comes: the first holds the header, whose duration is
  // the edit's and is written into it at once.
  let sending = Promise.resolve();
  let sentBytes = 0;
  let failed = false;
  const send = (output: RenderOutput, bytes: Uint8Array) => {
    if (bytes.byteLength === 0) return;
    const written = sentBytes === 0 ? header(bytes) : bytes;
    output.write(written, sentBytes);
    sentBytes += written.byteLength;
  };
  recorder.ondataavailable = (event) => {
    if (event.data.size === 0) return;
    const output = job.output;
    if (!output) return void parts.push(event.data);
    const part = event.data;
    sending = sending.then(async () => {
      const bytes = new Uint8Array(await part.arrayBuffer());
      send(output, streamMender ? streamMender.push(bytes) : bytes);
    });
  };
  const stopped = new Promise<void>((resolve) => (recorder.onstop = () => resolve()));
  recorder.onerror = () => {
    failed = true;
  };
  const total = Math.max(1, job.timeline.durationMs);
  try {
    await context.resume();
    recorder.start(1000);
    recorder.pause();
    for (const range of job.timeline.ranges) {
      await Promise.all([job.screen, job.camera].filter((video) => video).map((video) => seekTo(video!, range.startMs / 1000, job.signal)));
      job.drawFrame(range.startMs);
      recorder.resume();
      const effects = job.effects && effectsOfRange(job.effects, range);
      let effectSource: AudioBufferSourceNode | undefined;
      if (effects) {
        const buffer = context.createBuffer(effects.length, effects[0].length, context.sampleRate);
        effects.forEach((channel, index) => buffer.copyToChannel(channel as Float32Array<ArrayBuffer>, index));
        effectSource = context.createBufferSource();
        effectSource.buffer = buffer;
        effectSource.connect(destination);
      }
      await Promise.all([job.screen.play(), job.camera?.play()]);
      effectSource?.start();
      for (;;) {
        if (job.signal?.aborted) throw abortError(job.signal);
        if (failed) throw new Error("The browser stopped the edited export.");
        const sourceMs = job.screen.currentTime * 1000;
        if (sourceMs >= range.endMs || job.screen.ended) break;
        const editedMs = range.editedStartMs + Math.max(0, sourceMs - range.startMs);
        gain.gain.value = recordingGainAt(job.audio, editedMs, job.timeline.durationMs);
        job.drawFrame(Math.min(sourceMs, range.endMs - 0.5));
        job.onProgress?.(Math.min(0.99, editedMs / total));
        await new Promise((resolve) => setTimeout(resolve, 1000 / rate));
      }
      job.screen.pause();
      job.camera?.pause();
      effectSource?.stop();
      recorder.pause();
    }
    recorder.stop();
    await stopped;
  } finally {
    job.screen.pause();
    job.camera?.pause();
    if (recorder.state !== "inactive") recorder.stop();
    for (const track of stream.getTracks()) track.stop();
    void context.close();
  }
  if (failed) throw new Error("The browser stopped the edited export.");
  const codecs = mimeType.split("codecs=")[1] ?? "";
  if (job.output) {
    await sending;
    if (streamMender) send(job.output, streamMender.end());
    if (sentBytes === 0) throw new Error("The edited export produced no video data.");
    const sent = await job.output.close();
    job.onProgress?.(1);
    return { sent, mimeType: container, codecs, frameRate: rate };
  }
  const blob = new Blob(parts, { type: mimeType });
  if (blob.size === 0) throw new Error("The edited export produced no video data.");
  const bytes = container === "video/webm" ? await mendedWhole(parts, header) : header(new Uint8Array(await blob.arrayBuffer()));
  job.onProgress?.(1);
  return { bytes, mimeType: container, codecs, frameRate: rate };
}

// The recorded parts as one file, block times mended and the header changed in the first bytes.
async function mendedWhole(parts: Blob[], header: (bytes: Uint8Array) => Uint8Array): Promise<Uint8Array> {
  const mender = new WebmTimeMender();
  const pieces: Uint8Array[] = [];
  for (const part of parts) pieces.push(mender.push(new Uint8Array(await part.arrayBuffer())));
  pieces.push(mender.end());
  const first = pieces.findIndex((piece) => piece.byteLength > 0);
  pieces[first] = header(pieces[first]);
  return joinedBytes(pieces);
}
