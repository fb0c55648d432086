// Rendering an edit in Chromium: a short recording with one cut is encoded by the page into WebM
// and MP4, and FFmpeg's own tools check what came out.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { bundleForPage } from "./support/pageBundle";

let host: RunningHost;
let browser: LaunchedBrowser;
let page: Page;
let work: string;

const sourceMs = 2000;
const cut = { id: "cut-1", startMs: 500, endMs: 1000 };
const keptMs = sourceMs - (cut.endMs - cut.startMs);

interface Probe {
  streams: { codec_type: string; codec_name: string; nb_read_frames?: string; duration?: string }[];
  format: { duration: string; format_name: string };
}

function probe(file: string): Probe {
  const text = execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file], { encoding: "utf8" });
  return JSON.parse(text) as Probe;
}

// FFmpeg's volume detector reports on standard error.
function meanVolumeDb(file: string): number {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", file, "-map", "0:a", "-af", "volumedetect", "-f", "null", "-"], {
    encoding: "utf8",
  });
  const match = /mean_volume: (-?[\d.]+) dB/.exec(run.stderr);
  return match ? Number(match[1]) : Number.NEGATIVE_INFINITY;
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tovrenic-export-"));
  const fixture = join(work, "screen.mp4");
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", String(sourceMs / 1000),
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30",
    "-c:a", "aac", "-ac", "2",
    fixture,
  ]);
  const bundle = await bundleForPage(fileURLToPath(new URL("./support/exportEntry.ts", import.meta.url)), "tovrenicExport");
  host = await startHost();
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
  page = await browser.context.newPage();
  await page.goto((await host.waitForWindow("main")).url);
  await page.evaluate(bundle);
  await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    (window as any).fixtureUrl = URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
  }, readFileSync(fixture).toString("base64"));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
  if (work) rmSync(work, { recursive: true, force: true });
});

interface Rendered {
  base64: string;
  mimeType: string;
  encoder: string;
  codecs: string[];
  durationMs: number;
  frameRate: number;
  progress: number[];
  note?: string;
}

async function render(format: string, extra: Record<string, unknown> = {}): Promise<Rendered> {
  return page.evaluate(
    async ([formatId, source, removed, options]) => {
      const api = (window as any).tovrenicExport;
      const editState = api.normalizeEditState({ cuts: [removed] }, source, false);
      const progress: number[] = [];
      const video = await api.renderEditedVideo({
        sources: { screenUrl: (window as any).fixtureUrl },
        editState,
        durationMs: source,
        zoomEffects: [{ id: "z1", startMs: 1200, endMs: 1900, x: 0.3, y: 0.3, scale: 2 }],
        format: formatId,
        quality: "high",
        resolution: "native",
        onProgress: (value: number) => progress.push(value),
        ...options,
      });
      const bytes = new Uint8Array(await video.blob.arrayBuffer());
      let binary = "";
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { ...video, blob: undefined, base64: btoa(binary), progress };
    },
    [format, sourceMs, cut, extra] as const,
  );
}

function saved(rendered: Rendered, name: string): string {
  const file = join(work, name);
  writeFileSync(file, Buffer.from(rendered.base64, "base64"));
  return file;
}

const oneFrameSeconds = 1 / 30;

describe("rendering an edit in Chromium", () => {
  test("offers MP4 with Opus and WebM, and not MOV, where the engine has no AAC encoder", async () => {
    const offers = await page.evaluate(() =>
      (window as any).tovrenicExport.offeredFormats({ width: 320, height: 240, frameRate: 30, quality: "high" }),
    );
    const summary = offers.map((offer: any) => [offer.format.id, offer.audioCodec]);
    expect(summary).toEqual([
      ["mp4", "opus"],
      ["webm", "opus"],
    ]);
    const menu = await page.evaluate(() => (window as any).tovrenicExport.exportFormatChoices("1080p", "high"));
    expect(menu).toEqual(["mp4", "webm"]);
  });

  test("renders WebM with VP9 and Opus for the kept time", async () => {
    const rendered = await render("webm");
    expect(rendered).toMatchObject({ mimeType: "video/webm", encoder: "webcodecs", frameRate: 30, durationMs: keptMs });
    expect(rendered.progress.at(-1)).toBe(1);
    const file = saved(rendered, "edit.webm");
    const probed = probe(file);
    const video = probed.streams.find((stream) => stream.codec_type === "video")!;
    expect(video.codec_name).toBe("vp9");
    expect(Number(video.nb_read_frames)).toBe(45);
    expect(probed.streams.find((stream) => stream.codec_type === "audio")!.codec_name).toBe("opus");
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
    expect(meanVolumeDb(file)).toBeGreaterThan(-40);
  });

  test("renders MP4 with H.264 and Opus for the kept time", async () => {
    const rendered = await render("mp4");
    expect(rendered).toMatchObject({ mimeType: "video/mp4", encoder: "webcodecs", durationMs: keptMs });
    expect(rendered.codecs[0]).toMatch(/^avc1\.6400/);
    const file = saved(rendered, "edit.mp4");
    const probed = probe(file);
    const video = probed.streams.find((stream) => stream.codec_type === "video")!;
    expect(video.codec_name).toBe("h264");
    expect(Number(video.nb_read_frames)).toBe(45);
    expect(probed.streams.find((stream) => stream.codec_type === "audio")!.codec_name).toBe("opus");
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
    expect(meanVolumeDb(file)).toBeGreaterThan(-40);

    // The muxer's layout is the one the priming patch needs: its edit list makes the sound start later.
    const patched = await page.evaluate((base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const result: Uint8Array = (window as any).tovrenicExport.skipAacPriming(bytes);
      let binary = "";
      for (let i = 0; i < result.length; i += 0x8000) binary += String.fromCharCode(...result.subarray(i, i + 0x8000));
      return { same: result === bytes, base64: btoa(binary) };
    }, rendered.base64);
    expect(patched.same).toBe(false);
    const patchedFile = join(work, "patched.mp4");
    writeFileSync(patchedFile, Buffer.from(patched.base64, "base64"));
    const audioSeconds = (probed: Probe) => Number(probed.streams.find((stream) => stream.codec_type === "audio")!.duration);
    expect(audioSeconds(probe(file)) - audioSeconds(probe(patchedFile))).toBeCloseTo(2112 / 48_000, 2);
  });

  test("records the edit in real time with the media recorder", async () => {
    const rendered = await render("webm", { realTime: true });
    expect(rendered).toMatchObject({ mimeType: "video/webm", encoder: "mediarecorder" });
    const probed = probe(saved(rendered, "recorded.webm"));
    expect(probed.streams.find((stream) => stream.codec_type === "video")!.codec_name).toMatch(/^vp[89]$/);
    expect(probed.streams.find((stream) => stream.codec_type === "audio")!.codec_name).toBe("opus");
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThan(0.5);
  });
});
