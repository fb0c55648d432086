import { describe, expect, test } from "vitest";
import { OpusTimes, opusPacketSamples } from "./opusPackets";

describe("the length of an Opus packet", () => {
  test.each([
    ["SILK 10 ms, one frame", [0 << 3], 480],
    ["SILK 60 ms, one frame", [3 << 3], 2880],
    ["hybrid 20 ms, two equal frames", [(13 << 3) | 1], 1920],
    ["CELT 20 ms, one frame (what encoders send by default)", [31 << 3], 960],
    ["CELT 2.5 ms, two frames of different sizes", [(16 << 3) | 2], 240],
    ["CELT 5 ms, six frames in a code 3 packet", [(17 << 3) | 3, 6], 1440],
  ])("%s", (_, bytes, samples) => {
    expect(opusPacketSamples(new Uint8Array(bytes))).toBe(samples);
  });

  test.each([
    ["an empty packet", []],
    ["a code 3 packet without its frame count", [(31 << 3) | 3]],
    ["a code 3 packet longer than 120 ms", [(31 << 3) | 3, 7]],
  ])("%s has no length", (_, bytes) => {
    expect(opusPacketSamples(new Uint8Array(bytes))).toBe(0);
  });
});

test("packets are timed one after the other by the sound they hold", () => {
  const times = new OpusTimes();
  const twenty = new Uint8Array([31 << 3, 0]);
  const ten = new Uint8Array([30 << 3, 0]);
  expect([twenty, twenty, ten, twenty, new Uint8Array(0)].map((packet) => times.next(packet))).toEqual([
    { timestamp: 0, duration: 20_000 },
    { timestamp: 20_000, duration: 20_000 },
    { timestamp: 40_000, duration: 10_000 },
    { timestamp: 50_000, duration: 20_000 },
    { timestamp: 70_000, duration: 20_000 },
  ]);
});
