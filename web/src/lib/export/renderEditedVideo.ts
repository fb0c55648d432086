// Renders the kept ranges of an edit into a video file: encoded directly with WebCodecs where the
// engine can, else recorded in real time with the media recorder. Publish and export both call it.
import type { CaptionCue, CaptionStyle } from "../captions/track";
import { sharedCutoutSegmenter } from "../compositor/cutout";
import { drawFrame, frameSizeOf, showsScreenAsIs, withCutoutMask, type FrameScene, type FrameSources } from "../compositor/drawFrame";
import { playableZooms, timelineOf, usesCutout } from "../compositor/scene";
import { frameContext } from "../compositor/surface";
import type { WorkingEditState, ZoomEffect } from "../edit/model";
import type { EditedTimeline } from "../edit/timeline";
import { withQuickTimeFileType } from "../mp4/quickTime";
import { bufferedSound, EditedSound, silentSound, type SoundSource } from "./audioTrack";
import { ChunkedSound, decodesInStretches } from "./chunkedSound";
import { encodeDirectly } from "./directEncode";
import { withKeptBitrate } from "./bitrateProbe";
import { chooseAudioConfig, chooseVideoConfig, hasWebCodecs, prepareMediaStack } from "./encoderConfig";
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
import { damagedSoundNote, decodeSourceAudio, loadVideo, measureFrameRate, unloadedVideo, unreadableSoundNote, type LoadedVideo } from "./media";
import { realTimeFrameRate, recordInRealTime } from "./realTime";
import { loadEditEffects } from "./soundEffectMix";
import { RenderUploadError, type RenderOutput, type SentFile } from "./renderUpload";
import { openSourceFile, sourceFileFrameRate, type SourceFile } from "./sourceFile";
import { canDecodeVideo, sourceFrames, type FrameSource } from "./sourceFrames";
import { canDecodeSound, SoundFromSamples, soundDecodes, soundTrackOf } from "./sourceSound";
import { pictureTurner, turnedSize } from "./turnedPicture";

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
  // Where the file goes while it is written or recorded, so the page never holds it whole.
  output?: RenderOutput;
}

export interface RenderedVideo {
  // The file itself, or (when the request had an output) what the program holds of it.
  blob?: Blob;
  sent?: SentFile;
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
  // The recording's sound could not be decoded (or it has none): the file holds none of it.
  soundless?: boolean;
  // The stretches of the recording whose sound the file holds, when part of it could not be decoded.
  soundRanges?: { startMs: number; endMs: number }[];
  // How the recording's pictures were read: decoded range by range, or sought frame by frame.
  pictures?: FrameSource["kind"];
}

// The build can turn direct encoding off, so that every editor export is recorded in real time.
export const realExport = import.meta.env.VITE_REAL_EXPORT !== "off";

export const noCanvasMessage = "This browser cannot draw the video for export.";

export const noWebCodecsNote = "This browser has no WebCodecs encoder, so the video was recorded in real time.";

export function fallbackNote(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return `${message || `Direct encoding failed (${String(error)}).`} The video was recorded in real time instead.`;
}

// Both notes, where the render has more than one thing to tell.
function withNote(rendered: RenderedVideo, note: string | undefined): RenderedVideo {
  const notes = [note, rendered.note].filter(Boolean);
  return notes.length > 0 ? { ...rendered, note: notes.join(" ") } : rendered;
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
  // The recordings' files as MP4 tracks, where they are MP4 or QuickTime movies.
  screenFile?: SourceFile;
  cameraFile?: SourceFile;
  canvas: HTMLCanvasElement;
  // Draws the moment, from the given pictures or else from the video elements as they stand.
  paint(sourceMs: number, pictures?: { screen: CanvasImageSource; camera?: CanvasImageSource }): void;
}

interface RecordingSound {
  source: SoundSource;
  // Tells, once the sound was read, whether none of it could be decoded.
  unreadable(): boolean;
  // Once the sound was read, the kept stretches whose sound decoded, when some did not.
  heard?(): { startMs: number; endMs: number }[] | undefined;
  // The recording has no sound at all.
  none?: boolean;
}

