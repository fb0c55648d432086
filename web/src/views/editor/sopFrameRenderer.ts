// Frames of the open recording for guides, drawn in the window: exactly as the export draws them,
// or the raw screen picture, and a small grey-level sample of the picture for scene changes.
// One renderer per media source; its frames are drawn one after another.
import { drawFrame, frameSizeOf, type FrameScene } from "../../lib/compositor/drawFrame";
import type { FrameRenderer } from "../../lib/guides/framesTarget";
import type { RenderedFrame } from "../../lib/guides/framing";
import { loadVideo, seekTo, type LoadedVideo } from "../../lib/export/media";

export interface FrameMedia {
  screenUrl: string;
  cameraUrl?: string;
}

export interface ReleasableRenderer extends FrameRenderer {
  release(): void;
}

const lumaWidth = 32;
const lumaHeight = 18;

function canvasOf(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return canvas;
}

function pngOf(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("The frame could not be drawn."))), "image/png"),
  );
}

export function sopFrameRenderer(media: FrameMedia, scene: () => FrameScene): ReleasableRenderer {
  let loaded: Promise<{ screen: LoadedVideo; camera?: LoadedVideo }> | null = null;
  let queue: Promise<unknown> = Promise.resolve();
  let released = false;

  // A failed load is tried again by the next frame.
  const sources = () => {
    if (!loaded) {
      const loading = (async () => {
        const screen = await loadVideo(media.screenUrl);
        const camera = media.cameraUrl ? await loadVideo(media.cameraUrl).catch(() => undefined) : undefined;
        return { screen, camera };
      })();
      loaded = loading;
      loading.catch(() => {
        if (loaded === loading) loaded = null;
      });
    }
    return loaded;
  };

  // The videos seek one time at a time: each job waits for the one before.
  const serial = <T,>(job: () => Promise<T>): Promise<T> => {
    const next = queue.then(job, job);
    queue = next.catch(() => undefined);
    return next;
  };

  const at = async (timeMs: number) => {
    if (released) throw new Error("The recording is no longer open.");
    const { screen, camera } = await sources();
    const seconds = Math.max(0, timeMs) / 1000;
    await Promise.all([seekTo(screen.element, seconds), camera ? seekTo(camera.element, seconds) : undefined]);
    return { screen, camera };
  };

  return {
    grab: (timeMs, raw) =>
      serial(async (): Promise<RenderedFrame> => {
        const { screen, camera } = await at(timeMs);
        const screenSize = { width: screen.width, height: screen.height };
        if (raw) {
          const canvas = canvasOf(screen.width, screen.height);
          canvas.getContext("2d")!.drawImage(screen.element, 0, 0, canvas.width, canvas.height);
          return { png: await pngOf(canvas), width: canvas.width, height: canvas.height };
        }
        const current = scene();
        const size = frameSizeOf(current.edit, screenSize);
        const canvas = canvasOf(size.width, size.height);
        drawFrame(
          canvas.getContext("2d")!,
          current,
          {
            screen: screen.element,
            screenSize,
            camera: camera?.element ?? null,
            cameraSize: camera ? { width: camera.width, height: camera.height } : undefined,
          },
          timeMs,
          { width: canvas.width, height: canvas.height },
        );
        return { png: await pngOf(canvas), width: canvas.width, height: canvas.height };
      }),
    luma: (timeMs) =>
      serial(async () => {
        const { screen } = await at(timeMs);
        const canvas = canvasOf(lumaWidth, lumaHeight);
        const context = canvas.getContext("2d", { willReadFrequently: true })!;
        context.drawImage(screen.element, 0, 0, lumaWidth, lumaHeight);
        const pixels = context.getImageData(0, 0, lumaWidth, lumaHeight).data;
        const grey = new Uint8Array(lumaWidth * lumaHeight);
        for (let index = 0; index < grey.length; index++)
          grey[index] = Math.round(0.299 * pixels[index * 4] + 0.587 * pixels[index * 4 + 1] + 0.114 * pixels[index * 4 + 2]);
        return grey;
      }),
    release: () => {
      released = true;
      void loaded?.then(({ screen, camera }) => {
        screen.release();
        camera?.release();
      }, () => undefined);
    },
  };
}
