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

// A WebM file written by hand whose Opus blocks are laced three ways, as some muxers write them:
// Xiph lacing, EBML lacing and fixed-size lacing.
describe("laced blocks", () => {
  const element = (id: number[], ...content: Uint8Array[]) => {
    const size = content.reduce((sum, part) => sum + part.byteLength, 0);
    const length = new Uint8Array([0x01, 0, 0, 0, (size / 2 ** 24) & 0xff, (size >> 16) & 0xff, (size >> 8) & 0xff, size & 0xff]);
    return concat(new Uint8Array(id), length, ...content);
  };
  const concat = (...parts: Uint8Array[]) => {
    const all = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength, 0));
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.byteLength;
    }
    return all;
  };
  const bytes = (...values: number[]) => new Uint8Array(values);
  const frame = (size: number, seed: number) => Uint8Array.from({ length: size }, (_, i) => (i === 0 ? 0xf8 : (seed * 31 + i) & 0xff));
  const opusHead = bytes(0x4f, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 1, 2, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0);
  const xiph = [frame(3, 1), frame(300, 2), frame(5, 3)];
  const ebml = [frame(3, 4), frame(260, 5), frame(4, 6), frame(7, 7)];
  const fixed = [frame(6, 8), frame(6, 9)];
  const block = (timeMs: number, lacing: number, header: Uint8Array, frames: Uint8Array[]) =>
    element([0xa3], bytes(0x81, timeMs >> 8, timeMs & 0xff, 0x80 | lacing, frames.length - 1), header, ...frames);
  const laced = concat(
    element([0x1a, 0x45, 0xdf, 0xa3], element([0x42, 0x82], new TextEncoder().encode("webm"))),
    element(
      [0x18, 0x53, 0x80, 0x67],
      element([0x15, 0x49, 0xa9, 0x66], element([0x2a, 0xd7, 0xb1], bytes(0x0f, 0x42, 0x40))),
      element(
        [0x16, 0x54, 0xae, 0x6b],
        element(
          [0xae],
          element([0xd7], bytes(1)),
          element([0x83], bytes(2)),
          element([0x86], new TextEncoder().encode("A_OPUS")),
          element([0x63, 0xa2], opusHead),
          element([0xe1], element([0xb5], bytes(0x47, 0x3b, 0x80, 0x00)), element([0x9f], bytes(2))),
        ),
      ),
      element(
        [0x1f, 0x43, 0xb6, 0x75],
        element([0xe7], bytes(0)),
        // Xiph: 3, then 255 + 45 for 300; the last size is what is left.
        block(0, 0x02, bytes(3, 255, 45), xiph),
        // EBML: 3 as a one-byte number, then +257 and -256 as two-byte differences (bias 8191).
        block(90, 0x06, bytes(0x83, 0x40 | ((8191 + 257) >> 8), (8191 + 257) & 0xff, 0x40 | ((8191 - 256) >> 8), (8191 - 256) & 0xff), ebml),
        block(200, 0x04, bytes(), fixed),
      ),
    ),
  );

  test("each frame of a laced block is a sample of its own, where FFmpeg finds it, the block's time spread over its frames", async () => {
    const movie = await readWebmMovie(bytesReader(laced));
    const audio = movie.tracks[0];
    const frames = [...xiph, ...ebml, ...fixed];
    expect(audio.samples.map((sample) => sample.size)).toEqual(frames.map((data) => data.byteLength));
    audio.samples.forEach((sample, i) => expect(Array.from(laced.subarray(sample.offset, sample.offset + sample.size))).toEqual(Array.from(frames[i])));
    expect(audio.samples.slice(0, 4).map((sample) => Math.round(sample.presentationTime))).toEqual([0, 30, 60, 90]);
    const file = join(work, "laced.webm");
    const { writeFileSync } = await nodeModule("node:fs");
    writeFileSync(file, laced);
    const probed = execFileSync("ffprobe", ["-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", file], { encoding: "utf8" });
    expect(probed.trim().split("\n").map(Number)).toEqual(frames.map((data) => data.byteLength));
  });
});
