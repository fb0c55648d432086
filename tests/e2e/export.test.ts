// Rendering an edit in Chromium: a short recording with one cut is encoded by the page into WebM
// and MP4, and FFmpeg's own tools check what came out; published through the program, the video
// is stored in the project and a stalled agent render is recorded as failed.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import {
  cut,
  decodeErrors,
  fixtureScript,
  keptMs,
  makeRecording,
  meanVolumeDb,
  mediaInfo,
  oneFrameSeconds,
  probe,
  makeSegmentedRecording,
  renderScript,
  segmentedExpected,
  segmentedFrames,
  segmentedRenderScript,
  sourceMs,
  streamOf,
  zoomEffects,
  type Rendered,
} from "./support/media";
import { bundleForPage } from "./support/pageBundle";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";

let host: RunningHost;
let browser: LaunchedBrowser;
let page: Page;
let work: string;
let bundle: string;
let recording: RecordingProject;
let editorRecording: RecordingProject;

// Runs a script body as an async function in a page, as the desktop host's test control does.
const runIn = <T>(target: Page, body: string): Promise<T> => target.evaluate(`(async () => {${body}\n})()`) as Promise<T>;
const run = <T>(body: string): Promise<T> => runIn<T>(page, body);

// The 45 frames of the kept 1.5 s in `videoCodec` with Opus sound that is not silent: the sound was
// read from the recording's own file.
function expectKeptEdit(file: string, videoCodec: string) {
  const probed = probe(file);
  expect(streamOf(probed, "video").codec_name).toBe(videoCodec);
  expect(Number(streamOf(probed, "video").nb_read_frames)).toBe(45);
  expect(streamOf(probed, "audio").codec_name).toBe("opus");
  expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
  expect(meanVolumeDb(file)).toBeGreaterThan(-40);
  expect(decodeErrors(file)).toBe("");
  // MediaInfo reads the container's own header: its format, length and frame count, and for MP4
  // whether the index comes before the media so that a player can start before the whole file is there.
  const info = mediaInfo(file);
  expect(info.general.Format).toBe(videoCodec === "h264" ? "MPEG-4" : "WebM");
  expect(Math.abs(Number(info.general.Duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
  expect(info.video).toMatchObject({ Format: videoCodec === "h264" ? "AVC" : "VP9", FrameCount: "45" });
  expect(info.audio?.Format).toBe("Opus");
  if (videoCodec === "h264") expect(info.general.IsStreamable).toBe("Yes");
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tovrenic-export-"));
  const fixture = join(work, "screen.mp4");
  makeRecording(fixture, sourceMs / 1000);
  bundle = await bundleForPage(fileURLToPath(new URL("./support/exportEntry.ts", import.meta.url)), "tovrenicExport");
  host = await startHost();
  recording = writeRecordingProject(host.home, { title: "Publish walkthrough", seconds: sourceMs / 1000 });
  editorRecording = writeRecordingProject(host.home, { title: "Editor walkthrough", seconds: sourceMs / 1000 });
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
  page = await browser.context.newPage();
  await page.goto((await host.waitForWindow("main")).url);
  await page.evaluate(`${bundle}\nwindow.tovrenicExport = tovrenicExport;`);
  await run(fixtureScript(readFileSync(fixture).toString("base64")));
  const segmented = join(work, "segmented.mp4");
  makeSegmentedRecording(segmented);
  await run(fixtureScript(readFileSync(segmented).toString("base64")).replace("window.fixtureUrl =", "window.segmentedUrl ="));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The recording with its AAC packets from `fromSeconds` on overwritten with noise the decoder refuses.
function withDamagedSound(source: string, target: string, fromSeconds: number): void {
  const bytes = readFileSync(source);
  const packets = execFileSync("ffprobe", ["-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time,size,pos", "-of", "csv=p=0", source])
    .toString()
    .trim()
    .split("\n")
    .map((line) => line.split(",").map(Number))
    .filter((fields) => fields.length === 3 && fields.every(Number.isFinite));
  let seed = 7;
  for (const [time, size, position] of packets) {
    if (time < fromSeconds) continue;
    for (let i = 0; i < size; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      bytes[position + i] = seed >> 16;
    }
  }
  writeFileSync(target, bytes);
}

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
    expectKeptEdit(file, "vp9");
  });

  test("renders MP4 with H.264 and Opus for the kept time", async () => {
    const rendered = await render("mp4");
    expect(rendered).toMatchObject({ mimeType: "video/mp4", encoder: "webcodecs", durationMs: keptMs });
    expect(rendered.codecs[0]).toMatch(/^avc1\.6400/);
    const file = saved(rendered, "edit.mp4");
    expectKeptEdit(file, "h264");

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

  test("a recording with one key frame in 300 is decoded range by range, frame-exact at the cut, with each part's sound", async () => {
    const rendered = await run<Rendered>(segmentedRenderScript("window.segmentedUrl"));
    expect(rendered).toMatchObject({ encoder: "webcodecs", pictures: "decoder", durationMs: 4000 });
    const file = saved(rendered, "segmented.mp4");
    expect(Number(streamOf(probe(file), "video").nb_read_frames)).toBe(120);
    expect(segmentedFrames(file)).toEqual(segmentedExpected);
  });

  test("reads only the kept range's part of a long recording, sound included", async () => {
    const long = join(work, "long.mp4");
    makeRecording(long, 60);
    const bytes = readFileSync(long);
    let fetched = 0;
    // Served with ranges as the program serves recordings; the renderer's own reads are counted.
    await page.route("**/long-recording.mp4", async (route) => {
      const range = /bytes=(\d+)-(\d*)/.exec(route.request().headers().range ?? "");
      if (!range) return route.fulfill({ status: 200, contentType: "video/mp4", body: bytes });
      const start = Number(range[1]);
      const end = range[2] ? Math.min(bytes.length - 1, Number(range[2])) : bytes.length - 1;
      if (route.request().resourceType() === "fetch") fetched += end - start + 1;
      await route.fulfill({
        status: 206,
        contentType: "video/mp4",
        headers: { "content-range": `bytes ${start}-${end}/${bytes.length}`, "accept-ranges": "bytes" },
        body: bytes.subarray(start, end + 1),
      });
    });
    const edit = { url: JSON.stringify("/long-recording.mp4"), cut: { id: "cut-1", startMs: 0, endMs: 30_000 }, sourceMs: 32_000, zoomEffects: [] };
    // 2 s kept of the first 32 s of a 60 s recording (the rest is past the edit's length).
    const rendered = await run<Rendered>(renderScript("mp4", {}, edit));
    await page.unroute("**/long-recording.mp4");
    expect(rendered).toMatchObject({ pictures: "decoder", durationMs: 2000 });
    expect(meanVolumeDb(saved(rendered, "long-part.mp4"))).toBeGreaterThan(-40);
    expect(fetched).toBeLessThan(bytes.length * 0.15);
  });

  test("recorded in real time, a recording whose sound cannot be decoded gives a video that says it has none", async () => {
    const withAc3 = join(work, "ac3-source.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-i", join(work, "screen.mp4"), "-c:v", "copy", "-c:a", "ac3", withAc3]);
    await run(fixtureScript(readFileSync(withAc3).toString("base64")).replace("window.fixtureUrl =", "window.ac3Url ="));
    const edit = { url: "window.ac3Url", cut, sourceMs, zoomEffects };
    const rendered = await run<Rendered>(renderScript("webm", { realTime: true }, edit));
    expect(rendered).toMatchObject({
      encoder: "mediarecorder",
      soundless: true,
      note: "The recording's sound could not be read, so the video has no sound.",
    });
  });

  test("a WebM recording without a sound track renders without sound and is not told its sound could not be read", async () => {
    const webm = join(work, "no-sound.webm");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", String(sourceMs / 1000), "-c:v", "libvpx", "-an", webm]);
    await run(
      fixtureScript(readFileSync(webm).toString("base64"))
        .replace("window.fixtureUrl =", "window.noSoundUrl =")
        .replace('"video/mp4"', '"video/webm"'),
    );
    const rendered = await run<Rendered>(renderScript("webm", {}, { url: "window.noSoundUrl", cut, sourceMs, zoomEffects }));
    expect(rendered).toMatchObject({ encoder: "webcodecs", soundless: true });
    expect(rendered.note).toBeUndefined();
  });

  test("a WebM recording with Opus sound is decoded from its samples, picture and sound", async () => {
    const webm = join(work, "with-sound.webm");
    execFileSync("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
      "-t", String(sourceMs / 1000), "-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", "-ac", "2", "-live", "1", webm,
    ]);
    await run(
      fixtureScript(readFileSync(webm).toString("base64"))
        .replace("window.fixtureUrl =", "window.webmUrl =")
        .replace('"video/mp4"', '"video/webm"'),
    );
    const rendered = await run<Rendered>(renderScript("webm", {}, { url: "window.webmUrl", cut, sourceMs, zoomEffects }));
    expect(rendered).toMatchObject({ encoder: "webcodecs", pictures: "decoder", durationMs: keptMs });
    expect(rendered.soundless).toBeUndefined();
    expect(rendered.note).toBeUndefined();
    expectKeptEdit(saved(rendered, "from-webm.webm"), "vp9");
  });

  test("falling back to real time keeps the note that the recording's sound could not be read", async () => {
    const withAc3 = join(work, "ac3-fallback.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-i", join(work, "screen.mp4"), "-c:v", "copy", "-c:a", "ac3", withAc3]);
    await run(fixtureScript(readFileSync(withAc3).toString("base64")).replace("window.fixtureUrl =", "window.ac3FallbackUrl ="));
    // Chromium has no AAC encoder, so a MOV cannot be encoded directly and is recorded in real time.
    const rendered = await run<Rendered>(renderScript("mov", {}, { url: "window.ac3FallbackUrl", cut, sourceMs, zoomEffects }));
    expect(rendered).toMatchObject({ encoder: "mediarecorder", soundless: true });
    expect(rendered.note).toMatch(/recorded in real time instead\. The recording's sound could not be read, so the video has no sound\.$/);
  });

  test("records the edit in real time with the media recorder", async () => {
    const rendered = await render("webm", { realTime: true });
    expect(rendered).toMatchObject({ mimeType: "video/webm", encoder: "mediarecorder" });
    const probed = probe(saved(rendered, "recorded.webm"));
    expect(streamOf(probed, "video").codec_name).toMatch(/^vp[89]$/);
    expect(streamOf(probed, "audio").codec_name).toBe("opus");
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThan(0.5);
    // The media recorder writes no length; the saved file carries one in its header all the same.
    const info = mediaInfo(join(work, "recorded.webm"));
    expect(info.general.Format).toBe("WebM");
    expect(Math.abs(Number(info.general.Duration) - keptMs / 1000)).toBeLessThan(0.5);
    expect(decodeErrors(join(work, "recorded.webm"))).toBe("");
  });
});

