// The page's type set has no Node modules; the test runs in Node and loads them by name.
const nodeModule = (name: string): Promise<any> => import(/* @vite-ignore */ name);
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { bytesReader } from "../mp4/sampleTable";
import { readWebmMovie } from "./webmSamples";
import { WebmTimeMender } from "./webmTimes";

// Element builders: sizes of one byte up to 126, of two bytes above.
const sizeOf = (length: number) => (length < 127 ? [0x80 | length] : [0x40 | (length >> 8), length & 0xff]);
const element = (id: number[], ...data: number[][]) => [...id, ...sizeOf(data.flat().length), ...data.flat()];
const unknownSize = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];
const text = (value: string) => [...new TextEncoder().encode(value)];
const int16 = (value: number) => [(value >> 8) & 0xff, value & 0xff];

const ebml = element([0x1a, 0x45, 0xdf, 0xa3], element([0x42, 0x82], text("webm")));
const info = element([0x15, 0x49, 0xa9, 0x66], element([0x2a, 0xd7, 0xb1], [0x0f, 0x42, 0x40]));
const trackEntry = (number: number, type: number, codec: string) =>
  element([0xae], element([0xd7], [number]), element([0x83], [type]), element([0x86], text(codec)));
const tracks = element([0x16, 0x54, 0xae, 0x6b], trackEntry(1, 1, "V_VP8"), trackEntry(2, 2, "A_OPUS"));
const head = [...ebml, 0x18, 0x53, 0x80, 0x67, ...unknownSize, ...info, ...tracks];
const clusterId = [0x1f, 0x43, 0xb6, 0x75];
const timecode = (value: number) => element([0xe7], value < 256 ? [value] : int16(value));
// A block's data: the track, the time after the cluster's, flags (a key frame) and a few bytes of frame.
const blockData = (track: number, relative: number) => [0x80 | track, ...int16(relative), 0x80, track, relative & 0xff, 0x5a, 0xa5];
const simpleBlock = (track: number, relative: number) => element([0xa3], blockData(track, relative));
const blockGroup = (track: number, relative: number) => element([0xa0], element([0xa1], blockData(track, relative)), element([0xfb], [0x21]));
const cues = element([0x1c, 0x53, 0xbb, 0x6b], element([0xbb], element([0xb3], [0])));

// Two tracks in clusters of unknown size (one ended by a cluster, one by cues) and of known size,
// with times in the picture track that stand still or fall back, as a starved recorder writes them.
const recording = new Uint8Array([
  ...head,
  ...clusterId, ...unknownSize,
  ...timecode(0),
  ...simpleBlock(1, 0), ...simpleBlock(2, 0), ...simpleBlock(1, 33), ...simpleBlock(1, 33), ...simpleBlock(2, 20),
  ...blockGroup(1, 20), ...simpleBlock(2, 40),
  ...element(clusterId, timecode(100), simpleBlock(1, -70), simpleBlock(2, -40), blockGroup(1, 0), simpleBlock(1, 0)),
  ...clusterId, ...unknownSize,
  ...timecode(200), ...simpleBlock(1, 0), ...simpleBlock(2, -100), ...simpleBlock(2, 0),
  ...cues,
]);
const firstClusterAt = head.length;
const timesOf = async (file: Uint8Array) =>
  Object.fromEntries((await readWebmMovie(bytesReader(file))).tracks.map((track) => [track.id, track.samples.map((sample) => sample.decodeTime)]));

// The mender's answers to the file fed in parts of these lengths, taken in turn over and over.
function pieces(file: Uint8Array, lengths: number[]): Uint8Array[] {
  const mender = new WebmTimeMender();
  const out: Uint8Array[] = [];
  for (let at = 0, turn = 0; at < file.byteLength; turn++) {
    const length = lengths[turn % lengths.length];
    out.push(mender.push(file.slice(at, at + length)));
    at += length;
  }
  out.push(mender.end());
  return out;
}

