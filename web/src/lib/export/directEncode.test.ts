// The page's type set has no Node modules; the test runs in Node and loads them by name.
const nodeModule = (name: string): Promise<any> => import(/* @vite-ignore */ name);
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { startMuxing } from "./directEncode";
import { outputFormats, type FormatId } from "./formats";

// Stand-ins for the engine's encoded chunks, which the muxer only reads.
class FakeChunk {
  readonly byteLength: number;
  readonly type: "key" | "delta";
  readonly timestamp: number;
  readonly duration: number;
  private readonly data: Uint8Array;
  constructor(init: { type: "key" | "delta"; timestamp: number; duration?: number; data: Uint8Array }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    this.duration = init.duration ?? 0;
    this.data = init.data;
    this.byteLength = init.data.byteLength;
  }
  copyTo(target: Uint8Array) {
    target.set(this.data);
  }
}

beforeEach(() => {
  vi.stubGlobal("EncodedVideoChunk", FakeChunk);
  vi.stubGlobal("EncodedAudioChunk", FakeChunk);
});
afterEach(() => vi.unstubAllGlobals());

// A 20 ms Opus packet of silence (CELT, one frame), which any Opus decoder reads.
const opusSilence = new Uint8Array([0xf8, 0xff, 0xfe]);
// The Opus identification header: two channels, 312 samples of pre-skip, 48 kHz.
const opusHead = new Uint8Array([0x4f, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 1, 2, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0]);

// Two seconds of Opus as WebKitGTK's encoder hands it over: the five packets made from each
// 100 ms chunk of sound all stamped with that chunk's time, and no durations.
function muxEngineStampedOpus(format: FormatId): Uint8Array {
  const videoCodec = format === "webm" ? "vp09.00.10.08" : "avc1.640028";
  const muxing = startMuxing({
    format: outputFormats[format],
    video: { codec: format === "webm" ? "vp9" : "avc", config: { codec: videoCodec, width: 64, height: 64, framerate: 30 } },
    audio: { codec: "opus", config: { codec: "opus", sampleRate: 48_000, numberOfChannels: 2 } },
    frames: [],
    sound: { totalFrames: 96_000, read: async () => [] },
    drawFrame: async () => {},
    canvas: {} as HTMLCanvasElement,
  });
  // One picture (not a decodable one), which the muxers need for a movie; the test reads only the
  // sound's packet times.
  const description = new Uint8Array([1, 0x64, 0, 0x28, 0xff, 0xe0, 0, 0]);
  const picture = new FakeChunk({ type: "key", timestamp: 0, duration: 33_333, data: new Uint8Array(64) });
  muxing.addVideo(picture as unknown as EncodedVideoChunk, { decoderConfig: { codec: videoCodec, codedWidth: 64, codedHeight: 64, description } });
  for (let packet = 0; packet < 100; packet++) {
    const chunk = new FakeChunk({ type: "key", timestamp: Math.floor(packet / 5) * 100_000, data: opusSilence });
    const meta = packet === 0 ? { decoderConfig: { codec: "opus", sampleRate: 48_000, numberOfChannels: 2, description: opusHead } } : undefined;
    muxing.addAudio(chunk as unknown as EncodedAudioChunk, meta);
  }
  return muxing.finish()!;
}

test.each(["webm", "mp4"] as FormatId[])("Opus packets stamped with their input chunk's time come out 20 ms apart in %s", async (format) => {
  const { execFileSync } = await nodeModule("node:child_process");
  const { mkdtempSync, rmSync, writeFileSync } = await nodeModule("node:fs");
  const { join } = await nodeModule("node:path");
  const { tmpdir } = await nodeModule("node:os");
  const work = mkdtempSync(join(tmpdir(), "opus-times-"));
  try {
    const file = join(work, `sound.${format}`);
    writeFileSync(file, muxEngineStampedOpus(format));
    const times = execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", file], { encoding: "utf8" })
      .trim()
      .split("\n")
      .map(Number);
    expect(times).toHaveLength(100);
    const gaps = times.slice(1).map((time: number, i: number) => Math.round((time - times[i]) * 1000));
    expect(new Set(gaps)).toEqual(new Set([20]));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
