// Still pictures of a recording: one frame at a time, either as the recording shows it (raw) or
// as the edit shows it (crop, zoom, background, camera, overlays), encoded as PNG.
import type { WorkingEditState } from "../edit/model";
import { loadVideo, seekTo, type LoadedVideo } from "../export/media";
import { sharedCutoutSegmenter } from "./cutout";
import { drawFrame, frameSizeOf, withCutoutMask, type FrameScene, type FrameSources } from "./drawFrame";
import { playableZooms, usesCutout } from "./scene";

export interface StillSources {
  screenUrl: string;
  cameraUrl?: string;
}

export interface Still {
  png: Blob;
  width: number;
  height: number;
}

export interface StillRenderer {
  /** The frame at a source time in milliseconds; raw leaves the edit's look out. */
  render(timeMs: number, raw: boolean, signal?: AbortSignal): Promise<Still>;
  release(): void;
}

function encodePng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("The still could not be encoded."))), "image/png"),
  );
}

/** Opens the recording's videos once, for any number of stills. */
export async function openStills(sources: StillSources, edit: WorkingEditState, zoomEffects: readonly unknown[]): Promise<StillRenderer> {
  const screen = await loadVideo(sources.screenUrl);
  let camera: LoadedVideo | undefined;
  if (sources.cameraUrl && edit.camera) camera = await loadVideo(sources.cameraUrl).catch(() => undefined);
  const screenSize = { width: screen.width, height: screen.height };
  const scene: FrameScene = { edit, zooms: playableZooms(zoomEffects) };
  const frameSources: FrameSources = {
    screen: screen.element,
    screenSize,
    camera: camera?.element,
    cameraSize: camera ? { width: camera.width, height: camera.height } : undefined,
  };
  let maskOf: ((picture: CanvasImageSource) => HTMLCanvasElement | undefined) | undefined;
  if (camera && usesCutout(edit)) {
    const cutout = await sharedCutoutSegmenter().catch(() => undefined);
    if (cutout) maskOf = (picture) => cutout.maskOf(picture as HTMLVideoElement);
  }
  const lastSecond = (video: LoadedVideo) => Math.max(0, (Number.isFinite(video.element.duration) ? video.element.duration : 0) - 0.05);
  return {
    async render(timeMs, raw, signal) {
      const seconds = Math.max(0, timeMs) / 1000;
      await Promise.all([
        seekTo(screen.element, Math.min(seconds, lastSecond(screen)), signal),
        !raw && camera ? seekTo(camera.element, Math.min(seconds, lastSecond(camera)), signal) : undefined,
      ]);
      const size = raw ? screenSize : frameSizeOf(edit, screenSize);
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(size.width));
      canvas.height = Math.max(1, Math.round(size.height));
      const context = canvas.getContext("2d");
      if (!context) throw new Error("This window cannot draw the still.");
      if (raw) context.drawImage(screen.element, 0, 0, canvas.width, canvas.height);
      else drawFrame(context, scene, withCutoutMask(edit, frameSources, timeMs, maskOf), timeMs, { width: canvas.width, height: canvas.height });
      return { png: await encodePng(canvas), width: canvas.width, height: canvas.height };
    },
    release() {
      screen.release();
      camera?.release();
    },
  };
}
