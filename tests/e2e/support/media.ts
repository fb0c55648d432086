// Media for the rendering tests: a short recording made with FFmpeg, and FFmpeg's tools reading
// what the page rendered.
import { execFileSync, spawnSync } from "node:child_process";

export interface Probe {
  streams: { codec_type: string; codec_name: string; nb_read_frames?: string; duration?: string }[];
  format: { duration: string; format_name: string; tags?: Record<string, string> };
}

export function probe(file: string): Probe {
  const text = execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file], { encoding: "utf8" });
  return JSON.parse(text) as Probe;
}

export function streamOf(probed: Probe, type: "video" | "audio") {
  const stream = probed.streams.find((candidate) => candidate.codec_type === type);
  if (!stream) throw new Error(`no ${type} stream`);
  return stream;
}

// MediaInfo's description of a file, one entry per track ("General" first), as it reports it.
export type MediaInfoTrack = Record<string, string> & { "@type": string };

export function mediaInfo(file: string): { general: MediaInfoTrack; video?: MediaInfoTrack; audio?: MediaInfoTrack } {
  const text = execFileSync("mediainfo", ["--Output=JSON", file], { encoding: "utf8" });
  const tracks = (JSON.parse(text) as { media: { track: MediaInfoTrack[] } }).media.track;
  const of = (type: string) => tracks.find((track) => track["@type"] === type);
  return { general: of("General")!, video: of("Video"), audio: of("Audio") };
}

// What FFmpeg says while decoding every frame and sample of a file: nothing, for a sound file.
// The frames keep the file's own time base: at the frame rate FFmpeg guesses for a file of varying
// rate, two frames a few milliseconds apart would fall on one tick of its null output, which it
// reports as though the file's times went backwards.
export function decodeErrors(file: string): string {
  const run = spawnSync("ffmpeg", ["-v", "error", "-i", file, "-enc_time_base", "-1", "-f", "null", "-"], { encoding: "utf8" });
  return `${run.stderr}${run.status === 0 ? "" : `exit ${run.status}`}`.trim();
}

// What pngcheck finds wrong in a PNG file (its chunks, their CRCs, the compressed data): nothing, for
// a sound file.
export function pngProblems(file: string): string {
  const run = spawnSync("pngcheck", ["-q", file], { encoding: "utf8" });
  return run.status === 0 ? "" : `${run.stdout}${run.stderr}`.trim() || `pngcheck exited with ${run.status}`;
}

// FFmpeg's volume detector reports on standard error.
export function meanVolumeDb(file: string): number {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", file, "-map", "0:a", "-af", "volumedetect", "-f", "null", "-"], {
    encoding: "utf8",
  });
  const match = /mean_volume: (-?[\d.]+) dB/.exec(run.stderr);
  return match ? Number(match[1]) : Number.NEGATIVE_INFINITY;
}

// A test picture at 30 frames per second with a 440 Hz tone, H.264 and AAC as recordings are.
export function makeRecording(file: string, seconds: number): void {
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", String(seconds),
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30",
    "-c:a", "aac", "-ac", "2",
    file,
  ]);
}

// A 320 × 240 white picture at 30 frames per second showing `text` in black (DejaVu Sans), with a
// tone; `seconds` long.
export function makeTextRecording(file: string, seconds: number, text: string): void {
  const words = text.replace(/[\\:']/g, "\\$&");
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", `color=c=white:size=320x240:rate=30,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='${words}':fontsize=24:fontcolor=black:x=(w-text_w)/2:y=(h-text_h)/2`,
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", String(seconds),
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30",
    "-c:a", "aac", "-ac", "2",
    file,
  ]);
}

// A busy 1280 × 720 picture at 30 frames per second (the test picture under moving grain), which
// takes every bit an encoder is given, with a tone; `seconds` long.
export function makeBusyRecording(file: string, seconds: number): void {
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30,noise=alls=24:allf=t",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", String(seconds),
    "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p", "-g", "30",
    "-c:a", "aac", "-ac", "2",
    file,
  ]);
}

// The bit rate of a file's video as ffprobe reads it from the stream.
export function videoBitRate(file: string): number {
  const text = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", file], { encoding: "utf8" });
  return Number(text.trim());
}

// The edit the rendering tests use: one cut and one zoom.
export const sourceMs = 2000;
export const cut = { id: "cut-1", startMs: 500, endMs: 1000 };
export const keptMs = sourceMs - (cut.endMs - cut.startMs);
export const zoomEffects = [{ id: "z1", startMs: 1200, endMs: 1900, x: 0.3, y: 0.3, scale: 2 }];
export const oneFrameSeconds = 1 / 30;

export interface RenderedEdit {
  // A script expression for the recording's address.
  url: string;
  cut: typeof cut;
  sourceMs: number;
  zoomEffects: typeof zoomEffects;
}

const testEdit: RenderedEdit = { url: "window.fixtureUrl", cut, sourceMs, zoomEffects };

