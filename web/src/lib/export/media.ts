// The recording's videos as media elements the renderer seeks and draws, and its sound as samples.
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

export async function seekTo(video: HTMLVideoElement, seconds: number, signal?: AbortSignal): Promise<void> {
  if (!video.seeking && Math.abs(video.currentTime - seconds) < 1e-6) return;
  const seeked = waitFor(video, "seeked", signal);
  video.currentTime = seconds;
  await seeked;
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

// The sound of a recording at 48,000 Hz in two channels (a mono source feeds both). When it
// cannot be decoded the result says so, and the render must not claim the recording's sound; a
// WebM without a sound track is told apart, as a recording that has none.
export async function decodeSourceAudio(url: string, durationMs: number): Promise<SourceAudio> {
  try {
    const bytes = await (await fetch(url)).arrayBuffer();
    if (webmHasSound(new Uint8Array(bytes)) === false) return { ...silentAudio(durationMs), none: true };
    const context = new OfflineAudioContext(audioChannels, 1, audioSampleRate);
    const buffer = await context.decodeAudioData(bytes);
    const left = buffer.getChannelData(0);
    const right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1) : left;
    return { channels: [left, right] };
  } catch {
    return silentAudio(durationMs, true);
  }
}
