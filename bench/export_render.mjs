// The page's renderer against FFmpeg on the same edit: a 60 s 1080p30 recording, two cuts and two
// zooms, encoded to MP4 with H.264 and Opus at the bit rate the renderer picks. Prints each as a
// multiple of real time (render time over kept time; below 1 is faster than real time).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const webDir = join(root, "web");
const require = createRequire(join(root, "tests/e2e/package.json"));
const { chromium } = require("playwright-core");

const sourceMs = 60_000;
const cuts = [
  { id: "cut-1", startMs: 10_000, endMs: 15_000 },
  { id: "cut-2", startMs: 30_000, endMs: 35_000 },
];
const zooms = [
  { id: "z1", startMs: 5_000, endMs: 9_000, x: 0.3, y: 0.3, scale: 2 },
  { id: "z2", startMs: 40_000, endMs: 46_000, x: 0.7, y: 0.6, scale: 1.6 },
];
const kept = [
  [0, 10_000],
  [15_000, 30_000],
  [35_000, 60_000],
];
const keptSeconds = kept.reduce((sum, [start, end]) => sum + (end - start), 0) / 1000;

function seconds(since) {
  return Number(process.hrtime.bigint() - since) / 1e9;
}

async function bundle() {
  const vite = await import(pathToFileURL(join(webDir, "node_modules/vite/dist/node/index.js")).href);
  const built = await vite.build({
    root: webDir,
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      lib: { entry: join(root, "tests/e2e/support/exportEntry.ts"), name: "tovrenicExport", formats: ["iife"], fileName: () => "bundle.js" },
    },
  });
  return (Array.isArray(built) ? built[0] : built).output.find((item) => item.type === "chunk").code;
}

const work = mkdtempSync(join(tmpdir(), "tovrenic-export-bench-"));
const fixture = join(work, "screen.mp4");
execFileSync("ffmpeg", [
  "-v", "error",
  "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
  "-t", String(sourceMs / 1000),
  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60",
  "-c:a", "aac", "-ac", "2",
  fixture,
]);

const server = createServer((request, response) => {
  if (request.url === "/screen.mp4") {
    response.writeHead(200, { "content-type": "video/mp4" }).end(readFileSync(fixture));
    return;
  }
  response.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>bench</title>");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.TOVRENIC_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage();
  await page.goto(origin + "/");
  await page.evaluate(await bundle());
  const started = process.hrtime.bigint();
  const rendered = await page.evaluate(
    async ([source, removed, effects]) => {
      const api = window.tovrenicExport;
      const video = await api.renderEditedVideo({
        sources: { screenUrl: "/screen.mp4" },
        editState: api.normalizeEditState({ cuts: removed }, source, false),
        durationMs: source,
        zoomEffects: effects,
        format: "mp4",
        quality: "high",
        resolution: "native",
        frameRate: 30,
      });
      return { codecs: video.codecs, sizeBytes: video.sizeBytes, encoder: video.encoder };
    },
    [sourceMs, cuts, zooms],
  );
  const pageSeconds = seconds(started);

  const bitRate = Math.round(1920 * 1080 * 30 * 0.2);
  const trims = kept
    .map(([start, end], i) => `[0:v]trim=${start / 1000}:${end / 1000},setpts=PTS-STARTPTS[v${i}];[0:a]atrim=${start / 1000}:${end / 1000},asetpts=PTS-STARTPTS[a${i}]`)
    .join(";");
  const concat = kept.map((_, i) => `[v${i}][a${i}]`).join("") + `concat=n=${kept.length}:v=1:a=1[v][a]`;
  const ffmpegStarted = process.hrtime.bigint();
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-i", fixture,
    "-filter_complex", `${trims};${concat}`,
    "-map", "[v]", "-map", "[a]",
    "-c:v", "libx264", "-b:v", String(bitRate), "-c:a", "libopus", "-b:a", "128000",
    join(work, "ffmpeg.mp4"),
  ]);
  const ffmpegSeconds = seconds(ffmpegStarted);

  console.log(`export render: ${keptSeconds} s kept of a 60 s 1080p30 recording, two cuts, two zooms`);
  console.log(`  page (${rendered.encoder}, ${rendered.codecs.join(" + ")}): ${pageSeconds.toFixed(1)} s = ${(pageSeconds / keptSeconds).toFixed(2)} x real time, ${rendered.sizeBytes} bytes`);
  console.log(`  ffmpeg (libx264 + libopus, ${bitRate} bit/s): ${ffmpegSeconds.toFixed(1)} s = ${(ffmpegSeconds / keptSeconds).toFixed(2)} x real time`);
  console.log(`  page / ffmpeg: ${(pageSeconds / ffmpegSeconds).toFixed(2)}`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
