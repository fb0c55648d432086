import { describe, expect, test } from "vitest";
import { stereoOf, stereoSamples } from "./decodedSamples";

// Decoded sound that copies itself out as an engine does, converting between the formats, and
// remembers which formats it was asked for. `refuses` lists formats it will not convert to.
class FakeAudioData {
  asked: string[] = [];
  constructor(
    readonly format: string,
    readonly channels: Float32Array[],
    private refuses: string[] = [],
  ) {}
  get numberOfChannels() {
    return this.channels.length;
  }
  get numberOfFrames() {
    return this.channels[0].length;
  }
  copyTo(target: Float32Array | Int32Array | Int16Array | Uint8Array, options: { planeIndex: number; format: string }) {
    this.asked.push(options.format);
    if (this.refuses.includes(options.format)) throw new DOMException("That conversion is not supported.", "NotSupportedError");
    const planar = options.format.endsWith("-planar");
    const base = options.format.replace("-planar", "");
    const value = (sample: number) =>
      base === "f32" ? sample : base === "s32" ? Math.round(sample * 2 ** 31) : base === "s16" ? Math.round(sample * 2 ** 15) : Math.round(sample * 128 + 128);
    if (planar) return this.channels[options.planeIndex].forEach((sample, i) => (target[i] = value(sample)));
    this.channels.forEach((channel, c) => channel.forEach((sample, i) => (target[i * this.channels.length + c] = value(sample))));
  }
}

const ramp = (scale: number) => Float32Array.from({ length: 8 }, (_, i) => (i - 4) * scale);

describe("copying decoded sound out of the engine", () => {
  test.each([
    // WebKitGTK's planar mono sound crashes its web process on any float copy: it is read as s32.
    ["mono in planar float", "f32-planar", 1, [], ["s32"]],
    ["mono in interleaved float", "f32", 1, [], ["s32"]],
    ["stereo in planar float", "f32-planar", 2, [], ["f32"]],
    ["stereo in 16-bit interleaved", "s16", 2, [], ["f32"]],
    ["stereo in interleaved float", "f32", 2, [], ["s32"]],
    ["mono in 32-bit", "s32", 1, [], ["f32"]],
    ["stereo from an engine that converts only to planar float", "f32-planar", 2, ["f32", "s32", "s16"], ["f32", "s32", "s16", "f32-planar", "f32-planar"]],
  ])("%s is asked in a format that needs a conversion", (_, format, count, refuses, asked) => {
    const data = new FakeAudioData(format, [ramp(0.1), ramp(-0.2)].slice(0, count), refuses);
    const [left, right] = stereoSamples(data as unknown as AudioData);
    expect(data.asked).toEqual(asked);
    expect(Array.from(left)).toEqual(Array.from(ramp(0.1)).map((x) => expect.closeTo(x, 4)));
    expect(Array.from(right)).toEqual(Array.from(count === 1 ? ramp(0.1) : ramp(-0.2)).map((x) => expect.closeTo(x, 4)));
  });
});

describe("mixing down to stereo", () => {
  const silent = new Float32Array(4);
  const tone = Float32Array.from([0.5, -0.5, 0.5, -0.5]);

  test("a 5.1 source's centre is heard on both sides at -3 dB, its low frequencies on neither", () => {
    const [left, right] = stereoOf([silent, silent, tone, tone, silent, silent]);
    expect(Array.from(left)).toEqual(Array.from(tone).map((x) => expect.closeTo(x * Math.SQRT1_2, 6)));
    expect(Array.from(right)).toEqual(Array.from(left));
  });

  test("each surround goes to its own side", () => {
    const [left, right] = stereoOf([silent, silent, silent, silent, tone, silent]);
    expect(Math.max(...left)).toBeCloseTo(0.5 * Math.SQRT1_2, 6);
    expect(Math.max(...right.map(Math.abs))).toBe(0);
  });
});
