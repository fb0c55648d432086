// Renders the kept ranges of an edit into a video file: encoded directly with WebCodecs where the
// engine can, else recorded in real time with the media recorder. Publish and export both call it.
import type { CaptionCue, CaptionStyle } from "../captions/track";
import { sharedCutoutSegmenter } from "../compositor/cutout";
import { drawFrame, frameSizeOf, withCutoutMask, type FrameScene, type FrameSources } from "../compositor/drawFrame";
import { playableZooms, timelineOf, usesCutout } from "../compositor/scene";
import type { WorkingEditState, ZoomEffect } from "../edit/model";
import type { EditedTimeline } from "../edit/timeline";
import { withQuickTimeFileType } from "../mp4/quickTime";
import { editedAudio } from "./audioTrack";
import { encodeDirectly } from "./directEncode";
import { chooseAudioConfig, chooseVideoConfig, hasWebCodecs } from "./encoderConfig";
import {
  defaultQuality,
  outputFormats,
  outputFrameRate,
  outputFrameSize,
  type FormatId,
  type OutputFormat,
  type QualityId,
  type ResolutionId,
} from "./formats";
import { planFrames } from "./framePlan";
import { decodeSourceAudio, loadVideo, measureFrameRate, seekTo, silentAudio, unreadableSoundNote, type LoadedVideo } from "./media";
import { realTimeFrameRate, recordInRealTime } from "./realTime";
import { loadEditEffects, mixSoundEffects } from "./soundEffectMix";

export type ExportFormat = FormatId;
export type ExportQuality = QualityId;
export type ExportResolution = ResolutionId;

export interface RenderSources {
  screenUrl: string;
  cameraUrl?: string;
}

export interface RenderRequest {
  sources: RenderSources;
  editState: WorkingEditState;
  durationMs: number;
  zoomEffects: readonly ZoomEffect[];
  cursorSamples?: readonly unknown[];
  captions?: { cues: readonly CaptionCue[]; style: CaptionStyle };
  format: ExportFormat;
  quality: ExportQuality;
  frameRate?: number | "source";
  resolution: ExportResolution;
  // Record in real time even where direct encoding is available.
  realTime?: boolean;
  preferHevc?: boolean;
  signal?: AbortSignal;
  onProgress?: (progress: number) => void;
}

export interface RenderedVideo {
  blob: Blob;
  format: ExportFormat;
  mimeType: string;
  extension: string;
  encoder: "webcodecs" | "mediarecorder";
  codecs: string[];
  sizeBytes: number;
  frameRate: number;
  durationMs: number;
  // Why the video was recorded in real time, when direct encoding was wanted, or why it has no sound.
  note?: string;
  // The recording's sound could not be decoded: the file holds none of it.
  soundless?: boolean;
}

// The build can turn direct encoding off, so that every editor export is recorded in real time.
export const realExport = import.meta.env.VITE_REAL_EXPORT !== "off";

export const noCanvasMessage = "This browser cannot draw the video for export.";

export const noWebCodecsNote = "This browser has no WebCodecs encoder, so the video was recorded in real time.";

export function fallbackNote(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return `${message || `Direct encoding failed (${String(error)}).`} The video was recorded in real time instead.`;
}

export function isCancel(error: unknown, signal?: AbortSignal): boolean {
  return signal?.aborted === true || (error instanceof DOMException && error.name === "AbortError");
}

interface Stage {
  request: RenderRequest;
  format: OutputFormat;
  timeline: EditedTimeline;
  screen: LoadedVideo;
  camera?: LoadedVideo;
  canvas: HTMLCanvasElement;
  paint(sourceMs: number): void;
}

function result(stage: Stage, bytes: Uint8Array, mimeType: string, encoder: RenderedVideo["encoder"], codecs: string[], frameRate: number): RenderedVideo {
  const format = mimeType === "video/webm" ? outputFormats.webm : mimeType === "video/quicktime" ? outputFormats.mov : outputFormats.mp4;
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType });
  return {
    blob,
    format: format.id,
    mimeType,
    extension: format.extension,
    encoder,
    codecs,
    sizeBytes: blob.size,
    frameRate,
    durationMs: stage.timeline.durationMs,
  };
}

