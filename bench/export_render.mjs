// The page's renderer against FFmpeg on the same edit: a 60 s 1080p30 recording, two cuts and two
// zooms, encoded to MP4 with H.264 at the bit rate the renderer picks. The page renders in Chromium
// and, where the program is built and a display is there, in the desktop host's WebKitGTK. Prints
// each render's speed as a multiple of real time (kept time over render time; above 1 is faster
// than real time) and the page's time over FFmpeg's (`-preset veryfast`, the same cuts and bit rate).
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePage, root, writeTestClip } from "./page_bundle.mjs";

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

// The video's codec, profile and picture format as ffprobe reads them from the file's head, and
// the whole file's bit rate over the kept time.
function describeVideo(file, sizeBytes) {
  let stream = {};
  try {
    const text = execFileSync("ffprobe", ["-v", "quiet", "-select_streams", "v:0", "-show_entries", "stream=codec_name,profile,pix_fmt", "-of", "json", file]).toString();
    stream = JSON.parse(text).streams?.[0] ?? {};
  } catch {
    // A head that ffprobe cannot read leaves the description to the bit rate.
  }
  const rate = `${((sizeBytes * 8) / keptSeconds / 1e6).toFixed(1)} Mbit/s`;
  return stream.codec_name ? `${stream.codec_name} ${stream.profile}, ${stream.pix_fmt}, ${rate}` : rate;
}

function seconds(since) {
  return Number(process.hrtime.bigint() - since) / 1e9;
}


const work = mkdtempSync(join(tmpdir(), "tovrenic-export-bench-"));
const fixture = join(work, "screen.mp4");
writeTestClip(fixture, sourceMs / 1000, { fragmented: true });

