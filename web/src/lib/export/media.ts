// The recording's videos as media elements the renderer seeks and draws, and its sound as samples.
import { stereoOf } from "./decodedSamples";
import { audioChannels, audioSampleRate, rateFromFrameTimes } from "./formats";
import { webmHasSound } from "./webmTracks";

export interface LoadedVideo {
  element: HTMLVideoElement;
  width: number;
  height: number;
  // The element has no source: the pictures come from the file's samples.
  unloaded?: boolean;
  release(): void;
}

export function unloadedVideo(size: { width: number; height: number }): LoadedVideo {
  return { element: document.createElement("video"), width: size.width, height: size.height, unloaded: true, release() {} };
}

function waitFor(element: HTMLMediaElement, event: string, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      element.removeEventListener(event, done);
      element.removeEventListener("error", failed);
      signal?.removeEventListener("abort", aborted);
      resolve();
    };
    const failed = () => {
      element.removeEventListener(event, done);
      reject(new Error("The recording's video could not be read."));
    };
    const aborted = () => {
      element.removeEventListener(event, done);
      reject(signal!.reason);
    };
    element.addEventListener(event, done);
    element.addEventListener("error", failed);
    signal?.addEventListener("abort", aborted, { once: true });
  });
}

export async function loadVideo(url: string, signal?: AbortSignal): Promise<LoadedVideo> {
  const element = document.createElement("video");
  element.muted = true;
  element.playsInline = true;
  // The renderer decodes the file's samples itself where it can; the element loads what a seek or
  // play asks for, never the whole recording ahead.
  element.preload = "metadata";
  element.crossOrigin = "anonymous";
  const loaded = waitFor(element, "loadedmetadata", signal);
  element.src = url;
  await loaded;
  return {
    element,
    width: element.videoWidth,
    height: element.videoHeight,
    release() {
      element.pause();
      element.removeAttribute("src");
      element.load();
    },
  };
}

// How long a sought picture may take to show before the work that needs it stops.
export const pictureDeadlineMs = 10_000;

const HAVE_CURRENT_DATA = 2;

function clock(seconds: number): string {
  const whole = Math.max(0, seconds);
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${(whole - minutes * 60).toFixed(2).padStart(5, "0")}`;
}

export function pictureLateText(seconds: number): string {
  return `The recording's video did not show its picture at ${clock(seconds)} in time, so nothing was drawn from it.`;
}

// Engines whose frame callbacks also run for a paused element's sought picture. WebKit's run
// only while the element plays, so there a sought picture counts as shown once the element has
// its data and the page has drawn once more.
function frameCallbacksFollowSeeks(video: HTMLVideoElement): boolean {
  if (typeof video.requestVideoFrameCallback !== "function") return false;
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return /\b(Chrome|Chromium|HeadlessChrome)\//.test(agent);
}

