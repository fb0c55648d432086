// Sources of every kind a user brings, rendered in the desktop host's WebKitGTK web view: mono,
// stereo and 5.1 sound at 44.1 and 48 kHz in AAC, Opus, Vorbis and AC-3 or none; H.264, VP8 and
// VP9 pictures of odd sizes, at a varying frame rate, turned, or with their sound delayed by an
// edit list. Each result must read cleanly in FFmpeg, ffprobe and MediaInfo, last as long as the
// edit within a frame, and carry the source's sound as stereo where it had any. (Not named
// desktop*: renders do not depend on a compositing manager, so the file runs once, without one.)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { decodeErrors, keptMs, mediaInfo, oneFrameSeconds, renderScript, sourceMs, type Rendered } from "./support/media";
import { bundleForPage } from "./support/pageBundle";
import { writeRecordingProject } from "./support/recordingProject";

// The web processes of the program that runs in `home`, by the home they inherited.
function webProcessesOf(home: string): number[] {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        const command = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
        return command.startsWith("WebKitWebProces") && readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`);
      } catch {
        return false;
      }
    })
    .map(Number);
}

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

interface Source {
  name: string;
  file: string;
  video: string[];
  // The sound's input and encoding, or nothing for a soundless source.
  sound?: string[];
  // The sound is mono, and so fed whole to both channels.
  mono?: boolean;
  // Seconds into the source at which its sound starts (an empty edit delays it).
  soundDelay?: number;
  extra?: string[];
  // The first track's header turns its pictures a quarter clockwise for showing, as a phone held
  // upright writes it.
  turned?: boolean;
  // The picture the result shows, when it is not the source's 320 × 240.
  shows?: [number, number];
  // Where it was written.
  path?: string;
}

const picture = (size = "320x240") => ["-f", "lavfi", "-i", `testsrc2=size=${size}:rate=30`];
const tone = (rate: number, channels: string) => ["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=${rate},aformat=channel_layouts=${channels}`];
const h264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30"];
const vp8 = ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "500k"];
const vp9 = ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "500k", "-row-mt", "1"];

