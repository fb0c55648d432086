import { describe, expect, it } from "vitest";
import { normalizeEditState } from "../edit/normalize";
import {
  cameraBox,
  outputSize,
  playableSourceMs,
  playableZooms,
  screenBox,
  timelineOf,
  zoomAt,
  zoomEaseMs,
} from "./scene";

const edit = (document: object = {}, camera = false) => normalizeEditState(document, 10_000, camera);

describe("zoomAt", () => {
  const zooms = playableZooms([{ id: "z", startMs: 1000, endMs: 3000, x: 0.25, y: 0.75, scale: 2 }]);

  it.each([
    [999, 1],
    [1000, 1],
    [1000 + zoomEaseMs / 2, 1.5],
    [2000, 2],
    [3000 - zoomEaseMs / 2, 1.5],
    [3000, 1],
  ])("at %d ms zooms by %d", (ms, scale) => {
    expect(zoomAt(zooms, ms).scale).toBeCloseTo(scale, 5);
  });

  it("zooms towards the effect's point", () => {
    expect(zoomAt(zooms, 2000)).toEqual({ x: 0.25, y: 0.75, scale: 2 });
  });

  it("glides from one effect to the next when they touch, without zooming out between", () => {
    const touching = playableZooms([
      { id: "a", startMs: 0, endMs: 1000, x: 0.2, y: 0.2, scale: 2 },
      { id: "b", startMs: 1000, endMs: 3000, x: 0.8, y: 0.8, scale: 3 },
    ]);
    expect(zoomAt(touching, 999)).toMatchObject({ x: 0.2, scale: 2 });
    const halfway = zoomAt(touching, 1000 + zoomEaseMs / 2);
    expect(halfway.x).toBeCloseTo(0.5, 5);
    expect(halfway.scale).toBeCloseTo(2.5, 5);
  });

  it("reads stored effects as playback does", () => {
    expect(
      playableZooms([
        { id: "late", startMs: 500, endMs: 900, x: 7, scale: 0.5 },
        { id: "empty", startMs: 400, endMs: 400 },
        "not an effect",
      ]),
    ).toEqual([{ id: "late", startMs: 500, endMs: 900, x: 1, y: 0.5, scale: 1 }]);
  });
});

describe("playableSourceMs", () => {
  const timeline = timelineOf(edit({ trim: { startMs: 1000, endMs: 9000 }, cuts: [{ id: "c", startMs: 4000, endMs: 6000 }] }), 10_000);

  it.each([
    [0, 1000],
    [2500, 2500],
    [4000, 6000],
    [5999, 6000],
    [8999, 8999],
    [9000, undefined],
  ])("from %d ms shows %s", (ms, shown) => {
    expect(playableSourceMs(timeline, ms)).toBe(shown);
  });
});

describe("frame geometry", () => {
  it.each([
    [undefined, { width: 1920, height: 1080 }],
    ["9:16", { width: 608, height: 1080 }],
    ["1:1", { width: 1080, height: 1080 }],
    ["16:9", { width: 1920, height: 1080 }],
  ])("an output aspect of %s gives %j for a 1080p recording", (outputAspect, size) => {
    expect(outputSize(edit({ outputAspect }), { width: 1920, height: 1080 })).toEqual(size);
  });

  it("fits the cropped screen into the frame and scales it about its point", () => {
    const source = { width: 1920, height: 1080 };
    expect(screenBox(edit(), source, source)).toEqual({ x: 0, y: 0, width: 1920, height: 1080 });
    const cropped = screenBox(edit({ crop: { left: 0.25, right: 0.25 } }), source, source);
    expect(cropped).toEqual({ x: 480, y: 0, width: 960, height: 1080 });
    const half = screenBox(edit({ screen: { scale: 0.5, x: 0.25, y: 0.5 } }), source, source);
    expect(half).toEqual({ x: 0, y: 270, width: 960, height: 540 });
  });

  it("keeps the camera bubble inside the frame", () => {
    const defaultCamera = edit({ camera: {} }, true).camera!;
    const box = cameraBox(defaultCamera, { width: 1920, height: 1080 });
    expect(box.width).toBeCloseTo(280.8, 5);
    expect(box.x).toBeCloseTo(0.17 * 1920 - 140.4, 5);
    const corner = cameraBox({ ...defaultCamera, x: 1, y: 1 }, { width: 1920, height: 1080 });
    expect(corner.x + corner.width).toBeCloseTo(1920, 5);
    expect(corner.y + corner.height).toBeCloseTo(1080, 5);
  });
});
