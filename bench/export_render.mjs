// The page's renderer against FFmpeg on the same edit: a 60 s 1080p recording at 30 and at 60 frames
// a second, two cuts and two zooms, encoded to MP4 with H.264 at the bit rate the renderer picks.
// The page renders in Chromium and, where the program is built and a display is there, in the
// desktop host's WebKitGTK. Prints each render's speed as a multiple of real time (kept time over
// render time; above 1 is faster than real time), the page's time over FFmpeg's (`-preset
// veryfast`, the same cuts and bit rate), and what ffprobe reads in each file: the video's bit
// rate beside the one asked, its frames and duration.
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { canRunProgram, startProgram, writeProject } from "./desktop_program.mjs";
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

// The video of a whole file as ffprobe reads it: codec, profile, picture format, bit rate (the
// stream's own, else the file's over the kept time), frames and duration.
function describeVideo(file, askedBitRate) {
  const text = execFileSync("ffprobe", [
    "-v", "quiet", "-select_streams", "v:0", "-count_packets",
    "-show_entries", "stream=codec_name,profile,pix_fmt,bit_rate,nb_read_packets,duration:format=duration,size", "-of", "json", file,
  ]).toString();
  const probed = JSON.parse(text);
  const stream = probed.streams?.[0] ?? {};
  const bitRate = Number(stream.bit_rate) || (Number(probed.format?.size) * 8) / keptSeconds;
  const share = askedBitRate ? ` = ${((bitRate / askedBitRate) * 100).toFixed(0)} % of the ${(askedBitRate / 1e6).toFixed(1)} asked` : "";
  return `${stream.codec_name} ${stream.profile}, ${stream.pix_fmt}, video ${(bitRate / 1e6).toFixed(1)} Mbit/s${share}, ${stream.nb_read_packets} frames, ${Number(stream.duration ?? probed.format?.duration).toFixed(2)} s`;
}

function seconds(since) {
  return Number(process.hrtime.bigint() - since) / 1e9;
}


const work = mkdtempSync(join(tmpdir(), "tovrenic-export-bench-"));
const rates = [30, 60];
const fixtures = Object.fromEntries(rates.map((rate) => [rate, join(work, `screen-${rate}.mp4`)]));
for (const rate of rates) writeTestClip(fixtures[rate], sourceMs / 1000, { fragmented: true, rate });

// The recordings, and the rendered files the page in Chromium sends back.
const server = createServer((request, response) => {
  const source = /^\/screen-(\d+)\.mp4$/.exec(request.url ?? "");
  if (source && fixtures[source[1]]) {
    response.writeHead(200, { "content-type": "video/mp4" }).end(readFileSync(fixtures[source[1]]));
    return;
  }
  const upload = /^\/rendered\/([\w-]+\.mp4)$/.exec(request.url ?? "");
  if (request.method === "POST" && upload) {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", () => {
      writeFileSync(join(work, upload[1]), Buffer.concat(parts));
      response.writeHead(200, { "content-type": "application/json" }).end("true");
    });
    return;
  }
  response.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>bench</title>");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Renders the edit and hands the file to `keep` (a script expression taking the video and
// answering where the file went).
const renderBody = (url, rate, keep) => `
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
    frameRate: ${rate},
  });
  const seconds = (performance.now() - started) / 1000;
  const file = await (${keep})(video);
  return { seconds, file, codecs: video.codecs, sizeBytes: video.sizeBytes, encoder: video.encoder, pictures: video.pictures, note: video.note };`;

