import { describe, expect, test } from "vitest";
import { chooseAudioConfig, chooseVideoConfig, isGStreamerWebKit, offeredFormats, type EncoderSupport } from "./encoderConfig";
import { codecStrings, estimatedSizeBytes, exportSizeEstimate, outputFormats, outputFrameRate, outputFrameSize, rateFromFrameTimes, videoBitRate } from "./formats";
import { planFrames } from "./framePlan";
import { recordedFormats } from "./formatOffer";
import { editedTimeline } from "../edit/timeline";

describe("bit rate and codec strings", () => {
  const hd = { width: 1920, height: 1080 };

  test("1080p30 High AVC is 12,441,600 bit/s at level 4.0", () => {
    expect(videoBitRate(hd, 30, "avc", "high")).toBe(12_441_600);
    const codecs = codecStrings("avc", hd, 30);
    expect(codecs).toEqual(["avc1.640028", "avc1.4D0028", "avc1.42E028"]);
  });

  test("60 frames per second count as 48 in the formula", () => {
    expect(videoBitRate(hd, 60, "avc", "high")).toBe(Math.round(1920 * 1080 * 48 * 0.2));
  });

  test.each([
    ["small stays at the preset's lowest rate", { width: 320, height: 240 }, 30, "avc", "small", 1_000_000],
    ["the highest rate caps 8K", { width: 7680, height: 4320 }, 60, "avc", "high", 80_000_000],
    ["standard VP9", hd, 30, "vp9", "standard", Math.round(1920 * 1080 * 30 * 0.17 * 0.55)],
  ] as const)("%s", (_name, size, rate, codec, quality, expected) => {
    expect(videoBitRate(size, rate, codec, quality)).toBe(expected);
  });

  test.each([
    ["avc 720p30 is level 3.1", "avc", { width: 1280, height: 720 }, 30, "avc1.64001F"],
    ["avc 1080p60 is level 4.2", "avc", { width: 1920, height: 1080 }, 60, "avc1.64002A"],
    ["avc beyond every level is 6.2", "avc", { width: 16384, height: 16384 }, 60, "avc1.64003E"],
    ["hevc 1080p30 is level 4", "hevc", { width: 1920, height: 1080 }, 30, "hvc1.1.6.L120.B0"],
    ["hevc 2160p60 is level 5.1", "hevc", { width: 3840, height: 2160 }, 60, "hvc1.1.6.L153.B0"],
    ["vp9 1080p30 is level 4", "vp9", { width: 1920, height: 1080 }, 30, "vp09.00.40.08"],
  ] as const)("%s", (_name, codec, size, rate, first) => {
    expect(codecStrings(codec, size, rate)[0]).toBe(first);
  });

  test("VP9 has the level 1.0 string as its second choice", () => {
    expect(codecStrings("vp9", hd, 30)[1]).toBe("vp09.00.10.08");
  });

  test("the size estimate adds one percent", () => {
    expect(estimatedSizeBytes(8_000_000, 160_000, 10)).toBeCloseTo(((8_160_000 * 10) / 8) * 1.01);
  });

  test.each([
    ["1080p30 High MP4 of a 1080p source", hd, "1080p", "high", "mp4", 30, 12_441_600 + 160_000],
    ["a source rate counts as 30", hd, "1080p", "high", "mp4", "source", 12_441_600 + 160_000],
    ["60 fps counts 48 in the bit rate", hd, "1080p", "high", "mp4", 60, Math.round(1920 * 1080 * 48 * 0.2) + 160_000],
    ["720p Small WebM of a 1080p source", hd, "720p", "small", "webm", 30, Math.round(1280 * 720 * 30 * 0.17 * 0.3) + 96_000],
    ["native never scales a small source up", { width: 320, height: 240 }, "native", "standard", "mov", 30, 2_500_000 + 160_000],
  ] as const)("the export estimate for %s", (_name, source, resolution, quality, format, frameRate, bits) => {
    const estimate = exportSizeEstimate({ source, resolution, quality, format, frameRate, seconds: 46 });
    expect(estimate).toBeCloseTo(((bits * 46) / 8) * 1.01, 3);
  });
});

describe("frame size", () => {
  test.each([
    ["native keeps 4K", { width: 3840, height: 2160 }, "native", { width: 3840, height: 2160 }],
    ["720p scales a smaller source up", { width: 1000, height: 600 }, "720p", { width: 1200, height: 720 }],
    ["1080p scales 4K down", { width: 3840, height: 2160 }, "1080p", { width: 1920, height: 1080 }],
    ["native bounds 16K by 8K", { width: 15360, height: 8640 }, "native", { width: 7680, height: 4320 }],
    ["odd sides become even", { width: 1001, height: 601 }, "native", { width: 1002, height: 602 }],
    ["a tiny source keeps at least 2", { width: 1, height: 1 }, "native", { width: 2, height: 2 }],
  ] as const)("%s", (_name, source, resolution, expected) => {
    expect(outputFrameSize(source, resolution)).toEqual(expected);
  });
});

