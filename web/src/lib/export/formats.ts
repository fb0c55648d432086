// Output formats, quality and resolution presets, and the rules for frame size, frame rate,
// bit rate and codec strings of a rendered video.

export type VideoCodec = "avc" | "hevc" | "vp9";
export type AudioCodec = "aac" | "opus";
export type FormatId = "mp4" | "mov" | "webm";
export type QualityId = "high" | "standard" | "small";
export type ResolutionId = "2160p" | "1080p" | "720p" | "native";

export interface OutputFormat {
  id: FormatId;
  label: string;
  extension: string;
  mimeType: string;
  videoCodecs: VideoCodec[];
  audioCodecs: AudioCodec[];
}

export const outputFormats: Record<FormatId, OutputFormat> = {
  mp4: { id: "mp4", label: "MP4", extension: "mp4", mimeType: "video/mp4", videoCodecs: ["avc"], audioCodecs: ["aac", "opus"] },
  mov: { id: "mov", label: "MOV", extension: "mov", mimeType: "video/quicktime", videoCodecs: ["avc"], audioCodecs: ["aac"] },
  webm: { id: "webm", label: "WebM", extension: "webm", mimeType: "video/webm", videoCodecs: ["vp9"], audioCodecs: ["opus"] },
};

export function videoCodecsOf(format: OutputFormat, preferHevc = false): VideoCodec[] {
  return format.id === "mov" && preferHevc ? ["hevc", "avc"] : format.videoCodecs;
}

export interface QualityPreset {
  id: QualityId;
  label: string;
  multiplier: number;
  lowestVideoBitRate: number;
}

export const qualityPresets: Record<QualityId, QualityPreset> = {
  high: { id: "high", label: "High", multiplier: 1, lowestVideoBitRate: 6_000_000 },
  standard: { id: "standard", label: "Standard", multiplier: 0.55, lowestVideoBitRate: 2_500_000 },
  small: { id: "small", label: "Small", multiplier: 0.3, lowestVideoBitRate: 1_000_000 },
};

export const defaultQuality: QualityId = "high";

const codecFactors: Record<VideoCodec, number> = { avc: 0.2, hevc: 0.13, vp9: 0.17 };
export const highestVideoBitRate = 80_000_000;
export const audioSampleRate = 48_000;
export const audioChannels = 2;

export function audioBitRate(codec: AudioCodec, quality: QualityId): number {
  if (codec === "opus") return quality === "small" ? 96_000 : 128_000;
  return quality === "small" ? 128_000 : 160_000;
}

interface Size {
  width: number;
  height: number;
}

const resolutionPresets: Record<Exclude<ResolutionId, "native">, Size> = {
  "2160p": { width: 3840, height: 2160 },
  "1080p": { width: 1920, height: 1080 },
  "720p": { width: 1280, height: 720 },
};
const nativeBound: Size = { width: 7680, height: 4320 };

const evenSide = (value: number) => Math.max(2, Math.round(value / 2) * 2);

export function outputFrameSize(source: Size, resolution: ResolutionId = "native"): Size {
  const bound = resolution === "native" ? nativeBound : resolutionPresets[resolution] ?? nativeBound;
  let scale = Math.min(bound.width / source.width, bound.height / source.height);
  if (resolution === "native") scale = Math.min(1, scale);
  if (!Number.isFinite(scale) || scale <= 0) scale = 1;
  return { width: evenSide(source.width * scale), height: evenSide(source.height * scale) };
}

const clampRate = (rate: number) => Math.min(60, Math.max(15, rate));
const snappedRates = [24, 25, 30, 50, 60];

// A number is used as given; "source" (or nothing) follows the recording, but never below 30.
export function outputFrameRate(requested: number | "source" | undefined, measured: number | undefined): number {
  if (typeof requested === "number" && Number.isFinite(requested)) return clampRate(Math.round(requested));
  if (measured === undefined || !Number.isFinite(measured) || measured <= 0) return 30;
  const snapped = snappedRates.find((rate) => Math.abs(measured - rate) <= rate * 0.08) ?? Math.round(measured);
  return Math.max(30, clampRate(snapped));
}

