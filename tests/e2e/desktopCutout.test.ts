// The camera cutout inside the program's own WebKitGTK window: the segmentation library and its
// model load from the program's page under its content policy, mask a synthetic person, and an
// export puts that person over the screen.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";
import { cutoutEdit, expectCutout, frameAt, makeCamera, makeScreen } from "./support/cutoutMedia";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { bundleForPage } from "./support/pageBundle";

let desktop: RunningDesktop;
let work: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tovrenic-desktop-cutout-"));
  makeCamera(join(work, "camera.mp4"));
  makeScreen(join(work, "screen.mp4"));
  const bundle = await bundleForPage(fileURLToPath(new URL("./support/pageAssetsEntry.ts", import.meta.url)), "pageAssets");
  desktop = await startDesktop("tovrenic");
  // The window's first, empty document is complete too before the program's page replaces it
  // (and with it anything put there): the page has loaded once its main view is drawn.
  await desktop.waitFor("main", `return document.readyState === "complete" && document.querySelector("main[data-view='main']") !== null`);
  await desktop.evaluate("main", `${bundle}\nwindow.pageAssets = pageAssets;\nreturn true;`);
  for (const name of ["camera", "screen"]) {
    const bytes = readFileSync(join(work, `${name}.mp4`)).toString("base64");
    await desktop.evaluate(
      "main",
      `const bytes = Uint8Array.from(atob(${JSON.stringify(bytes)}), (c) => c.charCodeAt(0));
       window.${name}Url = URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
       return true;`,
    );
  }
}, 120_000);

// A page that lost what the set-up put on it was loaded again: the program says why.
afterEach((context) => {
  if (context.task.result?.state === "fail") console.error(`the program's last output: ${desktop?.output().stderr.slice(-2000)}`);
});

afterAll(async () => {
  await desktop?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the cutout model loads from the program's page and masks the person of a camera frame", async () => {
  const masks = await desktop.evaluate<{ count: number; person: number; room: number }>(
    "main",
    `const segmenter = await window.pageAssets.createCutoutSegmenter();
     const video = document.createElement("video");
     video.muted = true;
     video.src = window.cameraUrl;
     await new Promise((resolve, reject) => { video.onloadeddata = resolve; video.onerror = () => reject(new Error("the camera clip did not load")); });
     video.currentTime = 1;
     await new Promise((resolve) => { video.onseeked = resolve; });
     const canvas = document.createElement("canvas");
     canvas.width = 640;
     canvas.height = 360;
     canvas.getContext("2d").drawImage(video, 0, 0);
     let mask;
     let count = 0;
     for (let i = 0; i < 3; i++) if ((mask = segmenter.maskOf(canvas))) count++;
     const alpha = (x, y) => mask.getContext("2d").getImageData(Math.floor(x * mask.width), Math.floor(y * mask.height), 1, 1).data[3];
     const result = { count, person: alpha(0.5, 0.45), room: alpha(0.06, 0.1) };
     segmenter.close();
     return result;`,
  );
  expect(masks.count).toBe(3);
  expect(masks.person, JSON.stringify(masks)).toBeGreaterThan(128);
  expect(masks.room).toBeLessThan(128);
}, 90_000);

test("an export made in the program's window puts the camera's person over the screen", async () => {
  const base64 = await desktop.evaluate<string>(
    "main",
    `const api = window.pageAssets;
     const video = await api.renderEditedVideo({
       sources: { screenUrl: window.screenUrl, cameraUrl: window.cameraUrl },
       editState: api.normalizeEditState(${JSON.stringify(cutoutEdit)}, 2000, true),
       durationMs: 2000, zoomEffects: [], format: "mp4", quality: "high", resolution: "native", frameRate: 30,
     });
     const bytes = new Uint8Array(await video.blob.arrayBuffer());
     let binary = "";
     for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
     return btoa(binary);`,
  );
  const file = join(work, "cutout.mp4");
  writeFileSync(file, Buffer.from(base64, "base64"));
  expectCutout(frameAt(file, 1), frameAt(join(work, "screen.mp4"), 1), (ok, what) => expect(ok, what).toBe(true));
}, 120_000);