// Where the render reads the recording's sound: the kept ranges' samples where the engine decodes
// them, else a few seconds at a time by the engine's whole-file decoder where the track's frames
// make a stream it reads (AC-3) or fit a small file of their own (Vorbis), else the whole recording decoded at once.
async function recordingSound(stage: Stage): Promise<RecordingSound> {
  const { request } = stage;
  // A muted edit needs none of the recording's sound; its sound effects are mixed in all the same.
  if (request.editState.audio.muted || request.editState.audio.gain === 0) return { source: silentSound, unreadable: () => false };
  const file = stage.screenFile;
  if (file) {
    const track = soundTrackOf(file);
    if (!track) return { source: silentSound, unreadable: () => false, none: true };
    const config = await canDecodeSound(track);
    if (config) {
      const sound = new SoundFromSamples(file, track, config);
      return {
        source: sound,
        unreadable: () => sound.damage.damaged && !sound.damage.decoded,
        heard: () => (sound.damage.damaged ? sound.heardRanges(stage.timeline.ranges) : undefined),
      };
    }
    if (decodesInStretches(track)) {
      const sound = new ChunkedSound(file, track);
      return {
        source: sound,
        unreadable: () => sound.damage.damaged && !sound.damage.decoded,
        heard: () => (sound.damage.damaged ? sound.heardRanges(stage.timeline.ranges) : undefined),
      };
    }
  }
  const whole = await decodeSourceAudio(request.sources.screenUrl, request.durationMs);
  return { source: bufferedSound(whole), unreadable: () => whole.unreadable === true, none: whole.none };
}

interface SoundOutcome {
  unreadable: boolean;
  none?: boolean;
  heard?: { startMs: number; endMs: number }[];
}

function withSound(rendered: RenderedVideo, sound: SoundOutcome): RenderedVideo {
  if (sound.unreadable || sound.heard?.length === 0) return { ...rendered, soundless: true, note: unreadableSoundNote };
  if (sound.none) return { ...rendered, soundless: true };
  return sound.heard ? { ...rendered, soundRanges: sound.heard, note: damagedSoundNote } : rendered;
}

function result(stage: Stage, bytes: Uint8Array | SentFile, mimeType: string, encoder: RenderedVideo["encoder"], codecs: string[], frameRate: number): RenderedVideo {
  const format = mimeType === "video/webm" ? outputFormats.webm : mimeType === "video/quicktime" ? outputFormats.mov : outputFormats.mp4;
  const file = bytes instanceof Uint8Array ? { blob: new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType }) } : { sent: bytes };
  return {
    ...file,
    format: format.id,
    mimeType,
    extension: format.extension,
    encoder,
    codecs,
    sizeBytes: file.blob ? file.blob.size : file.sent!.sizeBytes,
    frameRate,
    durationMs: stage.timeline.durationMs,
  };
}

async function renderDirectly(stage: Stage): Promise<RenderedVideo> {
  const { request, format, screen, camera, canvas } = stage;
  const wantsSource = request.frameRate === undefined || request.frameRate === "source";
  const startMs = stage.timeline.ranges[0]?.startMs ?? 0;
  const measured = wantsSource
    ? (sourceFileFrameRate(stage.screenFile, startMs) ?? (screen.unloaded ? undefined : await measureFrameRate(screen.element, startMs, request.signal)))
    : undefined;
  const frameRate = outputFrameRate(request.frameRate, measured);
  const quality = request.quality ?? defaultQuality;
  const target = { width: canvas.width, height: canvas.height, frameRate, quality };
  const chosen = await chooseVideoConfig(format, target, undefined, request.preferHevc);
  const video = { ...chosen, config: await withKeptBitrate(chosen.config) };
  const audio = await chooseAudioConfig(format, quality);
  const recording = await recordingSound(stage);
  const sound = new EditedSound(recording.source, stage.timeline.ranges, request.editState.audio, await loadEditEffects(request.editState));
  const ranges = stage.timeline.ranges;
  const screenFrames = await sourceFrames(stage.screenFile, screen.element, ranges, request.signal);
  // Decoded pictures come as stored; a turned track's are turned as it is shown.
  const screenTrack = stage.screenFile?.movie.tracks.find((track) => track.kind === "video" && track.samples.length > 0);
  const turnScreen = screenFrames.kind === "decoder" && screenTrack ? pictureTurner(screenTrack) : (picture: CanvasImageSource) => picture;
  const cameraFrames = camera && (await sourceFrames(stage.cameraFile, camera.element, ranges, request.signal));
  try {
    const bytes = await encodeDirectly({
      format,
      video,
      audio,
      frames: planFrames(stage.timeline, frameRate),
      sound,
      canvas,
      signal: request.signal,
      onProgress: request.onProgress,
      output: request.output,
      drawFrame: async (frame) => {
        const [screenPicture, cameraPicture] = await Promise.all([
          screenFrames.pictureAt(frame.sourceMs, frame.rangeIndex),
          cameraFrames?.pictureAt(frame.sourceMs, frame.rangeIndex),
        ]);
        stage.paint(frame.sourceMs, { screen: turnScreen(screenPicture), camera: cameraPicture });
      },
    });
    const file = bytes ?? (await request.output!.close());
    const rendered = result(stage, file, format.mimeType, "webcodecs", [video.config.codec, audio.config.codec], frameRate);
    return { ...withSound(rendered, { unreadable: recording.unreadable(), none: recording.none, heard: recording.heard?.() }), pictures: screenFrames.kind };
  } finally {
    sound.close();
    screenFrames.close();
    cameraFrames?.close();
  }
}

