// Choosing encoder configurations the web engine supports, in the order each format prefers.
import {
  audioBitRate,
  audioChannels,
  audioSampleRate,
  codecStrings,
  outputFormats,
  videoBitRate,
  videoCodecsOf,
  type AudioCodec,
  type FormatId,
  type OutputFormat,
  type QualityId,
  type VideoCodec,
} from "./formats";

export interface ChosenVideoConfig {
  codec: VideoCodec;
  config: VideoEncoderConfig;
}

export interface ChosenAudioConfig {
  codec: AudioCodec;
  config: AudioEncoderConfig;
}

export interface EncoderSupport {
  videoSupported(config: VideoEncoderConfig): Promise<boolean>;
  audioSupported(config: AudioEncoderConfig): Promise<boolean>;
  // The engine's encoders keep to the bit rate only in "realtime" latency mode.
  bitrateOnlyInRealtime?: boolean;
}

// WebKit's GStreamer encoders run by quality alone in "quality" latency mode (x264's constant
// quality pass, VP8/VP9's constant quality), so a file comes out several times the size the bit
// rate promises; in "realtime" with a constant bit rate they keep to it.
export function isGStreamerWebKit(userAgent: string): boolean {
  return /AppleWebKit/.test(userAgent) && !/Chrome|Chromium|Edg\//.test(userAgent) && /Linux/.test(userAgent);
}

let mediaStackReady = false;

// Some WebKit versions crash on the first WebCodecs call unless the media stack was started by a
// media element first.
export function prepareMediaStack(): void {
  if (mediaStackReady || typeof document === "undefined") return;
  document.createElement("video").canPlayType("video/mp4");
  mediaStackReady = true;
}

export function hasWebCodecs(): boolean {
  return typeof VideoEncoder !== "undefined" && typeof AudioEncoder !== "undefined" && typeof VideoFrame !== "undefined";
}

async function supported(check: () => Promise<{ supported?: boolean }>): Promise<boolean> {
  try {
    return (await check()).supported === true;
  } catch {
    return false;
  }
}

export const engineSupport: EncoderSupport = {
  videoSupported: (config) => {
    prepareMediaStack();
    return supported(() => VideoEncoder.isConfigSupported(config));
  },
  audioSupported: (config) => {
    prepareMediaStack();
    return supported(() => AudioEncoder.isConfigSupported(config));
  },
  bitrateOnlyInRealtime: typeof navigator !== "undefined" && isGStreamerWebKit(navigator.userAgent),
};

interface VideoTarget {
  width: number;
  height: number;
  frameRate: number;
  quality: QualityId;
}

function videoCandidates(codec: VideoCodec, target: VideoTarget, bitrateOnlyInRealtime: boolean): VideoEncoderConfig[] {
  const size = { width: target.width, height: target.height };
  const bitrate = videoBitRate(size, target.frameRate, codec, target.quality);
  const shape = codec === "avc" ? { avc: { format: "avc" as const } } : codec === "hevc" ? { hevc: { format: "hevc" } } : {};
  return codecStrings(codec, size, target.frameRate).flatMap((codecString) => {
    const base = { codec: codecString, width: target.width, height: target.height, bitrate, framerate: target.frameRate, ...shape };
    const tuned = { ...base, latencyMode: "quality" as const, bitrateMode: "variable" as const, hardwareAcceleration: "no-preference" as const };
    if (!bitrateOnlyInRealtime) return [tuned, base];
    return [{ ...base, latencyMode: "realtime" as const, bitrateMode: "constant" as const }, tuned, base];
  });
}

export async function chooseVideoConfig(
  format: OutputFormat,
  target: VideoTarget,
  support: EncoderSupport = engineSupport,
  preferHevc = false,
): Promise<ChosenVideoConfig> {
  for (const codec of videoCodecsOf(format, preferHevc)) {
    for (const config of videoCandidates(codec, target, support.bitrateOnlyInRealtime === true)) {
      if (await support.videoSupported(config)) return { codec, config };
    }
  }
  throw new Error(`This browser cannot encode ${format.label} video at ${target.width}×${target.height}.`);
}

const audioCodecStrings: Record<AudioCodec, string> = { aac: "mp4a.40.2", opus: "opus" };

export async function chooseAudioConfig(
  format: OutputFormat,
  quality: QualityId,
  support: EncoderSupport = engineSupport,
): Promise<ChosenAudioConfig> {
  for (const codec of format.audioCodecs) {
    const config = {
      codec: audioCodecStrings[codec],
      sampleRate: audioSampleRate,
      numberOfChannels: audioChannels,
      bitrate: audioBitRate(codec, quality),
    };
    if (await support.audioSupported(config)) return { codec, config };
  }
  throw new Error(`This browser cannot encode ${format.label} audio.`);
}

export interface FormatOffer {
  format: OutputFormat;
  videoCodec: string;
  audioCodec: string;
}

// The formats the export menu offers: those whose video and audio this engine can encode.
export async function offeredFormats(
  target: VideoTarget,
  support: EncoderSupport = engineSupport,
  preferHevc = false,
): Promise<FormatOffer[]> {
  const offers: FormatOffer[] = [];
  for (const id of ["mp4", "mov", "webm"] as FormatId[]) {
    const format = outputFormats[id];
    try {
      const video = await chooseVideoConfig(format, target, support, preferHevc);
      const audio = await chooseAudioConfig(format, target.quality, support);
      offers.push({ format, videoCodec: video.config.codec, audioCodec: audio.config.codec });
    } catch {
      // Not encodable here; the menu leaves it out.
    }
  }
  return offers;
}
