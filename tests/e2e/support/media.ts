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

// The edit the rendering tests use: one cut and one zoom.
export const sourceMs = 2000;
export const cut = { id: "cut-1", startMs: 500, endMs: 1000 };
export const keptMs = sourceMs - (cut.endMs - cut.startMs);
export const zoomEffects = [{ id: "z1", startMs: 1200, endMs: 1900, x: 0.3, y: 0.3, scale: 2 }];
export const oneFrameSeconds = 1 / 30;

// Page script that renders the edit and answers the video with its bytes in Base64.
export function renderScript(format: string, options: Record<string, unknown> = {}): string {
  return `
    const api = window.tovrenicExport;
    const editState = api.normalizeEditState({ cuts: [${JSON.stringify(cut)}] }, ${sourceMs}, false);
    const progress = [];
    const video = await api.renderEditedVideo({
      sources: { screenUrl: window.fixtureUrl },
      editState,
      durationMs: ${sourceMs},
      zoomEffects: ${JSON.stringify(zoomEffects)},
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
}