const sources: Source[] = [
  { name: "mono AAC at 44.1 kHz", file: "mono.mp4", video: [...picture(), ...h264], sound: [...tone(44_100, "mono"), "-c:a", "aac"], mono: true },
  { name: "5.1 AAC with its tone in the centre", file: "surround.mp4", video: [...picture(), ...h264], sound: [...tone(48_000, "mono"), "-c:a", "aac", "-ac", "6"] },
  { name: "5.1 AC-3", file: "ac3.mp4", video: [...picture(), ...h264], sound: [...tone(48_000, "5.1"), "-c:a", "ac3"] },
  { name: "stereo Opus in an MP4", file: "opus.mp4", video: [...picture(), ...h264], sound: [...tone(48_000, "stereo"), "-c:a", "libopus"] },
  { name: "VP9 with mono Opus", file: "vp9.webm", video: [...picture(), ...vp9], sound: [...tone(48_000, "mono"), "-c:a", "libopus"], mono: true },
  { name: "VP8 with stereo Vorbis at 44.1 kHz", file: "vp8.webm", video: [...picture(), ...vp8], sound: [...tone(44_100, "stereo"), "-c:a", "libvorbis"] },
  { name: "no sound", file: "silent.mp4", video: [...picture(), ...h264] },
  {
    name: "sound delayed half a second by an empty edit",
    file: "delayed.mp4",
    video: [...picture(), ...h264],
    sound: ["-itsoffset", "0.5", ...tone(48_000, "stereo"), "-c:a", "aac"],
    soundDelay: 0.5,
  },
  { name: "1366 × 768", file: "wide.mp4", video: [...picture("1366x768"), ...h264], sound: [...tone(48_000, "stereo"), "-c:a", "aac"], shows: [1366, 768] },
  { name: "an odd number of rows (322 × 239)", file: "odd.mp4", video: [...picture("322x239"), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"], sound: [...tone(48_000, "stereo"), "-c:a", "aac"], shows: [322, 238] },
  { name: "a picture turned a quarter by its track header", file: "turned.mp4", video: [...picture(), ...h264], sound: [...tone(48_000, "stereo"), "-c:a", "aac"], turned: true, shows: [240, 320] },
  {
    name: "a varying frame rate",
    file: "vfr.mp4",
    video: [...picture(), "-vf", "select='lt(n\\,20)+not(mod(n\\,3))'", "-fps_mode", "vfr", ...h264],
    sound: [...tone(48_000, "stereo"), "-c:a", "aac"],
  },
];

// Makes the source: `sourceMs` long, its sound as the case says.
function makeSource(folder: string, source: Source): string {
  const file = join(folder, source.file);
  const inputs = [...source.video.filter((_, i, all) => isInput(all, i)), ...(source.sound ?? []).filter((_, i, all) => isInput(all, i))];
  const codecs = [...source.video.filter((_, i, all) => !isInput(all, i)), ...(source.sound ?? []).filter((_, i, all) => !isInput(all, i))];
  execFileSync("ffmpeg", ["-v", "error", "-y", ...inputs, "-t", String(sourceMs / 1000), ...codecs, ...(source.extra ?? []), file]);
  if (source.turned) turnFirstTrack(file);
  return file;
}

// Writes a quarter turn clockwise into the first track header's matrix (this FFmpeg no longer
// writes one itself): first row 0 1, second row -1 0, moved right by the picture's height.
function turnFirstTrack(file: string): void {
  const bytes = readFileSync(file);
  const at = bytes.indexOf("tkhd");
  const version = bytes[at + 4];
  const matrix = at + 8 + (version === 1 ? 16 : 8) + 4 + 4 + (version === 1 ? 8 : 4) + 8 + 8;
  [0, 0x10000, 0, -0x10000, 0, 0, 240 * 0x10000, 0, 0x40000000].forEach((value, i) => bytes.writeInt32BE(value, matrix + 4 * i));
  writeFileSync(file, bytes);
}

// Whether argument i belongs to an input (its "-f", "-i", "-itsoffset" and their values).
function isInput(args: string[], i: number): boolean {
  const inputOptions = ["-f", "-i", "-itsoffset"];
  return inputOptions.includes(args[i]) || inputOptions.includes(args[i - 1]);
}

// A small grey picture of the frame at `seconds`, turned as FFmpeg shows it.
function smallPicture(file: string, seconds: number): Buffer {
  return execFileSync("ffmpeg", ["-v", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1", "-vf", "scale=24:32,format=gray", "-f", "rawvideo", "-"]);
}

interface Probed {
  streams: { codec_type: string; channels?: number; channel_layout?: string; width?: number; height?: number; nb_read_frames?: string }[];
  format: { duration: string };
}

const probeOf = (file: string): Probed =>
  JSON.parse(execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file], { encoding: "utf8" }));

// Each file's sound as FFmpeg decodes it, read once.
const decodedSound = new Map<string, Float32Array>();

// The sound's level in dB over [fromS, toS), both channels together, mixed to stereo by FFmpeg
// (a mono source fed to both channels whole, as the export feeds it).
function levelDb(file: string, fromS: number, toS: number, mono = false): number {
  const key = `${file} ${mono}`;
  let samples = decodedSound.get(key);
  if (!samples) {
    const mix = mono ? ["-af", "pan=stereo|c0=c0|c1=c0"] : ["-ac", "2"];
    const raw = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-map", "0:a", "-ar", "48000", ...mix, "-f", "f32le", "-"], { maxBuffer: 1 << 26 });
    samples = new Float32Array(raw.buffer, raw.byteOffset, Math.floor(raw.byteLength / 4));
    decodedSound.set(key, samples);
  }
  const from = Math.round(fromS * 48_000) * 2;
  const to = Math.min(samples.length, Math.round(toS * 48_000) * 2);
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] * samples[i];
  return 10 * Math.log10(sum / Math.max(1, to - from) + 1e-12);
}

describe.skipIf(!hasDisplay)("rendering sources of every kind in WebKitGTK", () => {
  let desktop: RunningDesktop;
  let work: string;
  const urls = new Map<string, string>();

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "tovrenic-sources-"));
    const bundle = await bundleForPage(fileURLToPath(new URL("./support/exportEntry.ts", import.meta.url)), "tovrenicExport");
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    await desktop.evaluate("main", `${bundle}\nwindow.tovrenicExport = tovrenicExport; return true;`);
    const folder = join(desktop.home, "Videos", "Tovrenic");
    for (const source of sources) {
      const file = makeSource(folder, source);
      source.path = file;
      urls.set(source.name, String(await desktop.evaluate("main", `return window.__TOVRENIC__.convertFileSrc(${JSON.stringify(file)})`)));
    }
  }, 120_000);

  afterAll(async () => {
    await desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const cut = { id: "cut-1", startMs: 500, endMs: 1000 };
  const render = (source: Source, format: string) =>
    desktop.evaluate<Rendered>(
      "main",
      renderScript(format, {}, { url: JSON.stringify(urls.get(source.name)), cut, sourceMs, zoomEffects: [] }),
      120,
    );

  test.each(sources.flatMap((source) => (source.file.endsWith(".webm") ? ["mp4", "webm"] : ["mp4"]).map((format) => [source.name, format, source] as const)))(
    "%s, rendered as %s",
    async (_, format, source) => {
      const rendered = await render(source, format);
      expect(rendered).toMatchObject({ encoder: "webcodecs", durationMs: keptMs });
      const file = join(work, `${source.file}.${format}`);
      writeFileSync(file, Buffer.from(rendered.base64, "base64"));
      expect(decodeErrors(file)).toBe("");

      const probed = probeOf(file);
      expect(Math.abs(Number(probed.format.duration) - keptMs / 1000)).toBeLessThanOrEqual(oneFrameSeconds + 0.001);
      const video = probed.streams.find((stream) => stream.codec_type === "video")!;
      expect([video.width, video.height]).toEqual(source.shows ?? [320, 240]);
      expect(Number(video.nb_read_frames)).toBe(Math.round((keptMs / 1000) * 30));
      if (source.turned) {
        // Turned as FFmpeg turns the source: the same picture, within the encoders' noise.
        const made = smallPicture(file, 0.2);
        const wanted = smallPicture(source.path!, 0.2);
        const difference = made.reduce((sum, value, i) => sum + Math.abs(value - wanted[i]), 0) / made.length;
        expect(difference).toBeLessThan(12);
      }
      const audio = probed.streams.find((stream) => stream.codec_type === "audio")!;
      expect(audio).toMatchObject({ channels: 2, channel_layout: "stereo" });

      const info = mediaInfo(file);
      expect(info.general.Format).toBe(format === "webm" ? "WebM" : "MPEG-4");
      expect(info.audio).toMatchObject({ Channels: "2", SamplingRate: "48000" });

      if (!source.sound) {
        expect(rendered.soundless).toBe(true);
        return;
      }
      expect(rendered.soundless).toBeFalsy();
      // The kept second after the cut, as loud as FFmpeg's own mix of the source to stereo.
      const heard = levelDb(file, 0.6, keptMs / 1000 - 0.1);
      expect(Math.abs(heard - levelDb(source.path!, 1.1, sourceMs / 1000 - 0.1, source.mono)), `${heard} dB`).toBeLessThan(3);
      if (source.soundDelay) {
        // The edit keeps the source's first half second, where there is no sound yet.
        expect(levelDb(file, 0.05, source.soundDelay - 0.1)).toBeLessThan(-60);
      } else {
        expect(Math.abs(levelDb(file, 0.1, 0.4) - heard)).toBeLessThan(3);
      }
    },
    150_000,
  );

  // Decoded a few seconds at a time: the sound must run on across each window's edge.
  test.each([
    ["AC-3", "long-ac3.mp4", [...h264, "-c:a", "ac3"]],
    ["Vorbis", "long-vorbis.webm", [...vp9, "-c:a", "libvorbis"]],
  ])("a longer %s recording's sound runs on without a gap across the stretches it is decoded in", async (_, name, codecs) => {
    const file = join(desktop.home, "Videos", "Tovrenic", name);
    execFileSync("ffmpeg", ["-v", "error", "-y", ...picture(), ...tone(48_000, "stereo"), "-t", "12", ...codecs, file]);
    const url = JSON.stringify(String(await desktop.evaluate("main", `return window.__TOVRENIC__.convertFileSrc(${JSON.stringify(file)})`)));
    const rendered = await desktop.evaluate<Rendered>("main", renderScript("mp4", {}, { url, cut: { id: "cut-1", startMs: 2000, endMs: 3000 }, sourceMs: 12_000, zoomEffects: [] }), 120);
    const made = join(work, `${name}.mp4`);
    writeFileSync(made, Buffer.from(rendered.base64, "base64"));
    expect(decodeErrors(made)).toBe("");
    const whole = levelDb(file, 0.5, 11.5);
    // Every tenth of a second as loud as the source, but the one at the cut, where the encoders' overlap dips.
    for (let at = 0.1; at < 10.8; at += 0.1) {
      if (Math.abs(at - 2) < 0.15) continue;
      expect(Math.abs(levelDb(made, at, at + 0.1) - whole), `at ${at.toFixed(1)} s`).toBeLessThan(1.5);
    }
  });

  test("a GIF lasts as long as its recording, frame by frame at the chosen rate", async () => {
    const file = join(desktop.home, "Videos", "Tovrenic", "for-gif.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", ...picture(), "-t", "3.69", ...h264, file]);
    const url = String(await desktop.evaluate("main", `return window.__TOVRENIC__.convertFileSrc(${JSON.stringify(file)})`));
    const made = await desktop.evaluate<{ base64: string; progress: number[] }>(
      "main",
      `const progress = [];
      const bytes = await window.tovrenicExport.pageGifMaker(${JSON.stringify(url)}, { fps: 15, maxWidth: 320, loops: 0, quality: 1 }, (value) => progress.push(value), new AbortController().signal);
      let binary = "";
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { base64: btoa(binary), progress };`,
      120,
    );
    const gif = join(work, "recording.gif");
    writeFileSync(gif, Buffer.from(made.base64, "base64"));
    expect(decodeErrors(gif)).toBe("");
    const probed = probeOf(gif);
    expect(Math.abs(Number(probed.format.duration) - 3.69)).toBeLessThanOrEqual(0.011);
    expect(Number(probed.streams[0].nb_read_frames)).toBe(Math.ceil(3.69 * 15));
    expect(made.progress.at(-1)).toBe(1);
    expect(made.progress).toEqual([...made.progress].sort((a, b) => a - b));
  });

  // A screen that mostly stands still, with a corner that changes, as recordings of work are.
  test("the measured size estimate is within a quarter of the file the export makes", async () => {
    const file = join(desktop.home, "Videos", "Tovrenic", "screen-like.mp4");
    execFileSync("ffmpeg", [
      "-v", "error", "-y",
      "-f", "lavfi", "-i", "color=c=0x2050a0:s=1280x720:r=30",
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
      "-filter_complex", "[0][1]overlay=x=40:y=40[v]", "-map", "[v]", "-map", "2",
      "-t", "12", ...h264, "-c:a", "aac", file,
    ]);
    const url = String(await desktop.evaluate("main", `return window.__TOVRENIC__.convertFileSrc(${JSON.stringify(file)})`));
    const request = `{
      sources: { screenUrl: ${JSON.stringify(url)} },
      editState: window.tovrenicExport.normalizeEditState({ cuts: [] }, 12000, false),
      durationMs: 12000, zoomEffects: [], format: "mp4", quality: "high", resolution: "native",
    }`;
    const estimated = await desktop.evaluate<number>("main", `return await window.tovrenicExport.measuredExportBytes(${request})`, 120);
    const rendered = await desktop.evaluate<{ sizeBytes: number }>(
      "main",
      `const video = await window.tovrenicExport.renderEditedVideo(${request}); return { sizeBytes: video.sizeBytes };`,
      120,
    );
    expect(estimated / rendered.sizeBytes, `${estimated} bytes estimated, ${rendered.sizeBytes} made`).toBeGreaterThan(0.75);
    expect(estimated / rendered.sizeBytes, `${estimated} bytes estimated, ${rendered.sizeBytes} made`).toBeLessThan(1.25);
  }, 150_000);

  // Last, as it takes the page down: the web processes killed while a publish renders.
  test("a web process killed during a render ends the publish with a sentence, and the page comes back", async () => {
    const project = writeRecordingProject(desktop.home, { title: "Killed render", seconds: 20 });
    await desktop.evaluate(
      "main",
      `void window.tovrenicExport.publishRecordingEdit(${JSON.stringify({ projectId: project.id, cuts: [], zoomEffects: [], format: "mp4" })}); return true;`,
    );
    await expect.poll(() => project.record().publishStatus, { timeout: 30_000 }).toBe("rendering");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const killed = webProcessesOf(desktop.home);
    expect(killed.length).toBeGreaterThan(0);
    for (const pid of killed) process.kill(pid, "SIGKILL");
    await expect.poll(() => project.record().publishStatus, { timeout: 30_000 }).toBe("error");
    expect(JSON.stringify(project.record())).toContain("the window's page stopped while it rendered it");
    await desktop.waitFor("main", bridgeReady);
    await desktop.waitFor("main", `return document.body.innerText.includes("the window's page stopped while it rendered it")`);
    expect(readdirSync(project.folder).filter((name) => name.endsWith(".part") || name.includes(".tmp-write"))).toEqual([]);
  }, 90_000);
});
