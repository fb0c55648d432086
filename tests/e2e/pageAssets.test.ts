// The files the page ships beside its code, used in Chromium against the program's own page
// server with every other address blocked: the sound effects decode to their written lengths and
// sound in an export at their clip's place, and the camera cutout's builds and model are served.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { cutoutEdit, expectCutout, frameAt, makeCamera, makeScreen } from "./support/cutoutMedia";
import { bundleForPage } from "./support/pageBundle";

let host: RunningHost;
let browser: LaunchedBrowser;
let page: Page;
let work: string;
const blocked: string[] = [];

const run = <T>(body: string): Promise<T> => page.evaluate(`(async () => {${body}\n})()`) as Promise<T>;

function blobScript(name: string, file: string, type: string): string {
  return `{
    const bytes = Uint8Array.from(atob(${JSON.stringify(readFileSync(file).toString("base64"))}), (c) => c.charCodeAt(0));
    window[${JSON.stringify(name)}] = URL.createObjectURL(new Blob([bytes], { type: ${JSON.stringify(type)} }));
  }`;
}

async function renderTo(file: string, edit: object, hasCamera: boolean): Promise<void> {
  const base64 = await run<string>(`
    const api = window.pageAssets;
    const editState = api.normalizeEditState(${JSON.stringify(edit)}, 2000, ${hasCamera});
    const video = await api.renderEditedVideo({
      sources: { screenUrl: window.screenUrl, cameraUrl: ${hasCamera ? "window.cameraUrl" : "undefined"} },
      editState, durationMs: 2000, zoomEffects: [], format: "mp4", quality: "high", resolution: "native", frameRate: 30,
    });
    const bytes = new Uint8Array(await video.blob.arrayBuffer());
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);`);
  writeFileSync(file, Buffer.from(base64, "base64"));
}