// Page script that renders the edit and answers the video with its bytes in Base64.
export function renderScript(format: string, options: Record<string, unknown> = {}, edit: RenderedEdit = testEdit): string {
  return `
    const api = window.tovrenicExport;
    const editState = api.normalizeEditState({ cuts: [${JSON.stringify(edit.cut)}] }, ${edit.sourceMs}, false);
    const progress = [];
    const video = await api.renderEditedVideo({
      sources: { screenUrl: ${edit.url} },
      editState,
      durationMs: ${edit.sourceMs},
      zoomEffects: ${JSON.stringify(edit.zoomEffects)},
      format: ${JSON.stringify(format)},
      quality: "high",
      resolution: "native",
      onProgress: (value) => progress.push(value),
      ...${JSON.stringify(options)},
    });
    const bytes = new Uint8Array(await video.blob.arrayBuffer());
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { ...video, blob: undefined, base64: btoa(binary), progress };`;
}

export function fixtureScript(base64: string): string {
  return `
    const bytes = Uint8Array.from(atob(${JSON.stringify(base64)}), (c) => c.charCodeAt(0));
    window.fixtureUrl = URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
    return true;`;
}

export interface Rendered {
  base64: string;
  mimeType: string;
  encoder: string;
  codecs: string[];
  durationMs: number;
  frameRate: number;
  progress: number[];
  note?: string;
  soundless?: boolean;
  pictures?: string;
}

// Six seconds in three parts, each with its own colour and tone: red at 440 Hz for 3 s, green at
// 880 Hz for 1 s, blue at 1320 Hz for 2 s; one key frame only every 300 frames, so a picture late
// in the file is decoded from far back.
export const segmentedParts = [
  { colour: "red", hz: 440, seconds: 3 },
  { colour: "green", hz: 880, seconds: 1 },
  { colour: "blue", hz: 1320, seconds: 2 },
] as const;
export const segmentedMs = 6000;
// The cut takes out the red part's last 2 s: the kept 1 s of red meets the green at a frame.
export const segmentedCut = { id: "cut-1", startMs: 1000, endMs: 3000 };

export function makeSegmentedRecording(file: string, size = "320x240"): void {
  const video = segmentedParts.map((part, i) => `color=c=${part.colour}:s=${size}:r=30:d=${part.seconds}[v${i}]`);
  const audio = segmentedParts.map((part, i) => `sine=f=${part.hz}:sample_rate=48000:d=${part.seconds}[a${i}]`);
  const graph = [...video, ...audio, "[v0][v1][v2]concat=n=3:v=1:a=0[v]", "[a0][a1][a2]concat=n=3:v=0:a=1[a]"].join(";");
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-filter_complex", graph,
    "-map", "[v]", "-map", "[a]",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "300", "-keyint_min", "300", "-sc_threshold", "0",
    "-c:a", "aac", "-ac", "2",
    file,
  ]);
}

// Each frame's colour, by the strongest channel of its average.
export function frameColours(file: string): string[] {
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-vf", "scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], {
    maxBuffer: 1 << 24,
  });
  const colours: string[] = [];
  for (let i = 0; i + 2 < raw.length; i += 3) {
    const [r, g, b] = [raw[i], raw[i + 1], raw[i + 2]];
    colours.push(r > g && r > b ? "red" : g > b ? "green" : "blue");
  }
  return colours;
}

// The tone's frequency over [fromS, toS) of the file's sound, from its zero crossings.
export function toneHz(file: string, fromS: number, toS: number): number {
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"], {
    maxBuffer: 1 << 26,
  });
  const samples = new Float32Array(raw.buffer, raw.byteOffset, Math.floor(raw.byteLength / 4));
  const from = Math.round(fromS * 48000);
  const to = Math.min(samples.length, Math.round(toS * 48000));
  let crossings = 0;
  for (let i = from + 1; i < to; i++) if (samples[i - 1] < 0 !== samples[i] < 0) crossings++;
  return crossings / 2 / ((to - from) / 48000);
}

// Page script that renders the segmented recording at the address `url` names, with its cut and
// a zoom across the cut.
export function segmentedRenderScript(url: string, format = "mp4"): string {
  const zoom = [{ id: "z1", startMs: 500, endMs: 3500, x: 0.5, y: 0.5, scale: 1.5 }];
  return renderScript(format, {}, { url, cut: segmentedCut, sourceMs: segmentedMs, zoomEffects: zoom });
}

// The segmented edit came out frame-exact: 1 s of red, 1 s of green, 2 s of blue, each with its tone.
export function segmentedFrames(file: string) {
  const colours = frameColours(file);
  const runs: [string, number][] = [];
  for (const colour of colours) {
    if (runs.length > 0 && runs[runs.length - 1][0] === colour) runs[runs.length - 1][1]++;
    else runs.push([colour, 1]);
  }
  return {
    runs,
    // Each stretch's tone as the part's tone it is within 5 % of (encoders add a little noise).
    tones: [toneHz(file, 0.1, 0.9), toneHz(file, 1.1, 1.9), toneHz(file, 2.1, 3.9)].map(
      (hz) => segmentedParts.find((part) => Math.abs(hz - part.hz) < part.hz * 0.05)?.hz ?? Math.round(hz),
    ),
  };
}

export const segmentedExpected = {
  runs: [["red", 30], ["green", 30], ["blue", 60]],
  tones: [440, 880, 1320],
};
