// The page's type set has no Node modules; the test runs in Node and loads them by name.
const nodeModule = (name: string): Promise<any> => import(/* @vite-ignore */ name);
let execFileSync: (command: string, args: string[], options?: { encoding: "utf8" }) => any;
let join: (...parts: string[]) => string;
let md5: (bytes: Uint8Array) => string;
let fs: { mkdtempSync(prefix: string): string; readFileSync(file: string): Uint8Array; rmSync(path: string, options: object): void };
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { bytesReader } from "../mp4/sampleTable";
import { readWebmMovie } from "./webmSamples";

// Two seconds of 30 frames per second with a key frame every 15, and Opus sound, as FFmpeg writes
// WebM: clusters of known size, and with unknown sizes as live recorders (the page's media
// recorder among them) write them.
let work: string;
const files: Record<string, Uint8Array> = {};

function make(name: string, video: string[], extra: string[] = []) {
  const file = join(work, name);
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", "2", ...video, "-g", "15", "-keyint_min", "15",
    "-c:a", "libopus", "-ac", "2",
    ...extra,
    file,
  ]);
  files[name] = new Uint8Array(fs.readFileSync(file));
}

beforeAll(async () => {
  ({ execFileSync } = await nodeModule("node:child_process"));
  ({ join } = await nodeModule("node:path"));
  fs = await nodeModule("node:fs");
  const crypto = await nodeModule("node:crypto");
  md5 = (bytes) => crypto.createHash("md5").update(bytes).digest("hex");
  const { tmpdir } = await nodeModule("node:os");
  work = fs.mkdtempSync(join(tmpdir(), "webm-samples-"));
  make("vp9.webm", ["-c:v", "libvpx-vp9", "-deadline", "realtime"]);
  make("vp8-live.webm", ["-c:v", "libvpx", "-deadline", "realtime"], ["-live", "1"]);
});

afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

// What FFmpeg's own reader says of the same file: times, sizes, key frames and each packet's bytes.
function probedPackets(name: string, stream: string) {
  const text = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", stream, "-show_data_hash", "md5", "-show_entries", "packet=pts_time,size,flags,data_hash", "-of", "json", join(work, name)],
    { encoding: "utf8" },
  );
  return (JSON.parse(text).packets as { pts_time: string; size: string; flags: string; data_hash: string }[]).map((packet) => ({
    time: Number(packet.pts_time),
    size: Number(packet.size),
    key: packet.flags.startsWith("K"),
    hash: packet.data_hash.replace(/^MD5:/, ""),
  }));
}

describe.each([
  ["vp9.webm", "V_VP9", "vp09.00.10.08"],
  ["vp8-live.webm", "V_VP8", "vp8"],
])("reading the samples of %s", (name, format, codec) => {
  test("the picture's and the sound's samples are FFmpeg's packets: bytes, size, time and key frames", async () => {
    const movie = await readWebmMovie(bytesReader(files[name]));
    const video = movie.tracks.find((track) => track.kind === "video")!;
    const audio = movie.tracks.find((track) => track.kind === "audio")!;
    expect(video).toMatchObject({ format, codec, width: 160, height: 120, timescale: 1000 });
    expect(audio).toMatchObject({ format: "A_OPUS", codec: "opus", sampleRate: 48000, channelCount: 2 });
    expect(new TextDecoder().decode(audio.description!.subarray(0, 8))).toBe("OpusHead");

    const bytesOf = (track: typeof video) => track.samples.map((sample) => md5(files[name].subarray(sample.offset, sample.offset + sample.size)));
    const pictures = probedPackets(name, "v:0");
    expect(video.samples.map((sample) => ({ time: sample.presentationTime / 1000, size: sample.size, key: sample.key }))).toEqual(
      pictures.map(({ time, size, key }) => ({ time, size, key })),
    );
    expect(bytesOf(video)).toEqual(pictures.map((packet) => packet.hash));
    expect(video.samples.filter((sample) => sample.key)).toHaveLength(4);
    expect(Math.abs(video.samples[1].duration - 1000 / 30)).toBeLessThan(1);

    const sound = probedPackets(name, "a:0");
    expect(audio.samples.map((sample) => sample.size)).toEqual(sound.map((packet) => packet.size));
    expect(bytesOf(audio)).toEqual(sound.map((packet) => packet.hash));
  });
});

test("a file that is no WebM is refused with a sentence", async () => {
  await expect(readWebmMovie(bytesReader(new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0, 0, 0])))).rejects.toThrow(/^The WebM file could not be read \(.+\)\.$/);
});