// Hidden pages run neither frame nor animation callbacks.
const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// Seeks the element and resolves once the picture at the new time can be drawn: a busy engine may
// fire "seeked" before that picture is decoded, and drawing then gives nothing.
export function seekTo(video: HTMLVideoElement, seconds: number, signal?: AbortSignal): Promise<void> {
  if (!video.seeking && video.readyState >= HAVE_CURRENT_DATA && Math.abs(video.currentTime - seconds) < 1e-6) return Promise.resolve();
  if (signal?.aborted) return Promise.reject(signal.reason);
  return new Promise<void>((resolve, reject) => {
    const byFrames = frameCallbacksFollowSeeks(video) && !pageHidden();
    let seeked = false;
    let presented = false;
    let finished = false;
    let frameCallback: number | undefined;
    let animationFrame: number | undefined;
    const finish = (error?: unknown) => {
      if (finished) return;
      finished = true;
      clearTimeout(deadline);
      video.removeEventListener("seeked", onSeeked);
      video.removeEventListener("error", onError);
      video.removeEventListener("loadeddata", settle);
      video.removeEventListener("canplay", settle);
      signal?.removeEventListener("abort", onAbort);
      if (frameCallback !== undefined) video.cancelVideoFrameCallback?.(frameCallback);
      if (animationFrame !== undefined) cancelAnimationFrame(animationFrame);
      if (error === undefined) resolve();
      else reject(error);
    };
    const settle = () => {
      if (finished || !seeked || video.seeking) return;
      if (byFrames) {
        if (presented) finish();
        return;
      }
      if (animationFrame !== undefined) return;
      const hasData = video.readyState >= HAVE_CURRENT_DATA;
      if (hasData && pageHidden()) return finish();
      // The element may reach its current data without an event, so it is looked at once a drawing.
      animationFrame = requestAnimationFrame(() => {
        animationFrame = undefined;
        if (hasData) finish();
        else settle();
      });
    };
    const onSeeked = () => {
      seeked = true;
      settle();
    };
    const onError = () => finish(new Error("The recording's video could not be read."));
    const onAbort = () => finish(signal!.reason);
    const deadline = setTimeout(() => finish(new Error(pictureLateText(seconds))), pictureDeadlineMs);
    video.addEventListener("seeked", onSeeked);
    video.addEventListener("error", onError);
    // The element gains its picture's data after "seeked" on engines that report it late.
    video.addEventListener("loadeddata", settle);
    video.addEventListener("canplay", settle);
    signal?.addEventListener("abort", onAbort, { once: true });
    // Asked for before the seek starts, so a picture shown before "seeked" counts.
    if (byFrames)
      frameCallback = video.requestVideoFrameCallback(() => {
        frameCallback = undefined;
        presented = true;
        settle();
      });
    video.currentTime = seconds;
  });
}

// Plays the muted source from a moment for at most 900 ms or 16 frames and measures its frame rate.
export async function measureFrameRate(video: HTMLVideoElement, fromMs: number, signal?: AbortSignal): Promise<number | undefined> {
  if (typeof video.requestVideoFrameCallback !== "function") return undefined;
  await seekTo(video, fromMs / 1000, signal);
  const times: number[] = [];
  await new Promise<void>((resolve) => {
    const timer = setTimeout(finish, 900);
    function finish() {
      clearTimeout(timer);
      video.pause();
      resolve();
    }
    const onFrame = (_now: number, metadata: VideoFrameCallbackMetadata) => {
      times.push(metadata.mediaTime);
      if (times.length >= 16) return finish();
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
    video.play().catch(finish);
  });
  return rateFromFrameTimes(times);
}

export interface SourceAudio {
  // One array per output channel, at the output rate.
  channels: Float32Array[];
  // The recording's sound could not be decoded, so the channels hold silence.
  unreadable?: boolean;
  // The recording has no sound track: the channels hold silence, and nothing was lost.
  none?: boolean;
}

export const unreadableSoundNote = "The recording's sound could not be read, so the video has no sound.";

export const damagedSoundNote = "Part of the recording's sound could not be read, so the video is silent there.";

export function silentAudio(durationMs: number, unreadable = false): SourceAudio {
  const frames = Math.max(1, Math.ceil((durationMs / 1000) * audioSampleRate));
  return { channels: [new Float32Array(frames), new Float32Array(frames)], unreadable };
}

// The sound of a recording at 48,000 Hz in two channels (a mono source feeds both, more channels
// are mixed down). When it
// cannot be decoded the result says so, and the render must not claim the recording's sound; a
// WebM without a sound track is told apart, as a recording that has none.
export async function decodeSourceAudio(url: string, durationMs: number): Promise<SourceAudio> {
  try {
    const bytes = await (await fetch(url)).arrayBuffer();
    if (webmHasSound(new Uint8Array(bytes)) === false) return { ...silentAudio(durationMs), none: true };
    const context = new OfflineAudioContext(audioChannels, 1, audioSampleRate);
    const buffer = await context.decodeAudioData(bytes);
    const all = Array.from({ length: buffer.numberOfChannels }, (_, channel) => buffer.getChannelData(channel));
    return { channels: stereoOf(all) };
  } catch {
    return silentAudio(durationMs, true);
  }
}