function maxVolumeDb(file: string, fromSeconds: number, seconds: number): number {
  const probe = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-ss", String(fromSeconds), "-t", String(seconds), "-i", file, "-map", "0:a", "-af", "volumedetect", "-f", "null", "-"], { encoding: "utf8" });
  const match = /max_volume: (-?[\d.]+) dB/.exec(probe.stderr);
  return match ? Number(match[1]) : Number.NEGATIVE_INFINITY;
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tovrenic-page-assets-"));
  makeCamera(join(work, "camera.mp4"));
  makeScreen(join(work, "screen.mp4"));
  const bundle = await bundleForPage(fileURLToPath(new URL("./support/pageAssetsEntry.ts", import.meta.url)), "pageAssets");
  host = await startHost();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  const url = (await host.waitForWindow("main")).url;
  const origin = new URL(url).origin;
  await page.route("**/*", (route) => {
    const address = route.request().url();
    if (address.startsWith("blob:") || address.startsWith("data:") || new URL(address).origin === origin) return route.continue();
    blocked.push(address);
    return route.abort("internetdisconnected");
  });
  await page.goto(url);
  await page.evaluate(`${bundle}\nwindow.pageAssets = pageAssets;`);
  await run(blobScript("cameraUrl", join(work, "camera.mp4"), "video/mp4") + blobScript("screenUrl", join(work, "screen.mp4"), "video/mp4"));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("sound effects", () => {
  test("every effect decodes in the page to the length the editor works with", async () => {
    const lengths = await run<{ id: string; written: number; decoded: number }[]>(`
      const api = window.pageAssets;
      const context = new OfflineAudioContext(1, 1, 48000);
      return Promise.all(api.soundEffects.map(async (effect) => {
        const bytes = await (await fetch(api.soundEffectUrl(effect))).arrayBuffer();
        const buffer = await context.decodeAudioData(bytes);
        return { id: effect.id, written: effect.durationMs, decoded: buffer.duration * 1000 };
      }));`);
    expect(lengths).toHaveLength(24);
    for (const { id, written, decoded } of lengths) expect(Math.abs(decoded - written), id).toBeLessThanOrEqual(10);
  });

  test("an effect clip sounds at its place in an export of a silent recording", async () => {
    const file = join(work, "effect.mp4");
    const tracks = [{ type: "audio", id: "fx", name: "Effects", items: [{ id: "boom", mediaId: "sfx:impact", startMs: 1000, endMs: 2000 }] }];
    await renderTo(file, { timeline: { tracks } }, false);
    expect(maxVolumeDb(file, 0, 0.9)).toBeLessThan(-50);
    expect(maxVolumeDb(file, 1.0, 0.5)).toBeGreaterThan(-20);
  });
});

describe("camera cutout", () => {
  test("the library picks its SIMD build and finds both builds and the model on the page's own origin", async () => {
    const served = await run<{ simd: boolean; files: Record<string, number> }>(`
      const files = {};
      for (const path of [
        "vendor/mediapipe/wasm/vision_wasm_internal.js",
        "vendor/mediapipe/wasm/vision_wasm_internal.wasm",
        "vendor/mediapipe/wasm/vision_wasm_nosimd_internal.js",
        "vendor/mediapipe/wasm/vision_wasm_nosimd_internal.wasm",
        "models/selfie_segmenter_landscape.tflite",
      ]) files[path] = (await (await fetch(new URL(path, document.baseURI))).arrayBuffer()).byteLength;
      const build = await window.pageAssets.chosenCutoutBuild();
      return { simd: build.simd && build.wasmBinaryPath === new URL("vendor/mediapipe/wasm/vision_wasm_internal.wasm", document.baseURI).href, files };`);
    const web = fileURLToPath(new URL("../../web/node_modules/@mediapipe/", import.meta.url));
    const size = (file: string) => readFileSync(join(web, file)).length;
    expect(served.simd).toBe(true);
    expect(served.files).toEqual({
      "vendor/mediapipe/wasm/vision_wasm_internal.js": size("tasks-vision/wasm/vision_wasm_internal.js"),
      "vendor/mediapipe/wasm/vision_wasm_internal.wasm": size("tasks-vision/wasm/vision_wasm_internal.wasm"),
      "vendor/mediapipe/wasm/vision_wasm_nosimd_internal.js": size("tasks-vision/wasm/vision_wasm_nosimd_internal.js"),
      "vendor/mediapipe/wasm/vision_wasm_nosimd_internal.wasm": size("tasks-vision/wasm/vision_wasm_nosimd_internal.wasm"),
      "models/selfie_segmenter_landscape.tflite": served.files["models/selfie_segmenter_landscape.tflite"],
    });
    // The package's model with its metadata added in front.
    expect(served.files["models/selfie_segmenter_landscape.tflite"]).toBeGreaterThan(size("selfie_segmentation/selfie_segmentation_landscape.tflite"));
    expect(blocked).toEqual([]);
  });
  test("the model loads from the page's own files and masks the person of 640 × 360 frames", async () => {
    const masks = await run<{ count: number; person: number; room: number; picture: number[] }>(`
      const segmenter = await window.pageAssets.createCutoutSegmenter();
      const video = document.createElement("video");
      video.muted = true;
      video.src = window.cameraUrl;
      await new Promise((resolve, reject) => { video.onloadeddata = resolve; video.onerror = reject; });
      video.currentTime = 1;
      await new Promise((resolve) => { video.onseeked = resolve; });
      const canvas = document.createElement("canvas");
      canvas.width = 640;
      canvas.height = 360;
      const context = canvas.getContext("2d", { willReadFrequently: true });
      // A busy Chromium can finish the seek before the frame is decoded: the video then draws
      // nothing, so the frame is drawn again until the canvas holds it.
      for (;;) {
        context.drawImage(video, 0, 0);
        if (context.getImageData(320, 160, 1, 1).data[3] !== 0) break;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      let mask;
      let count = 0;
      for (let i = 0; i < 5; i++) if ((mask = segmenter.maskOf(canvas))) count++;
      const alpha = (x, y) => mask.getContext("2d").getImageData(Math.floor(x * mask.width), Math.floor(y * mask.height), 1, 1).data[3];
      const result = { count, person: alpha(0.5, 0.45), room: alpha(0.06, 0.1), picture: [...context.getImageData(320, 160, 1, 1).data] };
      segmenter.close();
      return result;`);
    expect(masks.count).toBe(5);
    expect(masks.person, JSON.stringify(masks)).toBeGreaterThan(128);
    expect(masks.room).toBeLessThan(128);
    expect(blocked).toEqual([]);
  });

  test("an export with a cutout stretch shows the screen around the person and the camera on it", async () => {
    const file = join(work, "cutout.mp4");
    await renderTo(file, cutoutEdit, true);
    expectCutout(frameAt(file, 1), frameAt(join(work, "screen.mp4"), 1), (ok, what) => expect(ok, what).toBe(true));
    expect(blocked).toEqual([]);
  }, 60_000);
});
