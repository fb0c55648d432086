// Rendering an edit in the desktop host's WebKitGTK web view, whose engine encodes AAC: MP4 and
// MOV come out with H.264 and AAC, the sound's encoder priming skipped by an edit list.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import {
  decodeErrors,
  keptMs,
  makeBusyRecording,
  makeRecording,
  makeSegmentedRecording,
  meanVolumeDb,
  mediaInfo,
  oneFrameSeconds,
  probe,
  renderScript,
  segmentedExpected,
  segmentedFrames,
  segmentedRenderScript,
  sourceMs,
  streamOf,
  videoBitRate,
  type Rendered,
} from "./support/media";
import { bundleForPage } from "./support/pageBundle";
import { writeRecordingProject } from "./support/recordingProject";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
// How long the program waits for a render's script: the test's own time limit bounds it.
const renderSeconds = 230;

describe.skipIf(!hasDisplay)("rendering an edit in WebKitGTK", () => {
  let desktop: RunningDesktop;
  let work: string;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "tovrenic-export-"));
    const bundle = await bundleForPage(fileURLToPath(new URL("./support/exportEntry.ts", import.meta.url)), "tovrenicExport");
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    // The recording is read the way the editor reads one: from the library, through the address
    // the page is given for a local file.
    const fixture = join(desktop.home, "Videos", "Tovrenic", "export-source.mp4");
    makeRecording(fixture, sourceMs / 1000);
    await desktop.evaluate("main", `${bundle}\nwindow.tovrenicExport = tovrenicExport; return true;`);
    await desktop.evaluate("main", `window.fixtureUrl = window.__TOVRENIC__.convertFileSrc(${JSON.stringify(fixture)}); return true;`);
    const segmented = join(desktop.home, "Videos", "Tovrenic", "segmented.mp4");
    makeSegmentedRecording(segmented);
    await desktop.evaluate("main", `window.segmentedUrl = window.__TOVRENIC__.convertFileSrc(${JSON.stringify(segmented)}); return true;`);
    const busy = join(desktop.home, "Videos", "Tovrenic", "busy.mp4");
    makeBusyRecording(busy, 3);
    await desktop.evaluate("main", `window.busyUrl = window.__TOVRENIC__.convertFileSrc(${JSON.stringify(busy)}); return true;`);
  }, 120_000);

  afterAll(async () => {
    await desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  // Renders take minutes on a slow machine: the program waits for them as long as the test does.
  const render = (format: string) => desktop.evaluate<Rendered>("main", renderScript(format), renderSeconds);

  test("offers all three formats", async () => {
    expect(await desktop.evaluate("main", `return await window.tovrenicExport.exportFormatChoices("1080p", "high")`)).toEqual(["mp4", "mov", "webm"]);
  });

  test.each([
    ["mp4", "video/mp4", "isom"],
    ["mov", "video/quicktime", "qt  "],
  ])("renders %s with H.264 and AAC whose priming is skipped", async (format, mimeType, brand) => {
    const rendered = await render(format);
    expect(rendered).toMatchObject({ mimeType, encoder: "webcodecs", durationMs: keptMs });
    expect(rendered.codecs[1]).toBe("mp4a.40.2");
    const file = join(work, `edit.${format}`);
    writeFileSync(file, Buffer.from(rendered.base64, "base64"));
    const probed = probe(file);
    expect(probed.format.tags?.major_brand).toBe(brand);
    expect(streamOf(probed, "video").codec_name).toBe("h264");
    expect(Number(streamOf(probed, "video").nb_read_frames)).toBe(45);
    const audio = streamOf(probed, "audio");
    expect(audio.codec_name).toBe("aac");
    expect(Math.abs(Number(audio.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
    expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
    expect(meanVolumeDb(file)).toBeGreaterThan(-40);
    expect(decodeErrors(file)).toBe("");
    const info = mediaInfo(file);
    expect(info.general).toMatchObject({ Format: "MPEG-4", CodecID: brand, IsStreamable: "Yes" });
    expect(info.video).toMatchObject({ Format: "AVC", FrameCount: "45" });
    expect(info.audio).toMatchObject({ Format: "AAC" });
    expect(Math.abs(Number(info.general.Duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds);
  });

  test("a publish goes to the program in parts while it is written, and the stored file is the one those parts make", async () => {
    // Ten seconds of noisy 1080p, so the render spans several parts.
    const long = writeRecordingProject(desktop.home, { title: "Long publish", seconds: 10 });
    execFileSync("ffmpeg", [
      "-v", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
      "-t", "10", "-vf", "noise=alls=40:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30",
      "-c:a", "aac", "-ac", "2", join(long.folder, "screen.mp4"),
    ]);
    const request = { projectId: long.id, cuts: [{ id: "cut-1", startMs: 4000, endMs: 5000 }], zoomEffects: [], format: "mp4" };
    const sent = await desktop.evaluate<{ parts: { offset: number; length: number }[]; sha256: string; sizeBytes: number }>(
      "main",
      `return await window.tovrenicExport.publishRecordingEditInParts(${JSON.stringify(request)})`,
      renderSeconds,
    );
    // The media went over part by part from the front, the patched movie header last.
    expect(sent.parts.length).toBeGreaterThanOrEqual(4);
    const media = sent.parts.filter((part) => part.offset > 0 && part.offset % (4 << 20) === 0).map((part) => part.offset);
    expect(media.length).toBeGreaterThanOrEqual(2);
    expect(media).toEqual([...media].sort((a, b) => a - b));
    expect(sent.parts.at(-1)!.offset).toBe(0);

    const record = long.record();
    expect(record).toMatchObject({ publishStatus: "ready", published: { file: "published.mp4", sizeBytes: sent.sizeBytes, durationMs: 9000 } });
    const stored = join(long.folder, "published.mp4");
    expect(createHash("sha256").update(readFileSync(stored)).digest("hex")).toBe(sent.sha256);
    expect(readdirSync(long.folder).filter((name) => name.endsWith(".part") || name.includes(".tmp-write"))).toEqual([]);
    expect(Number(streamOf(probe(stored), "video").nb_read_frames)).toBe(270);
    expect(decodeErrors(stored)).toBe("");
  }, 240_000);

  test("a recording with one key frame in 300 is decoded range by range, frame-exact at the cut, with each part's sound", async () => {
    const rendered = await desktop.evaluate<Rendered>("main", segmentedRenderScript("window.segmentedUrl"), renderSeconds);
    expect(rendered).toMatchObject({ encoder: "webcodecs", pictures: "decoder", durationMs: 4000 });
    const file = join(work, "segmented.mp4");
    writeFileSync(file, Buffer.from(rendered.base64, "base64"));
    expect(Number(streamOf(probe(file), "video").nb_read_frames)).toBe(120);
    expect(segmentedFrames(file)).toEqual(segmentedExpected);
  });

  // "high" asks 1280 × 720 × 30 × 0.2, raised to its lowest rate of 6 Mbit/s; a picture this busy
  // takes all of it, so the file shows whether the encoder was configured to spend it.
  test("a busy picture's video comes out within a tenth of the bit rate asked", async () => {
    const rendered = await desktop.evaluate<Rendered>("main", renderScript("mp4", {}, { url: "window.busyUrl", cut: { id: "cut-1", startMs: 2000, endMs: 3000 }, sourceMs: 3000, zoomEffects: [] }), renderSeconds);
    expect(rendered).toMatchObject({ encoder: "webcodecs", durationMs: 2000 });
    const file = join(work, "busy.mp4");
    writeFileSync(file, Buffer.from(rendered.base64, "base64"));
    expect(Number(streamOf(probe(file), "video").nb_read_frames)).toBe(60);
    const bitRate = videoBitRate(file);
    expect(bitRate, `${bitRate} bit/s`).toBeGreaterThanOrEqual(6_000_000 * 0.9);
    expect(bitRate, `${bitRate} bit/s`).toBeLessThanOrEqual(6_000_000 * 1.1);
  });
});