async function renderDirectly(stage: Stage): Promise<RenderedVideo> {
  const { request, format, screen, camera, canvas } = stage;
  const wantsSource = request.frameRate === undefined || request.frameRate === "source";
  const measured = wantsSource ? await measureFrameRate(screen.element, stage.timeline.ranges[0]?.startMs ?? 0, request.signal) : undefined;
  const frameRate = outputFrameRate(request.frameRate, measured);
  const quality = request.quality ?? defaultQuality;
  const target = { width: canvas.width, height: canvas.height, frameRate, quality };
  const video = await chooseVideoConfig(format, target, undefined, request.preferHevc);
  const audio = await chooseAudioConfig(format, quality);
  // A muted edit needs none of the recording's sound; its sound effects are mixed in all the same.
  const muted = request.editState.audio.muted || request.editState.audio.gain === 0;
  const sourceAudio = muted ? silentAudio(request.durationMs) : await decodeSourceAudio(request.sources.screenUrl, request.durationMs);
  const audioSamples = editedAudio(sourceAudio, stage.timeline.ranges, request.editState.audio);
  const effects = await loadEditEffects(request.editState);
  if (effects) mixSoundEffects(audioSamples, stage.timeline.ranges, effects.placed, effects.samples);
  const bytes = await encodeDirectly({
    format,
    video,
    audio,
    frames: planFrames(stage.timeline, frameRate),
    audioSamples,
    canvas,
    signal: request.signal,
    onProgress: request.onProgress,
    drawFrame: async (frame) => {
      const seconds = frame.sourceMs / 1000;
      await Promise.all([seekTo(screen.element, seconds, request.signal), camera && seekTo(camera.element, seconds, request.signal)]);
      stage.paint(frame.sourceMs);
    },
  });
  const rendered = result(stage, bytes, format.mimeType, "webcodecs", [video.config.codec, audio.config.codec], frameRate);
  return sourceAudio.unreadable ? { ...rendered, soundless: true, note: unreadableSoundNote } : rendered;
}

async function renderInRealTime(stage: Stage): Promise<RenderedVideo> {
  const { request } = stage;
  const recorded = await recordInRealTime({
    canvas: stage.canvas,
    screen: stage.screen.element,
    camera: stage.camera?.element,
    timeline: stage.timeline,
    audio: request.editState.audio,
    effects: await loadEditEffects(request.editState),
    frameRate: realTimeFrameRate(typeof request.frameRate === "number" ? request.frameRate : undefined),
    drawFrame: stage.paint,
    signal: request.signal,
    onProgress: request.onProgress,
  });
  let { bytes, mimeType } = recorded;
  if (stage.format.id === "mov" && mimeType === "video/mp4") {
    bytes = withQuickTimeFileType(bytes);
    mimeType = "video/quicktime";
  }
  return result(stage, bytes, mimeType, "mediarecorder", recorded.codecs.split(",").filter(Boolean), recorded.frameRate);
}

export async function renderEditedVideo(request: RenderRequest): Promise<RenderedVideo> {
  const format = outputFormats[request.format];
  if (!format) throw new Error("Choose MP4, MOV or WebM for the video.");
  const edit = request.editState;
  const timeline = timelineOf(edit, request.durationMs);
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d");
  if (!context) throw new Error(noCanvasMessage);
  const screen = await loadVideo(request.sources.screenUrl, request.signal);
  const camera = request.sources.cameraUrl && edit.camera ? await loadVideo(request.sources.cameraUrl, request.signal).catch(() => undefined) : undefined;
  try {
    const screenSize = { width: screen.width, height: screen.height };
    const size = outputFrameSize(frameSizeOf(edit, screenSize), request.resolution);
    canvas.width = size.width;
    canvas.height = size.height;
    const scene: FrameScene = { edit, zooms: playableZooms(request.zoomEffects), captions: request.captions };
    const sources: FrameSources = {
      screen: screen.element,
      screenSize,
      camera: camera?.element,
      cameraSize: camera ? { width: camera.width, height: camera.height } : undefined,
    };
    const cutout = camera && usesCutout(edit) ? await sharedCutoutSegmenter() : undefined;
    const maskOf = cutout && ((picture: CanvasImageSource) => cutout.maskOf(picture as HTMLVideoElement));
    const paint = (sourceMs: number) => drawFrame(context, scene, withCutoutMask(edit, sources, sourceMs, maskOf), sourceMs, size);
    const stage: Stage = { request, format, timeline, screen, camera, canvas, paint };
    if (request.realTime) return await renderInRealTime(stage);
    if (!realExport || !hasWebCodecs()) return { ...(await renderInRealTime(stage)), note: realExport ? noWebCodecsNote : undefined };
    try {
      return await renderDirectly(stage);
    } catch (error) {
      if (isCancel(error, request.signal)) throw error;
      return { ...(await renderInRealTime(stage)), note: fallbackNote(error) };
    }
  } finally {
    screen.release();
    camera?.release();
  }
}
