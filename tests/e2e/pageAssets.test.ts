// The files the page ships beside its code, used in Chromium against the program's own page
// server with every other address blocked: the sound effects decode to their written lengths and
// sound in an export at their clip's place, and the camera cutout's builds and model are served.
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
const blocked: string[] = [];

const run = <T>(body: string): Promise<T> => page.evaluate(`(async () => {${body}\n})()`) as Promise<T>;

// A plain grey room with a head and shoulders in front of it, the way a webcam sees a person.
const figure = [
  "if(lte(pow((X-320)/58,2)+pow((Y-125)/72,2),1), if(lt(Y,85),35,V_SKIN),",
  "if(lte(pow((X-320)/190,2)+pow((Y-380)/150,2),1), V_SHIRT,",
  "if(between(X,295,345)*between(Y,180,250), V_SKIN, V_BG)))",
].join("");
const channel = (skin: number, shirt: number, bg: number) =>
  figure.replaceAll("V_SKIN", String(skin)).replaceAll("V_SHIRT", String(shirt)).replaceAll("V_BG", String(bg));

function makeCamera(file: string): void {
  execFileSync("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "color=c=black:size=640x360:rate=30:duration=2",
    "-vf", `geq=r='${channel(224, 40, 196)}':g='${channel(172, 70, 198)}':b='${channel(140, 140, 190)}',format=yuv420p`,
    "-c:v", "libx264", "-g", "30", file,
  ]);
}

// The screen: a magenta and green checkerboard of 40-pixel squares, without sound.
function makeScreen(file: string): void {
  execFileSync("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "color=c=black:size=640x360:rate=30:duration=2",
    "-vf", "geq=r='if(mod(floor(X/40)+floor(Y/40),2),230,20)':g='if(mod(floor(X/40)+floor(Y/40),2),20,200)':b='if(mod(floor(X/40)+floor(Y/40),2),230,20)',format=yuv420p",
    "-c:v", "libx264", "-g", "30", file,
  ]);
}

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

// One frame of a video as RGB bytes.
function frameAt(file: string, seconds: number): Buffer {
  return execFileSync("ffmpeg", ["-v", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
}
const pixel = (frame: Buffer, x: number, y: number) => [...frame.subarray((y * 640 + x) * 3, (y * 640 + x) * 3 + 3)];
const near = (a: number[], b: number[], tolerance = 40) => a.every((value, i) => Math.abs(value - b[i]) <= tolerance);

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
      canvas.getContext("2d").drawImage(video, 0, 0);
      let mask;
      let count = 0;
      for (let i = 0; i < 5; i++) if ((mask = segmenter.maskOf(canvas))) count++;
      const alpha = (x, y) => mask.getContext("2d").getImageData(Math.floor(x * mask.width), Math.floor(y * mask.height), 1, 1).data[3];
      const result = { count, person: alpha(0.5, 0.45), room: alpha(0.06, 0.1), picture: [...canvas.getContext("2d").getImageData(320, 160, 1, 1).data] };
      segmenter.close();
      return result;`);
    expect(masks.count).toBe(5);
    expect(masks.person, JSON.stringify(masks)).toBeGreaterThan(128);
    expect(masks.room).toBeLessThan(128);
    expect(blocked).toEqual([]);
  });

  test("an export with a cutout stretch shows the screen around the person and the camera on it", async () => {
    const file = join(work, "cutout.mp4");
    const edit = {
      camera: { visible: true, mirror: false, x: 0.85, y: 0.8, size: 0.3, shape: "circle" },
      layoutSegments: [{ id: "cut-out", startMs: 0, endMs: 2000, view: "cutout" }],
    };
    await renderTo(file, edit, true);
    const frame = frameAt(file, 1);
    const screen = frameAt(join(work, "screen.mp4"), 1);
    // The room's corners show the checkerboard; the face and the shirt show the camera.
    for (const [x, y] of [[20, 20], [60, 300], [600, 40], [620, 200]]) expect(near(pixel(frame, x, y), pixel(screen, x, y)), `${x},${y}`).toBe(true);
    expect(near(pixel(frame, 320, 140), [224, 172, 140]), "face").toBe(true);
    expect(near(pixel(frame, 320, 320), [40, 70, 140]), "shirt").toBe(true);
    expect(blocked).toEqual([]);
  }, 60_000);
});
