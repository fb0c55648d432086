import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { childBoxes } from "../mp4/boxes";
import { startMuxing } from "./directEncode";
import { outputFormats } from "./formats";
import { RenderUpload, RenderUploadError, type RenderPartsApi } from "./renderUpload";

// The program's side of the parts: each write lands at its offset in one file, in the order sent.
class PartsOnDisk implements RenderPartsApi {
  file = new Uint8Array(0);
  offsets: number[] = [];
  dropped: string[] = [];
  failAt?: number;
  hold?: Promise<void>;

  async writeRenderPart(part: Uint8Array, _projectId: string, _uploadId: string, offset: number): Promise<unknown> {
    if (this.hold) await this.hold;
    if (this.offsets.length === this.failAt) throw new Error("File error: No space left on device (os error 28)");
    this.offsets.push(offset);
    if (offset + part.byteLength > this.file.byteLength) {
      const grown = new Uint8Array(offset + part.byteLength);
      grown.set(this.file);
      this.file = grown;
    }
    this.file.set(part, offset);
    return this.file.byteLength;
  }

  async dropRenderParts(_projectId: string, uploadId: string): Promise<unknown> {
    this.dropped.push(uploadId);
    this.file = new Uint8Array(0);
    return null;
  }
}

// Stand-ins for the engine's encoded chunks, which the muxer only reads.
class FakeChunk {
  readonly byteLength: number;
  readonly type: "key" | "delta";
  readonly timestamp: number;
  readonly duration: number;
  private readonly data: Uint8Array;
  constructor(init: { type: "key" | "delta"; timestamp: number; duration: number; data: Uint8Array }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    this.duration = init.duration;
    this.data = init.data;
    this.byteLength = init.data.byteLength;
  }
  copyTo(target: Uint8Array) {
    target.set(this.data);
  }
}

// Where two files first differ, or -1 when they are the same (typed-array diffs of megabytes are
// too big to print).
function firstDifference(a: Uint8Array, b: Uint8Array): number {
  if (a.byteLength !== b.byteLength) return Math.min(a.byteLength, b.byteLength);
  for (let i = 0; i < a.byteLength; i++) if (a[i] !== b[i]) return i;
  return -1;
}

function bytesOf(length: number, seed: number): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 31 + seed * 7) & 0xff;
  return bytes;
}

// Muxes the same encoded minute-long movie (900 frames of 12 KiB, about 11 MiB, and its sound)
// either collected whole or through `upload`.
function muxMovie(format: "mp4" | "mov", upload?: RenderUpload): Uint8Array | undefined {
  const frames = 900;
  const audioFrames = 48_000 * 30;
  const muxing = startMuxing({
    format: outputFormats[format],
    video: { codec: "avc", config: { codec: "avc1.640028", width: 640, height: 360, framerate: 30 } },
    audio: { codec: "aac", config: { codec: "mp4a.40.2", sampleRate: 48_000, numberOfChannels: 2 } },
    frames: Array.from({ length: frames }, () => ({})) as never,
    sound: { totalFrames: audioFrames, read: async () => [] },
    drawFrame: async () => {},
    canvas: {} as HTMLCanvasElement,
    output: upload,
  });
  const description = new Uint8Array([1, 0x64, 0, 0x28, 0xff, 0xe0, 0, 0]);
  for (let i = 0; i < frames; i++) {
    const chunk = new FakeChunk({ type: i % 60 === 0 ? "key" : "delta", timestamp: Math.round((i * 1e6) / 30), duration: 33_333, data: bytesOf(12 * 1024, i) });
    const meta = i === 0 ? { decoderConfig: { codec: "avc1.640028", codedWidth: 640, codedHeight: 360, description } } : undefined;
    muxing.addVideo(chunk as unknown as EncodedVideoChunk, meta);
    if (i % 2 === 0) {
      const sound = new FakeChunk({ type: "key", timestamp: 0, duration: 21_333, data: bytesOf(400, i) });
      muxing.addAudio(sound as unknown as EncodedAudioChunk, undefined);
    }
  }
  return muxing.finish();
}