async function renderInChromium(script, rate) {
  const browser = await chromium.launch({
    executablePath: process.env.TOVRENIC_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const page = await browser.newPage();
    await page.goto(origin + "/");
    await page.evaluate(script);
    const name = `chromium-${rate}.mp4`;
    const keep = `async (video) => (await fetch("/rendered/${name}", { method: "POST", body: video.blob }), ${JSON.stringify(join(work, name))})`;
    return await page.evaluate(`(async () => {${renderBody(JSON.stringify(`/screen-${rate}.mp4`), rate, keep)}})()`);
  } finally {
    await browser.close();
  }
}

// The desktop program: the page renders in the main window's WebKitGTK view, and the file is
// saved among the project's exports.
async function renderInWebKit(script, rate) {
  if (!canRunProgram()) return undefined;
  const id = randomUUID();
  let folder = "";
  const program = await startProgram((home) => {
    folder = writeProject(home, { id, title: "Export bench", screen: readFileSync(fixtures[rate]), durationMs: sourceMs, width: 1920, height: 1080 });
  });
  try {
    await program.evaluate(`${script}\nwindow.tovrenicExport = tovrenicExport; return true;`);
    const keep = `async (video) => window.__TOVRENIC__.invoke("save_export", new Uint8Array(await video.blob.arrayBuffer()), { headers: { "x-project-id": ${JSON.stringify(id)}, "x-file-name": "webkit-${rate}.mp4" } })`;
    const url = `window.__TOVRENIC__.convertFileSrc(${JSON.stringify(join(folder, "screen.mp4"))})`;
    const rendered = await program.evaluateLong(renderBody(url, rate, keep));
    const copy = join(work, `webkit-${rate}.mp4`);
    writeFileSync(copy, readFileSync(rendered.file));
    return { ...rendered, file: copy };
  } finally {
    await program.stop();
  }
}

// FFmpeg cutting and encoding the same kept ranges at the same rate and bit rate.
function encodeWithFfmpeg(rate, bitRate) {
  const trims = kept
    .map(([start, end], i) => `[0:v]trim=${start / 1000}:${end / 1000},setpts=PTS-STARTPTS[v${i}];[0:a]atrim=${start / 1000}:${end / 1000},asetpts=PTS-STARTPTS[a${i}]`)
    .join(";");
  const concat = kept.map((_, i) => `[v${i}][a${i}]`).join("") + `concat=n=${kept.length}:v=1:a=1[v][a]`;
  const file = join(work, `ffmpeg-${rate}.mp4`);
  const started = process.hrtime.bigint();
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-i", fixtures[rate],
    "-filter_complex", `${trims};${concat}`,
    "-map", "[v]", "-map", "[a]",
    "-c:v", "libx264", "-preset", "veryfast", "-b:v", String(bitRate), "-c:a", "libopus", "-b:a", "128000",
    file,
  ]);
  return { seconds: seconds(started), file };
}

try {
  const script = await bundlePage("tests/e2e/support/exportEntry.ts", "tovrenicExport");
  const speed = (time) => `${(keptSeconds / time).toFixed(2)}x real time`;
  for (const rate of rates) {
    // The renderer's bit-rate rule: above 30 frames a second, each further frame counts 0.6.
    const counted = rate <= 30 ? rate : 30 + 0.6 * (rate - 30);
    const bitRate = Math.round(1920 * 1080 * counted * 0.2);
    const engines = [["Chromium", await renderInChromium(script, rate)], ["WebKitGTK", await renderInWebKit(script, rate)]];
    const ffmpeg = encodeWithFfmpeg(rate, bitRate);
    console.log(`export render: ${keptSeconds} s kept of a 60 s 1080p${rate} recording, two cuts, two zooms`);
    for (const [engine, rendered] of engines) {
      if (!rendered) {
        console.log(`  page in ${engine}: not run (needs the built program and a display: ./dev with-services bench/export.sh)`);
        continue;
      }
      const how = `${rendered.encoder}, pictures ${rendered.pictures ?? "recorded"}, ${rendered.codecs.join(" + ")}${rendered.note ? `; ${rendered.note}` : ""}`;
      console.log(`  page in ${engine} (${how}): ${rendered.seconds.toFixed(1)} s = ${speed(rendered.seconds)}, ${rendered.sizeBytes} bytes; page / ffmpeg time ${(rendered.seconds / ffmpeg.seconds).toFixed(2)}`);
      console.log(`    its video: ${describeVideo(rendered.file, bitRate)}`);
    }
    console.log(`  ffmpeg (libx264 -preset veryfast + libopus, ${bitRate} bit/s): ${ffmpeg.seconds.toFixed(1)} s = ${speed(ffmpeg.seconds)}`);
    console.log(`    its video: ${describeVideo(ffmpeg.file, bitRate)}`);
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
