import { describe, expect, test } from "vitest";
import { withKeptBitrate, type ProbeEncoder } from "./bitrateProbe";

// Noise takes the bits it is given: each frame gets the bit rate over the rate the encoder believes
// in, no more than the picture can take at all and no less than the least the encoder spends.
const encoderBelieving = (believedRate: (config: VideoEncoderConfig) => number, least = 40_000, most = 900_000): ProbeEncoder => ({
  encodeNoise: async (config, frames) =>
    Array.from({ length: frames - 1 }, () => Math.min(most, Math.max(least, config.bitrate! / believedRate(config))) / 8),
});

const config: VideoEncoderConfig = { codec: "avc1.640028", width: 1920, height: 1080, bitrate: 12_000_000, framerate: 30 };

describe("keeping to the bit rate", () => {
  test.each([
    ["an encoder that spends the bit rate over a second keeps the configuration", encoderBelieving((c) => c.framerate!), 12_000_000],
    ["one that is told a rate of one frame a second gets the bit rate over the frame rate", encoderBelieving(() => 1), 400_000],
    ["one whose frames take less than they are offered is asked for that much more", encoderBelieving(() => 1.15), 460_000],
    ["as WebKit's, whose frames take two thirds of the rate", encoderBelieving(() => 1.5), 600_000],
    ["one whose least frame is above the share at 30 a second keeps the configuration", encoderBelieving((c) => c.framerate!, 90_000), 12_000_000],
  ])("%s", async (_, probe, bitrate) => {
    expect(await withKeptBitrate(config, probe)).toEqual({ ...config, bitrate });
  });

  test("a probe that fails, or finds no frames, leaves the configuration as it is", async () => {
    const failing: ProbeEncoder = { encodeNoise: async () => Promise.reject(new Error("NotSupportedError")) };
    const empty: ProbeEncoder = { encodeNoise: async () => [] };
    expect(await withKeptBitrate(config, failing)).toBe(config);
    expect(await withKeptBitrate(config, empty)).toBe(config);
  });

  test("probes small pictures, not the export's size", async () => {
    const seen: VideoEncoderConfig[] = [];
    await withKeptBitrate(config, { encodeNoise: async (probed, frames) => (seen.push(probed), Array(frames - 1).fill(1000)) });
    expect(seen.map((probed) => [probed.width, probed.height, probed.framerate, probed.bitrate, probed.codec])).toEqual([
      [320, 192, 30, 600_000, "avc1.640028"],
      [320, 192, 1, 20_000, "avc1.640028"],
    ]);
  });

  test("each configuration is probed once while the page runs", async () => {
    let probes = 0;
    const probe: ProbeEncoder = { encodeNoise: async (probed, frames) => (probes++, encoderBelieving(() => 1).encodeNoise(probed, frames)) };
    expect((await withKeptBitrate(config, probe)).bitrate).toBe(400_000);
    expect((await withKeptBitrate({ ...config, framerate: 60 }, probe)).bitrate).toBe(200_000);
    expect(probes).toBe(2);
    await withKeptBitrate({ ...config, codec: "avc1.4D0028" }, probe);
    expect(probes).toBe(4);
  });
});
