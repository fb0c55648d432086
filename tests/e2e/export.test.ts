// Rendering an edit in Chromium: a short recording with one cut is encoded by the page into WebM
// and MP4, and FFmpeg's own tools check what came out.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import {
  fixtureScript,
  keptMs,
  makeRecording,
  meanVolumeDb,
  oneFrameSeconds,
  probe,
  renderScript,
  sourceMs,
  streamOf,
  type Rendered,
} from "./support/media";
import { bundleForPage } from "./support/pageBundle";

let host: RunningHost;
let browser: LaunchedBrowser;
let page: Page;
let work: string;

// Runs a script body as an async function in the page, as the desktop host's test control does.
const run = <T>(body: string): Promise<T> => page.evaluate(`(async () => {${body}\n})()`) as Promise<T>;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tovrenic-export-"));
  const fixture = join(work, "screen.mp4");
  makeRecording(fixture, sourceMs / 1000);
  const bundle = await bundleForPage(fileURLToPath(new URL("./support/exportEntry.ts", import.meta.url)), "tovrenicExport");
  host = await startHost();
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
  page = await browser.context.newPage();
  await page.goto((await host.waitForWindow("main")).url);
  await page.evaluate(`${bundle}\nwindow.tovrenicExport = tovrenicExport;`);
  await run(fixtureScript(readFileSync(fixture).toString("base64")));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
  if (work) rmSync(work, { recursive: true, force: true });
});

const render = (format: string, options: Record<string, unknown> = {}) => run<Rendered>(renderScript(format, options));

function saved(rendered: Rendered, name: string): string {
  const file = join(work, name);
  writeFileSync(file, Buffer.from(rendered.base64, "base64"));
  return file;
}

describe("rendering an edit in Chromium", () => {
  test("offers MP4 with Opus and WebM, and not MOV, where the engine has no AAC encoder", async () => {
    const offers = await run<{ format: { id: string }; audioCodec: string }[]>(
      `return await window.tovrenicExport.offeredFormats({ width: 320, height: 240, frameRate: 30, quality: "high" })`,
    );
    expect(offers.map((offer) => [offer.format.id, offer.audioCodec])).toEqual([
      ["mp4", "opus"],
      ["webm", "opus"],
    ]);
    expect(await run(`return await window.tovrenicExport.exportFormatChoices("1080p", "high")`)).toEqual(["mp4", "webm"]);
  });

  test("renders WebM with VP9 and Opus for the kept time", async () => {
    const rendered = await render("webm");
    expect(rendered).toMatchObject({ mimeType: "video/webm", encoder: "webcodecs", frameRate: 30, durationMs: keptMs });
    expect(rendered.progress.at(-1)).toBe(1);
    const file = saved(rendered, "edit.webm");
    const probed = probe(file);
    expect(streamOf(probed, "video").codec_name).toBe("vp9");
    expect(Number(streamOf(probed, "video").nb_read_frames)).toBe(45);
    expect(streamOf(probed, "audio").codec_name).toBe("opus");
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
    expect(meanVolumeDb(file)).toBeGreaterThan(-40);
  });

  test("renders MP4 with H.264 and Opus for the kept time", async () => {
    const rendered = await render("mp4");
    expect(rendered).toMatchObject({ mimeType: "video/mp4", encoder: "webcodecs", durationMs: keptMs });
    expect(rendered.codecs[0]).toMatch(/^avc1\.6400/);
    const file = saved(rendered, "edit.mp4");
    const probed = probe(file);
    expect(streamOf(probed, "video").codec_name).toBe("h264");
    expect(Number(streamOf(probed, "video").nb_read_frames)).toBe(45);
    expect(streamOf(probed, "audio").codec_name).toBe("opus");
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
    const audioSeconds = (file: string) => Number(streamOf(probe(file), "audio").duration);
    expect(audioSeconds(file) - audioSeconds(patchedFile)).toBeCloseTo(2112 / 48_000, 2);
  });

  test("records the edit in real time with the media recorder", async () => {
    const rendered = await render("webm", { realTime: true });
    expect(rendered).toMatchObject({ mimeType: "video/webm", encoder: "mediarecorder" });
    const probed = probe(saved(rendered, "recorded.webm"));
    expect(streamOf(probed, "video").codec_name).toMatch(/^vp[89]$/);
    expect(streamOf(probed, "audio").codec_name).toBe("opus");
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThan(0.5);
  });
});
