// The camera cutout inside the program's own WebKitGTK window: the segmentation library and its
// model load from the program's page under its content policy and mask a synthetic person.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { bundleForPage } from "./support/pageBundle";

let desktop: RunningDesktop;
let work: string;

// A grey room with a head and shoulders in front of it.
const figure = (skin: number, shirt: number, room: number) =>
  `if(lte(pow((X-320)/58,2)+pow((Y-125)/72,2),1), if(lt(Y,85),35,${skin}),` +
  `if(lte(pow((X-320)/190,2)+pow((Y-380)/150,2),1), ${shirt},` +
  `if(between(X,295,345)*between(Y,180,250), ${skin}, ${room})))`;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tovrenic-desktop-cutout-"));
  execFileSync("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "color=c=black:size=640x360:rate=30:duration=2",
    "-vf", `geq=r='${figure(224, 40, 196)}':g='${figure(172, 70, 198)}':b='${figure(140, 140, 190)}',format=yuv420p`,
    "-c:v", "libx264", "-g", "30", join(work, "camera.mp4"),
  ]);
  const bundle = await bundleForPage(fileURLToPath(new URL("./support/pageAssetsEntry.ts", import.meta.url)), "pageAssets");
  desktop = await startDesktop("tovrenic");
  await desktop.waitForWindow("main");
  await desktop.waitFor("main", "return document.readyState === 'complete'");
  await desktop.evaluate("main", `${bundle}\nwindow.pageAssets = pageAssets;\nreturn true;`);
  const camera = readFileSync(join(work, "camera.mp4")).toString("base64");
  await desktop.evaluate(
    "main",
    `const bytes = Uint8Array.from(atob(${JSON.stringify(camera)}), (c) => c.charCodeAt(0));
     window.cameraUrl = URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
     return true;`,
  );
}, 120_000);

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
