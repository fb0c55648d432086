// Makes a GIF from a recording in the page: frames are taken at the chosen rate (decoded straight
// through from the file's samples where the engine can, else sought on a video element), reduced
// to a palette each and written with gifenc.
import { GIFEncoder, applyPalette, quantize } from "gifenc";
import { openSourceFile } from "../../lib/export/sourceFile";
import { sourceFrames } from "../../lib/export/sourceFrames";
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

// How long each of the frames of a `seconds` long GIF at `fps` shows, in milliseconds of whole
// hundredths (a GIF's unit): frame i starts at the hundredth nearest i / fps and the last ends at
// the recording's end, so the GIF lasts as long as the recording instead of gaining the rounding
// of every frame.
export function gifFrameDelays(seconds: number, fps: number): number[] {
  const count = Math.max(1, Math.ceil(seconds * fps - 1e-6));
  const end = Math.max(count, Math.round(seconds * 100));
  const start = (i: number) => (i >= count ? end : Math.round((i * 100) / fps));
  return Array.from({ length: count }, (_, i) => Math.max(1, start(i + 1) - start(i)) * 10);
}

export const pageGifMaker: GifMaker = async (videoUrl, settings, progress, signal) => {
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "metadata";
  // The file comes from another origin than the page's: asked for with CORS, its frames stay readable.
  video.crossOrigin = "anonymous";
  const loaded = once(video, "loadedmetadata", signal);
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
  const delays = gifFrameDelays(seconds, settings.fps);
  const durationMs = seconds * 1000;
  const pictures = await sourceFrames(await openSourceFile(videoUrl, signal), video, [{ startMs: 0, endMs: durationMs, editedStartMs: 0, editedEndMs: durationMs }], signal);
  const gif = GIFEncoder();
  try {
    let atMs = 0;
    for (let i = 0; i < delays.length; i++) {
      if (signal.aborted) throw new DOMException("The GIF was cancelled", "AbortError");
      ctx.drawImage(await pictures.pictureAt(Math.min(atMs, durationMs - 0.5), 0), 0, 0, width, height);
      atMs += delays[i];
      const { data } = ctx.getImageData(0, 0, width, height);
      const palette = quantize(data, 256, { format });
      gif.writeFrame(applyPalette(data, palette, format), width, height, { palette, delay: delays[i], repeat: settings.loops });
      progress((i + 1) / delays.length);
    }
  } finally {
    pictures.close();
    video.removeAttribute("src");
    video.load();
  }
  gif.finish();
  return gif.bytes();
};