// One over the frame gap at the 25th percentile of the plausible gaps between frame times (seconds).
export function rateFromFrameTimes(times: readonly number[]): number | undefined {
  const gaps: number[] = [];
  for (let i = 1; i < times.length; i++) {
    const gap = times[i] - times[i - 1];
    if (gap >= 0.002 && gap <= 0.2) gaps.push(gap);
  }
  if (gaps.length < 3) return undefined;
  gaps.sort((a, b) => a - b);
  return 1 / gaps[Math.floor((gaps.length - 1) * 0.25)];
}

export function videoBitRate(size: Size, rate: number, codec: VideoCodec, quality: QualityId): number {
  const preset = qualityPresets[quality];
  const counted = rate <= 30 ? rate : 30 + 0.6 * (rate - 30);
  const bits = Math.round(size.width * size.height * counted * codecFactors[codec] * preset.multiplier);
  return Math.min(highestVideoBitRate, Math.max(preset.lowestVideoBitRate, bits));
}

export function estimatedSizeBytes(videoBits: number, audioBits: number, seconds: number): number {
  return ((videoBits + audioBits) * seconds) / 8 * 1.01;
}

// H.264 levels from 3.1: level number, frame size in macroblocks, macroblocks per second.
const avcLevels: [number, number, number][] = [
  [31, 3_600, 108_000],
  [32, 5_120, 216_000],
  [40, 8_192, 245_760],
  [41, 8_192, 245_760],
  [42, 8_704, 522_240],
  [50, 22_080, 589_824],
  [51, 36_864, 983_040],
  [52, 36_864, 2_073_600],
  [60, 139_264, 4_177_920],
  [61, 139_264, 8_355_840],
  [62, 139_264, 16_711_680],
];

// H.265 Main tier levels from 3.1 (level times 30): luma picture size, luma samples per second.
const hevcLevels: [number, number, number][] = [
  [93, 983_040, 33_177_600],
  [120, 2_228_224, 66_846_720],
  [123, 2_228_224, 133_693_440],
  [150, 8_912_896, 267_386_880],
  [153, 8_912_896, 534_773_760],
  [156, 8_912_896, 1_069_547_520],
  [180, 35_651_584, 1_069_547_520],
  [183, 35_651_584, 2_139_095_040],
];

const vp9Levels: [number, number, number][] = [
  [31, 983_040, 36_864_000],
  [40, 2_228_224, 83_558_400],
  [41, 2_228_224, 160_432_128],
  [50, 8_912_896, 311_951_360],
  [51, 8_912_896, 588_251_136],
  [52, 8_912_896, 1_176_502_272],
  [60, 35_651_584, 1_176_502_272],
  [61, 35_651_584, 2_353_004_544],
];

function smallestLevel(levels: [number, number, number][], picture: number, perSecond: number): number {
  const found = levels.find(([, maxPicture, maxRate]) => picture <= maxPicture && perSecond <= maxRate);
  return (found ?? levels[levels.length - 1])[0];
}

export function codecStrings(codec: VideoCodec, size: Size, rate: number): string[] {
  if (codec === "avc") {
    const macroblocks = Math.ceil(size.width / 16) * Math.ceil(size.height / 16);
    const level = smallestLevel(avcLevels, macroblocks, macroblocks * rate);
    const hex = level.toString(16).toUpperCase().padStart(2, "0");
    return ["avc1.6400", "avc1.4D00", "avc1.42E0"].map((profile) => profile + hex);
  }
  const samples = size.width * size.height;
  if (codec === "hevc") return [`hvc1.1.6.L${smallestLevel(hevcLevels, samples, samples * rate)}.B0`];
  const level = smallestLevel(vp9Levels, samples, samples * rate);
  return [`vp09.00.${level}.08`, "vp09.00.10.08"];
}

export interface ExportEstimateInput {
  source: Size;
  resolution: ResolutionId;
  quality: QualityId;
  format: FormatId;
  // "source" follows the recording's measured rate as the render does: 30 when it is unknown.
  frameRate: number | "source";
  measuredRate?: number;
  seconds: number;
}

// The size estimate shown before an export, from the first codecs of the format.
export function exportSizeEstimate(input: ExportEstimateInput): number {
  const format = outputFormats[input.format];
  const size = outputFrameSize(input.source, input.resolution);
  const rate = outputFrameRate(input.frameRate, input.measuredRate);
  const video = videoBitRate(size, rate, format.videoCodecs[0], input.quality);
  return estimatedSizeBytes(video, audioBitRate(format.audioCodecs[0], input.quality), Math.max(0, input.seconds));
}

export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}