const stallMessage = "Rendering stalled. Keep the Tovrenic window visible while it renders, then try again.";

interface Published {
  revision: number;
  summary: Record<string, any>;
  video: { mimeType: string; encoder: string; durationMs: number };
}

describe("publishing an edit through the program", () => {
  const publishedFiles = () => readdirSync(recording.folder).filter((name) => name.startsWith("published."));

  // WebM first, so that the MP4 publish also shows the earlier file replaced.
  test.each([
    ["webm", "video/webm", "vp9"],
    ["mp4", "video/mp4", "h264"],
  ])("saves the edit, renders %s and stores it with finish_publish", async (format, mimeType, videoCodec) => {
    const before = recording.record();
    const request = { projectId: recording.id, cuts: [cut], zoomEffects, format };
    const published = await run<Published>(`return await window.tovrenicExport.publishRecordingEdit(${JSON.stringify(request)})`);
    expect(published.video).toMatchObject({ mimeType, encoder: "webcodecs", durationMs: keptMs });

    const record = recording.record();
    expect(published.revision).toBe(before.editRevision + 1);
    expect(record).toMatchObject({
      editRevision: published.revision,
      editState: { cuts: [cut] },
      publishStatus: "ready",
      publishError: null,
      publishingRevision: null,
      published: {
        file: `published.${format}`,
        mimeType,
        editRevision: published.revision,
        durationMs: keptMs,
        audioRanges: [
          { startMs: 0, endMs: cut.startMs },
          { startMs: cut.endMs, endMs: sourceMs },
        ],
      },
    });
    expect(published.summary.published).toEqual(record.published);
    expect(publishedFiles()).toEqual([`published.${format}`]);

    const file = join(recording.folder, record.published.file);
    expect(statSync(file).size).toBe(record.published.sizeBytes);
    expectKeptEdit(file, videoCodec);
  });

  test("a recording whose sound cannot be decoded is published without sound and says so", async () => {
    const silent = writeRecordingProject(host.home, { title: "Unreadable sound", seconds: sourceMs / 1000 });
    // The same picture with AC-3 sound, which the page's audio decoder cannot read.
    const screen = join(silent.folder, "screen.mp4");
    const withAc3 = join(work, "ac3.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-i", screen, "-c:v", "copy", "-c:a", "ac3", withAc3]);
    copyFileSync(withAc3, screen);
    const request = { projectId: silent.id, cuts: [cut], zoomEffects, format: "mp4" };
    const published = await run<Published & { video: { note?: string; soundless?: boolean } }>(
      `return await window.tovrenicExport.publishRecordingEdit(${JSON.stringify(request)})`,
    );
    expect(published.video).toMatchObject({ soundless: true, note: "The recording's sound could not be read, so the video has no sound." });
    expect(silent.record()).toMatchObject({ publishStatus: "ready", published: { audioRanges: [] } });
  });

  test("a recording whose sound breaks off part way is published with the sound it holds and says so", async () => {
    const damaged = writeRecordingProject(host.home, { title: "Damaged sound", seconds: sourceMs / 1000 });
    const screen = join(damaged.folder, "screen.mp4");
    const broken = join(work, "damaged-aac.mp4");
    withDamagedSound(screen, broken, 1.5);
    copyFileSync(broken, screen);
    const request = { projectId: damaged.id, cuts: [cut], zoomEffects, format: "mp4" };
    const published = await run<Published & { video: { note?: string; soundless?: boolean } }>(
      `return await window.tovrenicExport.publishRecordingEdit(${JSON.stringify(request)})`,
    );
    expect(published.video).toMatchObject({ note: "Part of the recording's sound could not be read, so the video is silent there." });
    expect(published.video.soundless).toBeUndefined();
    const ranges = damaged.record().published.audioRanges as { startMs: number; endMs: number }[];
    // The first kept range decoded whole; the second only up to the first damaged packet, which
    // starts within one AAC frame (1024 samples at 48 kHz) after 1.5 s.
    expect(ranges[0]).toEqual({ startMs: 0, endMs: cut.startMs });
    expect(ranges).toHaveLength(2);
    expect(ranges[1].startMs).toBe(cut.endMs);
    expect(ranges[1].endMs).toBeGreaterThan(1300);
    expect(ranges[1].endMs).toBeLessThanOrEqual(1500 + 1024 / 48);
    expect(damaged.record().publishStatus).toBe("ready");
  });

  test("an agent's render that reports no progress for a minute ends in fail_publish with the stall message", async () => {
    const before = recording.record();
    // A page of its own, whose clock the test moves.
    const stalling = await host.open("main");
    const now = Date.now();
    await stalling.clock.install({ time: now });
    await stalling.clock.pauseAt(now + 1_000);
    await stalling.evaluate(`${bundle}\nwindow.tovrenicExport = tovrenicExport;`);
    await runIn(stalling, `window.stall = await window.tovrenicExport.startStalledAgentPublish(${JSON.stringify(recording.id)});`);
    const stall = () =>
      runIn<{ notes: string[][]; rendering: boolean; aborted: boolean; outcome?: { finished: boolean; message?: string } }>(
        stalling,
        `const { notes, request, outcome } = window.stall;
         return { notes, rendering: Boolean(request), aborted: Boolean(request?.signal?.aborted), outcome };`,
      );
    await expect.poll(async () => (await stall()).rendering).toBe(true);
    expect((await stall()).notes[0]).toEqual(["Rendering for an AI agent", "Publish walkthrough: keep this window visible until it finishes."]);
    expect(recording.record()).toMatchObject({ publishStatus: "rendering", publishingRevision: before.editRevision });

    await stalling.clock.runFor(59_000);
    expect(await stall()).toMatchObject({ aborted: false, outcome: undefined });
    expect(recording.record()).toMatchObject({ publishStatus: "rendering", publishingRevision: before.editRevision });

    await stalling.clock.runFor(1_000);
    await expect.poll(async () => (await stall()).outcome).toEqual({ finished: false, message: stallMessage });
    expect((await stall()).aborted).toBe(true);
    expect(recording.record()).toMatchObject({
      editRevision: before.editRevision,
      publishStatus: "error",
      publishError: stallMessage,
      publishingRevision: null,
      // The last stored video stays.
      published: before.published,
    });
  });

  test("the editor's Publish button stores the edit it shows", async () => {
    const editor = await host.open("main");
    await editor.locator(`li[data-project-id="${editorRecording.id}"]`).getByRole("button", { name: "Open", exact: true }).click();
    await editor.getByRole("region", { name: "Editor" }).waitFor();
    await expect.poll(() => editorRecording.record().editRevision).toBe(1);
    await editor.getByRole("button", { name: "Cut", exact: true }).click();
    for (const [field, ms] of [["end", cut.endMs], ["start", cut.startMs]] as const) {
      await editor.getByRole("textbox", { name: `Cut 1 ${field}` }).fill(String(ms / 1000));
      await editor.getByRole("textbox", { name: `Cut 1 ${field}` }).press("Enter");
    }
    await editor.getByRole("button", { name: "Publish", exact: true }).click();
    await editor.getByText("Published video is ready", { exact: true }).waitFor({ timeout: 30_000 });
    await editor.getByText("Published", { exact: true }).waitFor();

    const record = editorRecording.record();
    expect(record).toMatchObject({
      editRevision: 2,
      editState: { cuts: [{ startMs: cut.startMs, endMs: cut.endMs }] },
      publishStatus: "ready",
      published: { file: "published.mp4", mimeType: "video/mp4", editRevision: 2, durationMs: keptMs },
    });
    const probed = probe(join(editorRecording.folder, record.published.file));
    // The editor renders at 1080p: the 320 × 240 recording scaled up to 1440 × 1080.
    expect(streamOf(probed, "video")).toMatchObject({ codec_name: "h264", width: 1440, height: 1080, nb_read_frames: "45" });
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
  });
});
