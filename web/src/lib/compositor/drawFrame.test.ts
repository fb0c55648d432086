import { describe, expect, it } from "vitest";
import { normalizeCaptionCues, normalizeCaptionStyle } from "../captions/track";
import { normalizeEditState } from "../edit/normalize";
import { drawFrame, withAlpha, withCutoutMask, type FrameSources } from "./drawFrame";
import { playableZooms } from "./scene";

interface Call {
  name: string;
  args: unknown[];
}

// A 2D context that records what is drawn on it.
function recordingContext(): { ctx: CanvasRenderingContext2D; calls: Call[] } {
  const calls: Call[] = [];
  const state: Record<string | symbol, unknown> = {};
  const ctx = new Proxy(state, {
    get(target, key) {
      if (key in target) return target[key];
      if (key === "measureText") return (text: string) => ({ width: text.length * 10 });
      if (key === "createLinearGradient") return () => ({ addColorStop() {} });
      return (...args: unknown[]) => calls.push({ name: String(key), args });
    },
    set(target, key, value) {
      target[key] = value;
      return true;
    },
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

const screenImage = { id: "screen" } as unknown as CanvasImageSource;
const cameraImage = { id: "camera" } as unknown as CanvasImageSource;
const sources: FrameSources = {
  screen: screenImage,
  screenSize: { width: 1920, height: 1080 },
  camera: cameraImage,
  cameraSize: { width: 640, height: 480 },
};
const output = { width: 1920, height: 1080 };

function draw(document: object, sourceMs: number, options: { camera?: boolean; zooms?: unknown[]; captions?: boolean } = {}) {
  const { ctx, calls } = recordingContext();
  const edit = normalizeEditState(document, 10_000, options.camera ?? false);
  const captions = options.captions
    ? {
        cues: normalizeCaptionCues([{ id: "c1", startMs: 1000, endMs: 2000, text: "Hello world" }], 10_000),
        style: normalizeCaptionStyle({ preset: "karaoke" }),
      }
    : undefined;
  drawFrame(ctx, { edit, zooms: playableZooms(options.zooms ?? []), captions }, sources, sourceMs, output);
  const images = calls.filter((call) => call.name === "drawImage").map((call) => call.args);
  const texts = calls.filter((call) => call.name === "fillText").map((call) => call.args[0]);
  return { calls, images, texts };
}

describe("drawFrame", () => {
  it("draws the kept part of the screen over the whole frame", () => {
    const { images } = draw({ crop: { top: 0.1, bottom: 0.1, left: 0.25, right: 0.25 } }, 0);
    expect(images).toHaveLength(1);
    const [image, sx, sy, sw, sh] = images[0] as number[];
    expect(image).toBe(screenImage);
    expect([sx, sy, sw, sh].map((n) => Math.round(n))).toEqual([480, 108, 960, 864]);
  });

  it.each([
    ["a visible camera", { camera: { visible: true } }, 500, 2],
    ["a hidden camera", { camera: { visible: false } }, 500, 1],
    ["a stretch that shows only the screen", { camera: {}, layoutSegments: [{ id: "s", view: "screen", startMs: 0, endMs: 1000 }] }, 500, 1],
    ["a stretch that shows only the camera", { camera: {}, layoutSegments: [{ id: "s", view: "camera", startMs: 0, endMs: 1000 }] }, 500, 1],
    ["after that stretch", { camera: {}, layoutSegments: [{ id: "s", view: "camera", startMs: 0, endMs: 1000 }] }, 1500, 2],
    ["a cutout stretch before the person's mask is known", { camera: {}, layoutSegments: [{ id: "s", view: "cutout", startMs: 0, endMs: 1000 }] }, 500, 1],
  ])("draws %s", (_case, document, ms, pictures) => {
    const { images } = draw(document, ms, { camera: true });
    expect(images).toHaveLength(pictures);
    if (_case.includes("only the camera")) expect(images[0][0]).toBe(cameraImage);
  });

  it("zooms the screen towards the effect's point while the effect runs", () => {
    const zooms = [{ id: "z", startMs: 1000, endMs: 5000, x: 0.5, y: 0.5, scale: 2 }];
    expect(draw({}, 3000, { zooms }).calls.filter((call) => call.name === "scale")).toEqual([{ name: "scale", args: [2, 2] }]);
    expect(draw({}, 6000, { zooms }).calls.some((call) => call.name === "scale")).toBe(false);
  });

  it("draws text, key badges and captions only while they are on screen", () => {
    const document = {
      textOverlays: [{ id: "t", text: "Title", startMs: 0, endMs: 1500 }],
      interactions: { keysEnabled: true, keys: [{ id: "k", label: "Ctrl+S", startMs: 1000, endMs: 2000 }] },
    };
    expect(draw(document, 500, { captions: true }).texts).toEqual(["Title"]);
    expect(draw(document, 1200, { captions: true }).texts).toEqual(["Title", "Ctrl+S", "Hello", "world"]);
    expect(draw({ ...document, interactions: { ...document.interactions, keysEnabled: false } }, 1200).texts).toEqual(["Title"]);
  });
});

describe("withCutoutMask", () => {
  const edit = normalizeEditState(
    { camera: {}, layoutSegments: [{ id: "s", view: "cutout", startMs: 1000, endMs: 2000 }] },
    10_000,
    true,
  );
  const mask = { width: 256, height: 144 } as HTMLCanvasElement;

  it("asks for the camera's mask only during a cutout stretch, and passes it with its size", () => {
    const asked: unknown[] = [];
    const maskOf = (picture: CanvasImageSource) => (asked.push(picture), mask);
    expect(withCutoutMask(edit, sources, 500, maskOf)).toBe(sources);
    const during = withCutoutMask(edit, sources, 1500, maskOf);
    expect(asked).toEqual([cameraImage]);
    expect(during.cameraMask).toBe(mask);
    expect(during.cameraMaskSize).toEqual({ width: 256, height: 144 });
  });

  it("leaves the sources alone without a segmenter, a camera picture or a mask", () => {
    expect(withCutoutMask(edit, sources, 1500, undefined)).toBe(sources);
    expect(withCutoutMask(edit, { ...sources, camera: null }, 1500, () => mask).cameraMask).toBeUndefined();
    expect(withCutoutMask(edit, sources, 1500, () => undefined)).toBe(sources);
  });
});

describe("withAlpha", () => {
  it.each([
    ["#ef4444", "rgba(239, 68, 68, 0.5)"],
    ["#fff", "rgba(255, 255, 255, 0.5)"],
    ["#2563eb33", "rgba(37, 99, 235, 0.5)"],
    ["transparent", "transparent"],
  ])("%s at half opacity is %s", (colour, expected) => {
    expect(withAlpha(colour, 0.5)).toBe(expected);
  });
});