describe("frame rate", () => {
  test.each([
    ["23.976 snaps to 24 and rises to 30", "source", 23.976, 30],
    ["59.94 snaps to 60", "source", 59.94, 60],
    ["49 snaps to 50", undefined, 49, 50],
    ["an unmeasured rate is 30", "source", undefined, 30],
    ["37 is rounded", "source", 37.2, 37],
    ["a high rate is clamped to 60", "source", 144, 60],
    ["a given rate is rounded into 15..60", 12, 50, 15],
    ["a given 24 stays 24", 24, 60, 24],
  ] as const)("%s", (_name, requested, measured, expected) => {
    expect(outputFrameRate(requested, measured)).toBe(expected);
  });

  test("the measured rate is one over the gap at the 25th percentile of plausible gaps", () => {
    const times = [0, 1 / 30, 2 / 30, 3 / 30, 4 / 30, 4 / 30 + 0.5, 4 / 30 + 0.5 + 1 / 60];
    expect(rateFromFrameTimes(times)).toBeCloseTo(30, 5);
    expect(rateFromFrameTimes([0, 0.04, 0.08])).toBeUndefined();
  });
});

describe("frame plan", () => {
  test("frames run on over a cut and start each kept range with a key frame", () => {
    const timeline = editedTimeline(2000, [{ startMs: 500, endMs: 1000 }], { startMs: 0, endMs: 2000 });
    const frames = planFrames(timeline, 30);
    expect(frames).toHaveLength(45);
    expect(frames[1].timestampUs).toBe(33_333);
    expect(frames[1].durationUs).toBe(33_334);
    const firstAfterCut = frames.find((frame) => frame.rangeIndex === 1)!;
    expect(firstAfterCut.index).toBe(15);
    expect(firstAfterCut.sourceMs).toBe(1000);
    expect(firstAfterCut.keyFrame).toBe(true);
    expect(frames[14].sourceMs).toBeCloseTo(466.667, 2);
    expect(frames.filter((frame) => frame.keyFrame).map((frame) => frame.index)).toEqual([0, 15]);
  });
});

describe("encoder choice", () => {
  const only = (video: (codec: string) => boolean, audio: (codec: string) => boolean): EncoderSupport => ({
    videoSupported: async (config) => video(config.codec) && config.latencyMode === undefined,
    audioSupported: async (config) => audio(config.codec),
  });
  const target = { width: 1920, height: 1080, frameRate: 30, quality: "high" as const };

  test("takes the first supported codec string in the plain shape after the tuned one", async () => {
    const chosen = await chooseVideoConfig(outputFormats.mp4, target, only((codec) => codec.startsWith("avc1.4D"), () => true));
    expect(chosen.config).toMatchObject({ codec: "avc1.4D0028", bitrate: 12_441_600, framerate: 30, avc: { format: "avc" } });
    expect(chosen.config.latencyMode).toBeUndefined();
  });

  test("MP4 falls back to Opus where AAC cannot be encoded, MOV is then not offered", async () => {
    const chromium = only((codec) => codec.startsWith("avc1") || codec.startsWith("vp09"), (codec) => codec === "opus");
    expect((await chooseAudioConfig(outputFormats.mp4, "high", chromium)).config).toMatchObject({ codec: "opus", bitrate: 128_000 });
    await expect(chooseAudioConfig(outputFormats.mov, "high", chromium)).rejects.toThrow("This browser cannot encode MOV audio.");
    const offers = await offeredFormats(target, chromium);
    expect(offers.map((offer) => [offer.format.id, offer.audioCodec])).toEqual([["mp4", "opus"], ["webm", "opus"]]);
  });

  test("in WebKit's GStreamer encoders the realtime, constant bit rate shape comes first", async () => {
    const all: EncoderSupport = { videoSupported: async () => true, audioSupported: async () => true, bitrateOnlyInRealtime: true };
    const chosen = await chooseVideoConfig(outputFormats.mp4, target, all);
    expect(chosen.config).toMatchObject({ codec: "avc1.640028", latencyMode: "realtime", bitrateMode: "constant", bitrate: 12_441_600 });
    const elsewhere = await chooseVideoConfig(outputFormats.mp4, target, { ...all, bitrateOnlyInRealtime: false });
    expect(elsewhere.config).toMatchObject({ latencyMode: "quality", bitrateMode: "variable" });
  });

  test.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15", true],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36", false],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", false],
    ["Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0", false],
  ])("%s is WebKit on GStreamer: %s", (userAgent, expected) => {
    expect(isGStreamerWebKit(userAgent)).toBe(expected);
  });

  test("names the format and size when no video configuration is supported", async () => {
    await expect(chooseVideoConfig(outputFormats.webm, target, only(() => false, () => true))).rejects.toThrow(
      "This browser cannot encode WebM video at 1920×1080.",
    );
  });
});

describe("formats recorded in real time", () => {
  test.each([
    ["a recorder of MP4 only offers MP4 and MOV", (type: string) => type.startsWith("video/mp4"), ["mp4", "mov"]],
    ["a recorder of WebM only offers WebM", (type: string) => type === "video/webm", ["webm"]],
    ["no recorder type offers nothing", () => false, []],
  ])("%s", (_name, isSupported, expected) => {
    expect(recordedFormats(isSupported)).toEqual(expected);
  });
});