const joined = (parts: Uint8Array[]) => {
  const all = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength, 0));
  parts.reduce((at, part) => (all.set(part, at), at + part.byteLength), 0);
  return all;
};
const mended = (file: Uint8Array, lengths = [file.byteLength]) => joined(pieces(file, lengths));

describe("mending WebM block times", () => {
  test("raises each block that is not later than its track's last to just after it, and changes no other byte", async () => {
    expect(await timesOf(recording)).toEqual({ 1: [0, 33, 33, 20, 30, 100, 100, 200], 2: [0, 20, 40, 60, 100, 200] });
    const out = mended(recording);
    expect(await timesOf(out)).toEqual({ 1: [0, 33, 34, 35, 36, 100, 101, 200], 2: [0, 20, 40, 60, 100, 200] });
    // Only the relative times of the raised blocks differ: the two bytes before each one's flags.
    const original = await readWebmMovie(bytesReader(recording));
    const timeBytes = new Set(original.tracks.flatMap((track) => track.samples.flatMap((sample) => [sample.offset - 3, sample.offset - 2])));
    const changed = [...out.keys()].filter((at) => out[at] !== recording[at]);
    expect(changed.length).toBe(4);
    expect(changed.every((at) => timeBytes.has(at))).toBe(true);
    expect(out.byteLength).toBe(recording.byteLength);
  });

  test.each([
    ["whole", [recording.byteLength]],
    ["a byte at a time", [1]],
    ["in uneven parts", [3, 1, 7, 2, 13, 5]],
    ["split just past the header", [firstClusterAt + 2, 9, 40]],
  ])("fed %s, it answers the same bytes, the part before the first cluster in one piece", (_name, lengths) => {
    const out = pieces(recording, lengths);
    expect(joined(out)).toEqual(mended(recording));
    const first = out.findIndex((piece) => piece.byteLength > 0);
    expect(out[first].byteLength).toBeGreaterThanOrEqual(firstClusterAt + clusterId.length + unknownSize.length);
    expect([...out[first].subarray(firstClusterAt, firstClusterAt + 4)]).toEqual(clusterId);
  });

  test("holds back only the header and a block's first bytes, passing the rest on as it comes", () => {
    const mender = new WebmTimeMender();
    expect(mender.push(recording.slice(0, firstClusterAt)).byteLength).toBe(0);
    // The cluster's header, its time and the first block up to its track number.
    const upTo = firstClusterAt + 12 + 3 + 3;
    expect(mender.push(recording.slice(firstClusterAt, upTo)).byteLength).toBe(firstClusterAt + 12 + 3);
    expect(mender.push(recording.slice(upTo, upTo + 6)).byteLength).toBe(6 + 3);
    expect(mender.push(recording.slice(upTo + 6)).byteLength).toBe(recording.byteLength - upTo - 6);
    expect(mender.end().byteLength).toBe(0);
  });

  test("leaves a block whose raised time would not fit its two bytes as it is", async () => {
    const file = new Uint8Array([
      ...head,
      ...element(clusterId, timecode(0), simpleBlock(1, 32766), simpleBlock(1, 32766), simpleBlock(1, 32766)),
      ...element(clusterId, timecode(40000), simpleBlock(1, -7000)),
    ]);
    const out = mended(file, [5]);
    expect(out.byteLength).toBe(file.byteLength);
    expect((await timesOf(out))[1]).toEqual([32766, 32767, 32766, 33000]);
  });

  test.each([
    ["bytes that are no WebM", new Uint8Array([0, 0, 0, 24, ...text("ftypisom"), 0, 0, 2, 0, ...text("isomiso2avc1mp41")])],
    ["a file cut off before its first cluster", recording.slice(0, firstClusterAt - 5)],
    ["a file cut off in a cluster's header", recording.slice(0, firstClusterAt + 7)],
    ["an element of unknown size other than a segment or cluster", new Uint8Array([...head, 0x12, 0x54, 0xc3, 0x67, ...unknownSize, ...simpleBlock(1, 0)])],
  ])("passes %s through whole", (_name, file) => {
    for (const lengths of [[file.byteLength], [1], [4, 9]]) expect(mended(file, lengths)).toEqual(file);
  });

  test("a file cut off anywhere keeps its length, the blocks before the cut mended", () => {
    const whole = mended(recording);
    for (let length = 0; length <= recording.byteLength; length++) {
      const out = mended(recording.slice(0, length), [length, 1]);
      expect(out.byteLength).toBe(length);
      // A block cut off before the end of its time is the one byte range that may stay as it was.
      const differ = [...out.keys()].filter((at) => out[at] !== whole[at]);
      expect(differ.every((at) => at >= length - 2 && out[at] === recording[at])).toBe(true);
    }
  });
});

