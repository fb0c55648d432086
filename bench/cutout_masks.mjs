// The camera cutout's speed: the page's segmenter (library, WebAssembly build and model as the
// page build ships them in web/dist) masks 200 frames of a 640x360 camera clip in Chromium.
// Prints masks per second; the editor wants 15 or more.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const webDir = join(root, "web");
const dist = join(webDir, "dist");
const require = createRequire(join(root, "tests/e2e/package.json"));
const { chromium } = require("playwright-core");
const frames = 200;

if (!existsSync(join(dist, "models", "selfie_segmenter_landscape.tflite"))) {
  console.error("cutout bench: build the page first (./dev build).");
  process.exit(1);
}

async function bundle() {
  const vite = await import(pathToFileURL(join(webDir, "node_modules/vite/dist/node/index.js")).href);
  const built = await vite.build({
    root: webDir,
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      lib: { entry: join(root, "tests/e2e/support/pageAssetsEntry.ts"), name: "pageAssets", formats: ["iife"], fileName: () => "bundle.js" },
    },
  });
  return (Array.isArray(built) ? built[0] : built).output.find((item) => item.type === "chunk").code;
}

const work = mkdtempSync(join(tmpdir(), "tovrenic-cutout-bench-"));
const camera = join(work, "camera.mp4");
// A moving head and shoulders in a grey room.
const figure = (skin, shirt, room) =>
  `if(lte(pow((X-320-40*sin(T))/58,2)+pow((Y-125)/72,2),1),${skin},` +
  `if(lte(pow((X-320-40*sin(T))/190,2)+pow((Y-380)/150,2),1),${shirt},${room}))`;
execFileSync("ffmpeg", [
  "-v", "error", "-f", "lavfi", "-i", "color=c=black:size=640x360:rate=30:duration=8",
  "-vf", `geq=r='${figure(224, 40, 196)}':g='${figure(172, 70, 198)}':b='${figure(140, 140, 190)}',format=yuv420p`,
  "-c:v", "libx264", "-g", "30", camera,
]);

const types = { ".js": "text/javascript", ".wasm": "application/wasm", ".tflite": "application/octet-stream", ".mp4": "video/mp4" };
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
  if (path === "/camera.mp4") return response.writeHead(200, { "content-type": "video/mp4" }).end(readFileSync(camera));
  const file = normalize(join(dist, path));
  if (path !== "/" && file.startsWith(dist) && existsSync(file)) {
    return response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  }
  response.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>bench</title>");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.TOVRENIC_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage();
  await page.goto(origin + "/");
  await page.evaluate(await bundle());
  const result = await page.evaluate(async (count) => {
    const segmenter = await window.pageAssets.createCutoutSegmenter();
    const video = document.createElement("video");
    video.muted = true;
    video.src = "/camera.mp4";
    await new Promise((resolve) => (video.onloadeddata = resolve));
    const pictures = [];
    for (let i = 0; i < 30; i++) {
      video.currentTime = i / 4;
      await new Promise((resolve) => (video.onseeked = resolve));
      pictures.push(await createImageBitmap(video));
    }
    segmenter.maskOf(pictures[0]);
    const started = performance.now();
    let masks = 0;
    for (let i = 0; i < count; i++) if (segmenter.maskOf(pictures[i % pictures.length])) masks++;
    const seconds = (performance.now() - started) / 1000;
    return { simd: segmenter.simd, masks, seconds };
  }, frames);
  const rate = result.masks / result.seconds;
  console.log(`camera cutout: ${result.masks} masks of 640x360 frames in ${result.seconds.toFixed(2)} s = ${rate.toFixed(1)} per second (${result.simd ? "SIMD" : "no SIMD"} build; wanted >= 15)`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
