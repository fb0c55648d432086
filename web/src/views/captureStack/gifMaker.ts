// Makes a GIF from a recording in the page: frames are taken from a video element at the chosen rate,
// reduced to a palette each and written with gifenc.
import { GIFEncoder, applyPalette, quantize } from "gifenc";
import { seekTo } from "../../lib/export/media";
import type { GifMaker } from "./gifSettings";

const unreadable = "Could not read the recording";

function once(video: HTMLVideoElement, event: string, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      video.removeEventListener(event, ok);
      video.removeEventListener("error", failed);
      signal.removeEventListener("abort", stopped);
    };
    const ok = () => {
      done();
      resolve();
    };
    const failed = () => {
      done();
      reject(new Error(unreadable));
    };
    const stopped = () => {
      done();
      reject(new DOMException("The GIF was cancelled", "AbortError"));
    };
    video.addEventListener(event, ok, { once: true });
    video.addEventListener("error", failed, { once: true });
    signal.addEventListener("abort", stopped, { once: true });
  });
}

export const pageGifMaker: GifMaker = async (videoUrl, settings, progress, signal) => {
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  // The file comes from another origin than the page's: asked for with CORS, its frames stay readable.
  video.crossOrigin = "anonymous";
  const loaded = once(video, "loadeddata", signal);
  video.src = videoUrl;
  await loaded;
  const seconds = video.duration;
  if (!Number.isFinite(seconds) || seconds <= 0 || video.videoWidth === 0) throw new Error(unreadable);
  const width = Math.max(1, Math.min(settings.maxWidth, video.videoWidth));
  const height = Math.max(1, Math.round((video.videoHeight * width) / video.videoWidth));
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("The GIF could not be made; the MP4 is kept");
  const format = settings.quality <= 10 ? "rgb565" : "rgb444";
  const frames = Math.max(1, Math.floor(seconds * settings.fps));
  const gif = GIFEncoder();
  for (let i = 0; i < frames; i++) {
    await seekTo(video, Math.min(seconds, i / settings.fps), signal);
    ctx.drawImage(video, 0, 0, width, height);
    const { data } = ctx.getImageData(0, 0, width, height);
    const palette = quantize(data, 256, { format });
    gif.writeFrame(applyPalette(data, palette, format), width, height, {
      palette,
      delay: Math.round(1000 / settings.fps),
      repeat: settings.loops,
    });
    progress((i + 1) / frames);
  }
  gif.finish();
  return gif.bytes();
};