describe("mending a recorded WebM file", () => {
  let work: string;
  let run: (file: string) => string;
  let fs: { mkdtempSync(prefix: string): string; readFileSync(file: string): Uint8Array; writeFileSync(file: string, bytes: Uint8Array): void; rmSync(path: string, options: object): void };
  let join: (...parts: string[]) => string;

  beforeAll(async () => {
    const { execFileSync, spawnSync } = await nodeModule("node:child_process");
    ({ join } = await nodeModule("node:path"));
    fs = await nodeModule("node:fs");
    const { tmpdir } = await nodeModule("node:os");
    work = fs.mkdtempSync(join(tmpdir(), "webm-times-"));
    execFileSync("ffmpeg", [
      "-v", "error",
      "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
      "-t", "1", "-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", "-live", "1",
      join(work, "live.webm"),
    ]);
    // What FFmpeg says decoding the file through. The pictures keep the file's own time base: at
    // FFmpeg's guess of the frame rate two pictures a millisecond apart would share one time too.
    run = (file) => {
      const result = spawnSync("ffmpeg", ["-v", "error", "-i", file, "-enc_time_base", "-1", "-f", "null", "-"], { encoding: "utf8" });
      return `${result.stderr}${result.status === 0 ? "" : `exit ${result.status}`}`.trim();
    };
  });

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  test("two pictures stamped with the same time no longer trouble FFmpeg once mended", async () => {
    const file = new Uint8Array(fs.readFileSync(join(work, "live.webm")));
    const video = (await readWebmMovie(bytesReader(file))).tracks.find((track) => track.kind === "video")!.samples;
    // The tenth picture takes the ninth's relative time, in the same cluster.
    const [ninth, tenth] = [video[8], video[9]];
    expect(tenth.decodeTime - ninth.decodeTime).toBeGreaterThan(1);
    const stamped = file.slice();
    stamped.set(file.subarray(ninth.offset - 3, ninth.offset - 1), tenth.offset - 3);
    const stampedVideo = (await readWebmMovie(bytesReader(stamped))).tracks.find((track) => track.kind === "video")!.samples;
    expect(stampedVideo[9].decodeTime).toBe(ninth.decodeTime);
    fs.writeFileSync(join(work, "stamped.webm"), stamped);
    expect(run(join(work, "stamped.webm"))).toMatch(/non monoton/);

    const out = mended(stamped, [4096, 777, 65536]);
    fs.writeFileSync(join(work, "mended.webm"), out);
    expect(run(join(work, "mended.webm"))).toBe("");
    const times = (await readWebmMovie(bytesReader(out))).tracks.map((track) => track.samples.map((sample) => sample.decodeTime));
    for (const track of times) expect(track.every((time, index) => index === 0 || time > track[index - 1])).toBe(true);
    const changed = [...out.keys()].filter((at) => out[at] !== stamped[at]);
    expect(changed.length).toBeGreaterThan(0);
    expect(changed.every((at) => at === tenth.offset - 3 || at === tenth.offset - 2)).toBe(true);
  });
});