// Whether the recording's sound, played by the video element while recording in real time, can be
// decoded at all; undefined when the file is no MP4 movie the sample reader covers.
async function realTimeSound(stage: Stage): Promise<SoundOutcome | undefined> {
  const { request } = stage;
  if (request.editState.audio.muted || request.editState.audio.gain === 0 || !stage.screenFile) return undefined;
  const track = soundTrackOf(stage.screenFile);
  if (!track) return { unreadable: false, none: true };
  if (typeof AudioDecoder !== "undefined") {
    const config = await canDecodeSound(track);
    return { unreadable: !config || !(await soundDecodes(stage.screenFile, track, config)) };
  }
  const type = track.codec ? `audio/mp4; codecs="${track.codec}"` : "";
  return { unreadable: !type || stage.screen.element.canPlayType(type) === "" };
}

async function renderInRealTime(stage: Stage): Promise<RenderedVideo> {
  const { request } = stage;
  const sound = await realTimeSound(stage);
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
    output: request.output,
    patchHeader: stage.format.id === "mov" ? (header, container) => (container === "video/mp4" ? withQuickTimeFileType(header) : header) : undefined,
  });
  const asked = stage.format.id === "mov" && recorded.mimeType === "video/mp4";
  const mimeType = asked ? "video/quicktime" : recorded.mimeType;
  const rendered = result(stage, recorded.bytes ?? recorded.sent!, mimeType, "mediarecorder", recorded.codecs.split(",").filter(Boolean), recorded.frameRate);
  return sound ? withSound(rendered, sound) : rendered;
}

export async function renderEditedVideo(request: RenderRequest): Promise<RenderedVideo> {
  const format = outputFormats[request.format];
  if (!format) throw new Error("Choose MP4, MOV or WebM for the video.");
  const edit = request.editState;
  const timeline = timelineOf(edit, request.durationMs);
  const canvas = document.createElement("canvas");
  const context = frameContext(canvas);
  if (!context) throw new Error(noCanvasMessage);
  prepareMediaStack();
  const screenFile = await openSourceFile(request.sources.screenUrl, request.signal);
  const screenTrack = screenFile?.movie.tracks.find((track) => track.kind === "video" && track.samples.length > 0);
  const direct = !request.realTime && realExport && hasWebCodecs();
  // Decoded from its samples, the screen needs no video element (whose loading of a long
  // fragmented recording reads all of it) unless the render falls back to recording in real time.
  let screen = direct && screenTrack && (await canDecodeVideo(screenTrack)) ? unloadedVideo(turnedSize(screenTrack)) : await loadVideo(request.sources.screenUrl, request.signal);
  const cameraUrl = edit.camera ? request.sources.cameraUrl : undefined;
  const camera = cameraUrl ? await loadVideo(cameraUrl, request.signal).catch(() => undefined) : undefined;
  const cameraFile = camera && cameraUrl ? await openSourceFile(cameraUrl, request.signal) : undefined;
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
    const maskOf = cutout && ((picture: CanvasImageSource) => cutout.maskOf(picture as HTMLVideoElement | ImageBitmap));
    const paint: Stage["paint"] = (sourceMs, pictures) => {
      const shown = pictures ? { ...sources, screen: pictures.screen, camera: pictures.camera ?? sources.camera } : sources;
      // A moment that shows the screen's picture as it is needs that picture alone.
      if (shown.screen && showsScreenAsIs(scene, shown, sourceMs, size)) context.drawImage(shown.screen, 0, 0, size.width, size.height);
      else drawFrame(context, scene, withCutoutMask(edit, shown, sourceMs, maskOf), sourceMs, size);
    };
    const stage: Stage = { request, format, timeline, screen, camera, screenFile, cameraFile, canvas, paint };
    if (request.realTime) return await renderInRealTime(stage);
    if (!realExport || !hasWebCodecs()) return withNote(await renderInRealTime(stage), realExport ? noWebCodecsNote : undefined);
    try {
      return await renderDirectly(stage);
    } catch (error) {
      if (isCancel(error, request.signal) || error instanceof RenderUploadError) throw error;
      // Whatever of the direct file was sent is thrown away; the real-time one is answered whole.
      await request.output?.drop();
      if (screen.unloaded) {
        screen = await loadVideo(request.sources.screenUrl, request.signal);
        stage.screen = screen;
        sources.screen = screen.element;
      }
      return withNote(await renderInRealTime(stage), fallbackNote(error));
    }
  } finally {
    screen.release();
    camera?.release();
  }
}
