// The memory a render takes as the recording grows: the same 30 s kept (three 10 s ranges: the
// start, the middle, the end) of a 1-minute and of a 30-minute 1080p30 recording, rendered in
// Chromium. Prints the peak memory of the browser's processes and the bytes of the file read.
// Then the whole of a long recording rendered twice: its file held whole in the page, and sent
// in parts while it is written (as the program takes it), each with the page's peak memory.
import { execFileSync } from "node:child_process";
import { closeSync, createReadStream, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bundlePage, root, writeTestClip } from "./page_bundle.mjs";

const require = createRequire(join(root, "tests/e2e/package.json"));
const { chromium } = require("playwright-core");

const work = mkdtempSync(join(tmpdir(), "tovrenic-export-memory-"));
const clip = join(work, "clip.mp4");
writeTestClip(clip, 10);

// A recording of `minutes` made of the clip over and over, fragmented as the recorder writes.
function recording(minutes) {
  const list = join(work, `list-${minutes}.txt`);
  writeFileSync(list, `file '${clip}'\n`.repeat(minutes * 6));
  const file = join(work, `screen-${minutes}.mp4`);
  execFileSync("ffmpeg", [
    "-v", "error", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy",
    "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "2000000", file,
  ]);
  return file;
}

// Bytes sent to the renderer's own reads, and to the video element's.
let served = 0;
let servedToElement = 0;
let current = "";
// Where the parts of a render sent in parts are written, at their offsets.
let partsFile = "";
let partsBytes = 0;
const server = createServer((request, response) => {
  if (request.method === "POST" && request.url.startsWith("/part?offset=")) {
    const offset = Number(request.url.slice("/part?offset=".length));
    const pieces = [];
    request.on("data", (piece) => pieces.push(piece));
    request.on("end", () => {
      const part = Buffer.concat(pieces);
      const fd = openSync(partsFile, "r+");
      writeSync(fd, part, 0, part.length, offset);
      closeSync(fd);
      partsBytes += part.length;
      response.writeHead(200, { "content-type": "application/json" }).end("null");
    });
    return;
  }
  if (request.url !== "/screen.mp4") {
    response.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>bench</title>");
    return;
  }
  const size = statSync(current).size;
  const match = /bytes=(\d+)-(\d*)/.exec(request.headers.range ?? "");
  const start = match ? Number(match[1]) : 0;
  const end = match && match[2] ? Math.min(size - 1, Number(match[2])) : size - 1;
  response.writeHead(match ? 206 : 200, {
    "content-type": "video/mp4",
    "accept-ranges": "bytes",
    "content-length": String(end - start + 1),
    ...(match ? { "content-range": `bytes ${start}-${end}/${size}` } : {}),
  });
  const stream = createReadStream(current, { start, end });
  const byElement = request.headers["sec-fetch-dest"] === "video";
  stream.on("data", (chunk) => (byElement ? (servedToElement += chunk.length) : (served += chunk.length)));
  response.on("close", () => stream.destroy());
  stream.pipe(response);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;


// The resident memory of a process and all its descendants, in bytes.
function treeRss(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // Gone meanwhile.
    }
  }
  let total = 0;
  let renderer = 0;
  const visit = (id) => {
    try {
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${id}/status`, "utf8"))?.[1] ?? 0) * 1024;
      total += rss;
      if (readFileSync(`/proc/${id}/cmdline`, "latin1").includes("--type=renderer")) renderer = Math.max(renderer, rss);
    } catch {
      return;
    }
    for (const child of children.get(id) ?? []) visit(child);
  };
  visit(pid);
  return { total, renderer };
}

const marker = String(process.pid);

// The browser's own process: the one started with the marker switch.
function browserPid() {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "latin1").includes(`--tovrenic-bench=${marker}`)) return Number(entry);
    } catch {
      // Gone meanwhile.
    }
  }
  throw new Error("the browser's process was not found");
}

// Chromium marked so that its processes are found, and the id of the browser's own process.
async function launchMarked() {
  const browser = await chromium.launch({
    executablePath: process.env.TOVRENIC_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", `--tovrenic-bench=${marker}`],
  });
  return { browser, pid: browserPid() };
}

// A page of `browser` on the bench's server with the export entry `script` loaded.
async function exportPage(browser, script) {
  const page = await browser.newPage();
  await page.goto(origin + "/");
  await page.evaluate(script);
  return page;
}

async function render(script, file, minutes) {
  current = file;
  served = 0;
  servedToElement = 0;
  const sourceMs = minutes * 60_000;
  const middle = Math.round(sourceMs / 2 / 1000) * 1000;
  const kept = [[0, 10_000], [middle - 5_000, middle + 5_000], [sourceMs - 10_000, sourceMs]];
  const cuts = [
    { id: "c1", startMs: 10_000, endMs: middle - 5_000 },
    { id: "c2", startMs: middle + 5_000, endMs: sourceMs - 10_000 },
  ];
  const { browser, pid } = await launchMarked();
  let peak = 0;
  let peakPage = 0;
  const sampler = setInterval(() => {
    const now = treeRss(pid);
    peak = Math.max(peak, now.total);
    peakPage = Math.max(peakPage, now.renderer);
  }, 200);
  try {
    const page = await exportPage(browser, script);
    const idle = treeRss(pid).total;
    const started = process.hrtime.bigint();
    const rendered = await page.evaluate(
      async ([source, removed]) => {
        const api = window.tovrenicExport;
        const video = await api.renderEditedVideo({
          sources: { screenUrl: "/screen.mp4" },
          editState: api.normalizeEditState({ cuts: removed }, source, false),
          durationMs: source,
          zoomEffects: [],
          format: "mp4",
          quality: "high",
          resolution: "native",
          frameRate: 30,
        });
        return { sizeBytes: video.sizeBytes, durationMs: video.durationMs, pictures: video.pictures, note: video.note };
      },
      [sourceMs, cuts],
    );
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    return { rendered, seconds, idle, peak, peakPage, kept, size: statSync(file).size, read: served, readByElement: servedToElement };
  } finally {
    clearInterval(sampler);
    await browser.close();
  }
}

// The whole recording rendered, its file held whole in the page or sent in parts.
async function renderAll(script, file, minutes, inParts) {
  current = file;
  partsFile = join(work, "parts.mp4");
  writeFileSync(partsFile, "");
  partsBytes = 0;
  const { browser, pid } = await launchMarked();
  let peakPage = 0;
  const sampler = setInterval(() => (peakPage = Math.max(peakPage, treeRss(pid).renderer)), 200);
  try {
    const page = await exportPage(browser, script);
    const rendered = await page.evaluate(
      async ([source, parts]) => {
        const api = window.tovrenicExport;
        const sink = {
          writeRenderPart: async (part, _project, _upload, offset) => {
            const reply = await fetch(`/part?offset=${offset}`, { method: "POST", body: part });
            if (!reply.ok) throw new Error("The part was not taken.");
          },
          dropRenderParts: async () => null,
        };
        const video = await api.renderEditedVideo({
          sources: { screenUrl: "/screen.mp4" },
          editState: api.normalizeEditState({}, source, false),
          durationMs: source,
          zoomEffects: [],
          format: "mp4",
          quality: "high",
          resolution: "native",
          frameRate: 30,
          output: parts ? new api.RenderUpload(sink, "bench") : undefined,
        });
        return { sizeBytes: video.sizeBytes, sent: Boolean(video.sent) };
      },
      [minutes * 60_000, inParts],
    );
    return { rendered, peakPage, sentBytes: partsBytes };
  } finally {
    clearInterval(sampler);
    await browser.close();
  }
}

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
try {
  const script = await bundlePage("tests/e2e/support/exportEntry.ts", "tovrenicExport");
  console.log("export memory: 30 s kept in three ranges of a 1080p30 recording, Chromium");
  for (const minutes of [1, 30]) {
    const file = recording(minutes);
    const run = await render(script, file, minutes);
    console.log(
      `  ${String(minutes).padStart(2)} min source (${mib(run.size)}): page's process peak ${mib(run.peakPage)}, all the browser's processes ${mib(run.peak)} (${mib(run.idle)} before the render), ` +
        `${mib(run.read)} of the file read by the renderer (${mib(run.readByElement)} by the video element), ${run.seconds.toFixed(1)} s, ${run.rendered.durationMs} ms out, pictures ${run.rendered.pictures}` +
        (run.rendered.note ? `; ${run.rendered.note}` : ""),
    );
    rmSync(file);
  }
  const wholeMinutes = Number(process.env.TOVRENIC_BENCH_WHOLE_MINUTES ?? 5);
  console.log(`export memory: the whole of a ${wholeMinutes}-minute 1080p30 recording rendered, Chromium`);
  const long = recording(wholeMinutes);
  for (const inParts of [false, true]) {
    const run = await renderAll(script, long, wholeMinutes, inParts);
    console.log(
      `  file ${inParts ? "sent in parts while written" : "held whole in the page  "}: page's process peak ${mib(run.peakPage)}, ` +
        `${mib(run.rendered.sizeBytes)} out` + (inParts ? `, ${mib(run.sentBytes)} sent` : ""),
    );
  }
  rmSync(long);
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
