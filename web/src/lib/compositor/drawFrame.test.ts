import { describe, expect, it } from "vitest";
import { normalizeCaptionCues, normalizeCaptionStyle } from "../captions/track";
import { normalizeEditState } from "../edit/normalize";
import { drawFrame, showsScreenAsIs, withAlpha, withCutoutMask, type FrameSources } from "./drawFrame";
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

describe("showsScreenAsIs", () => {
  const drawing = new Set(["fill", "fillRect", "fillText", "stroke", "strokeRect", "strokeText", "drawImage", "putImageData"]);
  // What drawFrame shows is the whole screen picture alone: one picture, from all of the source
  // onto all of the frame, unscaled and unclipped by rounded corners, with nothing drawn after it
  // (what lies beneath is covered).
  const drawsOnlyTheScreen = (calls: Call[], size: { width: number; height: number }) => {
    const images = calls.filter((call) => call.name === "drawImage");
    const at = calls.findIndex((call) => call.name === "drawImage");
    return (
      images.length === 1 &&
      size.width === 1920 &&
      size.height === 1080 &&
      JSON.stringify(images[0].args.slice(1)) === JSON.stringify([0, 0, 1920, 1080, 0, 0, 1920, 1080]) &&
      !calls.some((call) => call.name === "scale") &&
      calls.filter((call) => call.name === "clip").length === 1 &&
      !calls.slice(at + 1).some((call) => drawing.has(call.name))
    );
  };
  const zooms = playableZooms([{ id: "z", startMs: 1000, endMs: 2000, x: 0.5, y: 0.5, scale: 2 }]);

  it.each([
    ["the plain edit", {}, 500, {}, true],
    ["a zoom's moment", {}, 1500, {}, false],
    ["outside the zoom", {}, 2500, {}, true],
    ["a crop", { crop: { top: 0.1, bottom: 0, left: 0, right: 0 } }, 500, {}, false],
    ["a frame around the screen", { frameStyle: { background: { kind: "color", color: "#123456" }, padding: 0.05, radius: 0 } }, 500, {}, false],
    ["a frame with no padding or corners, whose shadow lies beneath", { frameStyle: { background: { kind: "color", color: "#123456" }, padding: 0, radius: 0, shadow: 0.6 } }, 500, {}, true],
    ["rounded corners", { screen: { cornerRadius: 12 } }, 500, {}, false],
    ["a smaller output", {}, 500, { output: { width: 1280, height: 720 } }, false],
    ["a text on screen", { textOverlays: [{ id: "t", text: "Title", startMs: 0, endMs: 1000 }] }, 500, {}, false],
    ["after the text", { textOverlays: [{ id: "t", text: "Title", startMs: 0, endMs: 1000 }] }, 2500, {}, true],
    ["a click highlight", { interactions: { clicks: [{ id: "c", startMs: 0, endMs: 700, x: 0.5, y: 0.5 }] } }, 300, {}, false],
    ["a key badge", { interactions: { keysEnabled: true, keys: [{ id: "k", label: "Ctrl+S", startMs: 0, endMs: 1000 }] } }, 500, {}, false],
    ["a caption", {}, 1500, { captions: true, zoomless: true }, false],
    ["a visible camera bubble", { camera: { visible: true } }, 500, { camera: true }, false],
    ["a hidden camera", { camera: { visible: false } }, 500, { camera: true }, true],
    ["a stretch of camera alone", { camera: {}, layoutSegments: [{ id: "s", view: "camera", startMs: 0, endMs: 1000 }] }, 500, { camera: true }, false],
  ])("%s: %s", (_case, document, ms, options: { output?: { width: number; height: number }; captions?: boolean; camera?: boolean; zoomless?: boolean }, expected) => {
    const { ctx, calls } = recordingContext();
    const edit = normalizeEditState(document, 10_000, options.camera ?? false);
    const captions = options.captions
      ? { cues: normalizeCaptionCues([{ id: "c1", startMs: 1000, endMs: 2000, text: "Hello" }], 10_000), style: normalizeCaptionStyle({ preset: "karaoke" }) }
      : undefined;
    const scene = { edit, zooms: options.zoomless ? [] : zooms, captions };
    const size = options.output ?? output;
    drawFrame(ctx, scene, sources, ms, size);
    expect(showsScreenAsIs(scene, sources, ms, size)).toBe(expected);
    expect(drawsOnlyTheScreen(calls, size)).toBe(expected);
  });

  it("never without a screen picture", () => {
    const scene = { edit: normalizeEditState({}, 10_000, false), zooms: [] };
    expect(showsScreenAsIs(scene, { ...sources, screen: null }, 500, output)).toBe(false);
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
