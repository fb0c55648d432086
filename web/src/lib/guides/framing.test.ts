import { describe, expect, test } from "vitest";
import type { ImageRef } from "./document";
import { autoImageView, carryPoint, carryRect, editedPoint, highlightRing, imageHighlight, imageView, sourcePoint } from "./framing";

const shot = (extra: Partial<ImageRef> = {}): ImageRef => ({ assetId: "a", width: 1920, height: 1080, viewMode: "auto", ...extra });

describe("the automatic view", () => {
  test.each([
    ["a narrow screenshot is always whole", { width: 1000, height: 800 }, { x: 10, y: 10 }, { x: 0, y: 0, width: 1000, height: 800 }],
    ["a click near the corner", { width: 1920, height: 1080 }, { x: 100, y: 100 }, { x: 0, y: 0, width: 960, height: 540 }],
    ["a click in the middle", { width: 1920, height: 1080 }, { x: 960, y: 540 }, { x: 480, y: 270, width: 960, height: 540 }],
    ["a target larger than the zoomed view", { width: 1920, height: 1080 }, { x: 100, y: 100, width: 1000, height: 100 }, { x: 0, y: 0, width: 1316, height: 740 }],
    ["a target needing more than the image", { width: 1920, height: 1080 }, { x: 0, y: 0, width: 1800, height: 100 }, { x: 0, y: 0, width: 1920, height: 1080 }],
    ["nothing to focus on", { width: 1920, height: 1080 }, undefined, { x: 0, y: 0, width: 1920, height: 1080 }],
  ])("%s", (_name, size, focus, expected) => {
    expect(autoImageView(size, focus)).toEqual(expected);
  });

  test("custom and full view modes", () => {
    expect(imageView(shot({ viewMode: "custom", view: { x: 1, y: 2, width: 3, height: 4 } }))).toEqual({ x: 1, y: 2, width: 3, height: 4 });
    expect(imageView(shot({ viewMode: "full", click: { x: 100, y: 100 } }))).toEqual({ x: 0, y: 0, width: 1920, height: 1080 });
    expect(imageView(shot({ click: { x: 100, y: 100 } }))).toEqual({ x: 0, y: 0, width: 960, height: 540 });
  });

  test("the highlight falls back to the guide's and then to a red ring", () => {
    expect(imageHighlight(shot({ highlight: { style: "arrow", color: "#000000" } }))).toEqual({ style: "arrow", color: "#000000" });
    expect(imageHighlight(shot(), { highlight: { style: "none", color: "#111111" } })).toEqual({ style: "none", color: "#111111" });
    expect(imageHighlight(shot())).toEqual({ style: "ring", color: "#ff2d55" });
  });
});

describe("the highlight ring", () => {
  const view = { x: 0, y: 0, width: 960, height: 540 };
  test("a wide target gets a rounded rectangle, a squarer one an ellipse", () => {
    expect(highlightRing(shot(), view, { x: 100, y: 100, width: 500, height: 40 })).toEqual({ shape: "rect", cx: 350, cy: 120, rx: 250 + 6.75, ry: 20 + 6.75, radius: 12, stroke: 3 });
    expect(highlightRing(shot(), view, { x: 100, y: 100, width: 100, height: 40 })).toMatchObject({ shape: "ellipse", rx: 59, ry: 29 });
  });

  test("a target 85 % as wide as the view gets the click circle instead, or nothing", () => {
    const wide = { x: 0, y: 0, width: 816, height: 40 };
    expect(highlightRing(shot({ click: { x: 50, y: 60 } }), view, wide)).toEqual({ shape: "ellipse", cx: 50, cy: 60, rx: 24, ry: 24, radius: 24, stroke: 3 });
    expect(highlightRing(shot(), view, wide)).toBeUndefined();
  });
});

describe("carrying coordinates through an edit", () => {
  const crop = { width: 1000, height: 800, crop: { x: 100, y: 100, width: 500, height: 400 }, resize: { width: 250, height: 200 } };
  test.each([
    [{ x: 300, y: 300 }, { x: 100, y: 100 }],
    [{ x: 50, y: 300 }, undefined],
  ])("unedited %j is %j in the edited image", (point, expected) => {
    expect(editedPoint(crop, point)).toEqual(expected);
  });

  test("back to the unedited image, and across two edits", () => {
    expect(sourcePoint(crop, { x: 100, y: 100 })).toEqual({ x: 300, y: 300 });
    const whole = { width: 1000, height: 800 };
    expect(carryPoint(crop, whole, { x: 100, y: 100 })).toEqual({ x: 300, y: 300 });
    expect(carryRect(whole, crop, { x: 200, y: 200, width: 100, height: 100 })).toEqual({ x: 50, y: 50, width: 50, height: 50 });
    expect(carryRect(whole, crop, { x: 0, y: 200, width: 300, height: 100 })).toBeUndefined();
  });

  test("a background stops carrying; no document leaves points as they are", () => {
    expect(editedPoint({ width: 10, height: 10, background: { kind: "gradient" } }, { x: 1, y: 1 })).toBeUndefined();
    expect(sourcePoint(undefined, { x: 4, y: 5 })).toEqual({ x: 4, y: 5 });
  });
});