describe("RenderUpload", () => {
  beforeEach(() => {
    vi.stubGlobal("EncodedVideoChunk", FakeChunk);
    vi.stubGlobal("EncodedAudioChunk", FakeChunk);
    vi.useFakeTimers({ toFake: ["Date"], now: new Date("2026-03-01T10:00:00Z") });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each(["mp4", "mov"] as const)("sends a %s movie in parts that make the same file as the whole one", async (format) => {
    const whole = muxMovie(format)!;
    const disk = new PartsOnDisk();
    const upload = new RenderUpload(disk, "project-1");
    expect(muxMovie(format, upload)).toBeUndefined();
    const sent = await upload.close();

    expect(sent).toEqual({ uploadId: upload.uploadId, sizeBytes: whole.byteLength });
    expect(firstDifference(disk.file, whole)).toBe(-1);
    // The media went over in whole parts from the front while it was written; the header, patched,
    // came back to the front last.
    expect(disk.offsets.filter((offset) => offset > 0 && offset % (4 << 20) === 0)).toEqual([4 << 20, 8 << 20]);
    expect(disk.offsets.at(-1)).toBe(0);
    // The sound track skips the encoder's priming, and a MOV says so in its file type.
    const top = childBoxes(disk.file, 0, disk.file.byteLength)!.map((box) => box.type);
    expect(top).toEqual(["ftyp", "moov", "free", "mdat"]);
    expect(new TextDecoder().decode(disk.file.subarray(0, 100_000))).toContain("elst");
    expect(new TextDecoder().decode(disk.file.subarray(8, 12))).toBe(format === "mov" ? "qt  " : "isom");
  });

  it("gathers small writes into parts and keeps writes at earlier positions in their order", async () => {
    const disk = new PartsOnDisk();
    const upload = new RenderUpload(disk, "project-1", 1024);
    for (let i = 0; i < 10; i++) upload.write(bytesOf(300, i), 100 + i * 300);
    upload.write(bytesOf(100, 99), 0);
    upload.write(bytesOf(5000, 7), 3100);
    const sent = await upload.close();

    const expected = new Uint8Array(8100);
    for (let i = 0; i < 10; i++) expected.set(bytesOf(300, i), 100 + i * 300);
    expected.set(bytesOf(100, 99), 0);
    expected.set(bytesOf(5000, 7), 3100);
    expect(sent.sizeBytes).toBe(8100);
    expect(disk.file).toEqual(expected);
    expect(disk.offsets).toEqual([100, 1000, 1900, 2800, 0, 3100]);
  });

  it("stops at the first part that fails, reports it, and drops what was sent", async () => {
    const disk = new PartsOnDisk();
    disk.failAt = 1;
    const upload = new RenderUpload(disk, "project-1", 1024);
    for (let i = 0; i < 4; i++) upload.write(bytesOf(1024, i), i * 1024);
    await expect(upload.close()).rejects.toThrow(RenderUploadError);
    await expect(upload.close()).rejects.toThrow("No space left on device");
    await expect(upload.ready()).rejects.toThrow("No space left on device");
    expect(disk.offsets).toEqual([0]);
    await upload.drop();
    expect(disk.dropped).toEqual([upload.uploadId]);
    expect(disk.file.byteLength).toBe(0);
  });

  it("holds the render back while too much waits to be sent", async () => {
    const disk = new PartsOnDisk();
    let release!: () => void;
    disk.hold = new Promise<void>((resolve) => (release = resolve));
    const upload = new RenderUpload(disk, "project-1", 1024);
    for (let i = 0; i < 4; i++) upload.write(bytesOf(1024, i), i * 1024);
    let ready = false;
    const waiting = upload.ready().then(() => (ready = true));
    await Promise.resolve();
    expect(ready).toBe(false);
    release();
    await waiting;
    expect(disk.offsets.length).toBeGreaterThanOrEqual(1);
    expect((await upload.close()).sizeBytes).toBe(4096);
  });
});
