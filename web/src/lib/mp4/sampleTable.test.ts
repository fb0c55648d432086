// The page's type set has no Node modules; the test runs in Node and loads them by name.
const nodeModule = (name: string): Promise<any> => import(/* @vite-ignore */ name);
let execFileSync: (command: string, args: string[], options?: { encoding: "utf8" }) => any;
let join: (...parts: string[]) => string;
let fs: { mkdtempSync(prefix: string): string; readFileSync(file: string): Uint8Array; rmSync(path: string, options: object): void };
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { bytesReader, decodeSpan, MovieFormatError, readMovie, type MediaTrack, type Movie } from "./sampleTable";

// Two seconds at 30 frames per second with a key frame every 15 frames and B-frames, and AAC sound,
// written as an ordinary MP4 and as a fragmented one the way the recorder writes its files.
let work: string;
const files: Record<string, Uint8Array> = {};

function make(name: string, extra: string[], soundOffset?: string) {
  const file = join(work, name);
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
    ...(soundOffset ? ["-itsoffset", soundOffset] : []),
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", "2",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "15", "-keyint_min", "15", "-sc_threshold", "0", "-bf", "2",
    "-c:a", "aac", "-ac", "2",
    ...extra,
    file,
  ]);
  files[name] = new Uint8Array(fs.readFileSync(file));
}

beforeAll(async () => {
  ({ execFileSync } = await nodeModule("node:child_process"));
  ({ join } = await nodeModule("node:path"));
  fs = await nodeModule("node:fs");
  const { tmpdir } = await nodeModule("node:os");
  work = fs.mkdtempSync(join(tmpdir(), "sample-table-"));
  make("plain.mp4", []);
  make("fragmented.mp4", ["-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "500000"]);
  make("faststart.mov", ["-movflags", "+faststart"]);
  // The sound starts half a second in: its track opens with an empty edit.
  make("delayed.mp4", [], "0.5");
  make("delayed.mov", [], "0.5");
  make("mono.mp4", ["-ac", "1"]);
});

afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

const trackOf = (movie: Movie, kind: MediaTrack["kind"]) => movie.tracks.find((track) => track.kind === kind)!;

// What FFmpeg's own reader says of the same file: presentation times in seconds, key frames, sizes.
function probedPackets(name: string, stream: string) {
  const text = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time,dts_time,size,flags,pos", "-of", "json", join(work, name)],
    { encoding: "utf8" },
  );
  return (JSON.parse(text).packets as { pts_time: string; size: string; flags: string; pos: string }[]).map((packet) => ({
    time: Number(packet.pts_time),
    size: Number(packet.size),
    offset: Number(packet.pos),
    key: packet.flags.startsWith("K"),
  }));
}

describe.each(["plain.mp4", "fragmented.mp4", "faststart.mov"])("reading the samples of %s", (name) => {
  test("the video's samples match FFmpeg's packets: place, size, time and key frames", async () => {
    const movie = await readMovie(bytesReader(files[name]));
    const video = trackOf(movie, "video");
    expect(video).toMatchObject({ format: "avc1", width: 160, height: 120 });
    expect(video.codec).toMatch(/^avc1\.[0-9A-F]{6}$/);
    expect(video.samples).toHaveLength(60);
    const packets = probedPackets(name, "v:0");
    expect(
      video.samples.map((sample) => ({
        time: Number((sample.presentationTime / video.timescale).toFixed(6)),
        size: sample.size,
        offset: sample.offset,
        key: sample.key,
      })),
    ).toEqual(packets.map((packet) => ({ ...packet, time: Number(packet.time.toFixed(6)) })));
    expect(video.samples.filter((sample) => sample.key).length).toBe(4);
  });

  test("the sound's samples carry the AAC configuration", async () => {
    const movie = await readMovie(bytesReader(files[name]));
    const audio = trackOf(movie, "audio");
    expect(audio).toMatchObject({ format: "mp4a", codec: "mp4a.40.2", sampleRate: 48000, channelCount: 2 });
    expect(audio.description).toBeDefined();
    const packets = probedPackets(name, "a:0");
    expect(audio.samples.map((sample) => [sample.offset, sample.size])).toEqual(packets.map((packet) => [packet.offset, packet.size]));
  });
});

// What FFmpeg's reader gives as each audio packet's presentation time, in seconds.
const probedAudioTimes = (name: string) => probedPackets(name, "a:0").map((packet) => Number(packet.time.toFixed(4)));

test.each(["delayed.mp4", "delayed.mov"])("a track that an empty edit delays starts as late as FFmpeg places it (%s)", async (name) => {
  const movie = await readMovie(bytesReader(files[name]));
  const audio = trackOf(movie, "audio");
  const times = audio.samples.map((sample) => Number((sample.presentationTime / audio.timescale).toFixed(4)));
  expect(times[0]).toBeGreaterThan(0.4);
  expect(times).toEqual(probedAudioTimes(name));
  // The video, which has no empty edit, still starts at once.
  expect(trackOf(movie, "video").samples.some((sample) => sample.presentationTime === 0)).toBe(true);
});

test("a mono AAC track counts one channel, as its configuration says, whatever its sample entry says", async () => {
  const audio = trackOf(await readMovie(bytesReader(files["mono.mp4"])), "audio");
  expect(audio).toMatchObject({ codec: "mp4a.40.2", channelCount: 1, sampleRate: 48000 });
});

describe("the samples to decode for a range", () => {
  // Frames show at n/30 s; key frames are 0, 15, 30 and 45.
  test.each([
    ["from the start", 0, 0.2, 0, 0],
    ["inside the first group", 0.3, 0.4, 0, 9],
    ["on a key frame", 0.5, 0.6, 15, 15],
    ["one frame before a key frame", 29 / 30, 1.2, 15, 30],
    ["to the end", 1.9, 2, 45, 59],
  ])("%s", async (_, start, end, keyFrame, showingAtStart) => {
    const video = trackOf(await readMovie(bytesReader(files["plain.mp4"])), "video");
    const span = decodeSpan(video, start, end)!;
    const frameOf = (index: number) => Math.round((video.samples[index].presentationTime / video.timescale) * 30);
    expect(video.samples[span.first].key).toBe(true);
    expect(frameOf(span.first)).toBe(keyFrame);
    // Every picture that shows in the range is decoded, and nothing after the range's last one.
    const decoded = video.samples.slice(span.first, span.last + 1).map((_, i) => frameOf(span.first + i));
    const wanted = [];
    for (let frame = Math.floor(start * 30 + 1e-6); frame < Math.min(60, Math.ceil(end * 30 - 1e-6)); frame++) wanted.push(frame);
    expect(decoded).toEqual(expect.arrayContaining([showingAtStart, ...wanted]));
    expect(Math.max(...decoded)).toBeLessThan(Math.ceil(end * 30 - 1e-6) + 3);
  });

  test("a range past the end shows the last picture", async () => {
    const video = trackOf(await readMovie(bytesReader(files["plain.mp4"])), "video");
    const span = decodeSpan(video, 5, 6)!;
    expect(Math.round((video.samples[span.last].presentationTime / video.timescale) * 30)).toBe(59);
  });
});

test.each([
  ["a file that is no movie", new TextEncoder().encode("not a movie at all, just text")],
  ["a movie header cut short", () => files["plain.mp4"].subarray(0, files["plain.mp4"].byteLength - 200)],
])("%s is refused with a sentence", async (_, bytes) => {
  const input = typeof bytes === "function" ? bytes() : bytes;
  await expect(readMovie(bytesReader(input))).rejects.toBeInstanceOf(MovieFormatError);
});