const server = createServer((request, response) => {
  if (request.url === "/screen.mp4") {
    response.writeHead(200, { "content-type": "video/mp4" }).end(readFileSync(fixture));
    return;
  }
  response.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>bench</title>");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const renderBody = (url) => `
  const api = window.tovrenicExport;
  const started = performance.now();
  const video = await api.renderEditedVideo({
    sources: { screenUrl: ${url} },
    editState: api.normalizeEditState({ cuts: ${JSON.stringify(cuts)} }, ${sourceMs}, false),
    durationMs: ${sourceMs},
    zoomEffects: ${JSON.stringify(zooms)},
    format: "mp4",
    quality: "high",
    resolution: "native",
    frameRate: 30,
  });
  const seconds = (performance.now() - started) / 1000;
  // The file's head, where its track descriptions are, for ffprobe.
  const head = new Uint8Array(await video.blob.slice(0, 1 << 20).arrayBuffer());
  let binary = "";
  for (let at = 0; at < head.length; at += 0x8000) binary += String.fromCharCode(...head.subarray(at, at + 0x8000));
  return { seconds, head: btoa(binary), codecs: video.codecs, sizeBytes: video.sizeBytes, encoder: video.encoder, pictures: video.pictures, note: video.note };`;

async function renderInChromium(script) {
  const browser = await chromium.launch({
    executablePath: process.env.TOVRENIC_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const page = await browser.newPage();
    await page.goto(origin + "/");
    await page.evaluate(script);
    return await page.evaluate(`(async () => {${renderBody(JSON.stringify("/screen.mp4"))}})()`);
  } finally {
    await browser.close();
  }
}

// The desktop program with its test control: the page renders in the main window's WebKitGTK view.
async function renderInWebKit(script) {
  const program = join(process.env.TOVRENIC_BUILD_DIR ?? process.env.BUILD ?? join(root, "build"), "tovrenic");
  if (!existsSync(program) || !process.env.DISPLAY) return undefined;
  const home = mkdtempSync(join(tmpdir(), "tovrenic-export-bench-home-"));
  for (const folder of [".config", ".local/share", ".cache", "Videos/Tovrenic"]) mkdirSync(join(home, folder), { recursive: true });
  const source = join(home, "Videos/Tovrenic/screen.mp4");
  copyFileSync(fixture, source);
  const child = spawn(program, ["--host", "desktop"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_VIDEOS_DIR: join(home, "Videos"),
      TOVRENIC_TEST_CONTROL: "1",
    },
    stdio: ["ignore", "pipe", "ignore"],
  });
  try {
    const control = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const line = text.split("\n").find((candidate) => candidate.startsWith("control: "));
        if (line) resolve(line.slice("control: ".length).trim());
      });
      child.once("exit", (code) => reject(new Error(`the program ended with ${code}`)));
    });
    const evaluate = async (body) => {
      const response = await fetch(`${control}windows/main/eval`, { method: "POST", body });
      const answer = await response.json();
      if (!response.ok) throw new Error(JSON.stringify(answer));
      return answer;
    };
    for (let tries = 0; !(await evaluate("return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'").catch(() => false)); tries++) {
      if (tries > 200) throw new Error("the main window did not load");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await evaluate(`${script}\nwindow.tovrenicExport = tovrenicExport; return true;`);
    // A call of the test control may last 30 s: the render runs on and is asked after.
    const body = renderBody(`window.__TOVRENIC__.convertFileSrc(${JSON.stringify(source)})`);
    await evaluate(`window.benchRender = (async () => {${body}\n})().then((value) => ({ value }), (error) => ({ error: String(error) })); return true;`);
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const outcome = await evaluate("return await Promise.race([window.benchRender, new Promise((resolve) => setTimeout(() => resolve(null), 100))]);");
      if (outcome?.error) throw new Error(outcome.error);
      if (outcome) return outcome.value;
    }
  } finally {
    child.kill("SIGTERM");
    await new Promise((resolve) => (child.exitCode === null ? child.once("exit", resolve) : resolve()));
    rmSync(home, { recursive: true, force: true });
  }
}

try {
  const script = await bundlePage("tests/e2e/support/exportEntry.ts", "tovrenicExport");
  const engines = [["Chromium", await renderInChromium(script)], ["WebKitGTK", await renderInWebKit(script)]];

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
    "-c:v", "libx264", "-preset", "veryfast", "-b:v", String(bitRate), "-c:a", "libopus", "-b:a", "128000",
    join(work, "ffmpeg.mp4"),
  ]);
  const ffmpegSeconds = seconds(ffmpegStarted);

  const speed = (time) => `${(keptSeconds / time).toFixed(2)}x real time`;
  console.log(`export render: ${keptSeconds} s kept of a 60 s 1080p30 recording, two cuts, two zooms`);
  for (const [engine, rendered] of engines) {
    if (!rendered) {
      console.log(`  page in ${engine}: not run (needs the built program and a display: ./dev with-services bench/export.sh)`);
      continue;
    }
    const how = `${rendered.encoder}, pictures ${rendered.pictures ?? "recorded"}, ${rendered.codecs.join(" + ")}${rendered.note ? `; ${rendered.note}` : ""}`;
    console.log(`  page in ${engine} (${how}): ${rendered.seconds.toFixed(1)} s = ${speed(rendered.seconds)}, ${rendered.sizeBytes} bytes; page / ffmpeg time ${(rendered.seconds / ffmpegSeconds).toFixed(2)}`);
    const head = join(work, `${engine}-head.mp4`);
    writeFileSync(head, Buffer.from(rendered.head, "base64"));
    console.log(`    its video: ${describeVideo(head, rendered.sizeBytes)}`);
  }
  console.log(`  ffmpeg (libx264 -preset veryfast + libopus, ${bitRate} bit/s): ${ffmpegSeconds.toFixed(1)} s = ${speed(ffmpegSeconds)}`);
  const ffmpegFile = join(work, "ffmpeg.mp4");
  console.log(`    its video: ${describeVideo(ffmpegFile, statSync(ffmpegFile).size)}`);
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
