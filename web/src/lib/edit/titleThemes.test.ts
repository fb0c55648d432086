import { describe, expect, it } from "vitest";
import { chooseThumbnailTheme, frameLook } from "./titleThemes";

// RGBA pixels of a frame `width` wide whose grey levels are given row by row.
const greys = (width: number, levels: number[]) => ({
  pixels: levels.flatMap((level) => [level, level, level, 255]),
  width,
  height: levels.length / width,
});

describe("how a frame looks", () => {
  it.each<[string, ReturnType<typeof greys>, number, number]>([
    ["black", greys(4, [0, 0, 0, 0, 0, 0, 0, 0]), 0, 0],
    ["white", greys(2, [255, 255]), 1, 0],
    ["stripes of black and white", greys(4, [0, 255, 0, 255, 0, 255, 0, 255]), 0.5, 1],
    ["a step once a row", greys(4, [0, 0, 255, 255, 0, 0, 255, 255]), 0.5, 1 / 3],
  ])("%s", (_what, { pixels, width, height }, luminance, detail) => {
    const look = frameLook(pixels, width, height);
    expect(look.luminance).toBeCloseTo(luminance, 5);
    expect(look.detail).toBeCloseTo(detail, 5);
  });

  it("weighs the colours as luma does", () => {
    expect(frameLook([0, 255, 0, 255], 1, 1).luminance).toBeCloseTo(0.587, 5);
  });
});

describe("the thumbnail theme for auto", () => {
  const calm = (luminance: number) => ({ luminance, detail: 0.02 });
  const busy = (luminance: number) => ({ luminance, detail: 0.3 });
  it.each<[string, string, { luminance: number; detail: number }, string]>([
    ["a busy dark screen", "Setting up the billing page for teams", busy(0.2), "classic"],
    ["a busy light screen", "Setting up the billing page for teams", busy(0.8), "paper"],
    ["a calm dark frame", "Setting up the billing page for teams", calm(0.1), "cinema"],
    ["a calm light frame", "Setting up the billing page for teams", calm(0.9), "editorial"],
    ["a calm mid-grey frame: the title decides", "Setup", calm(0.45), "poster"],
    ["code in the title over any frame", "Call api.get(id)", calm(0.1), "console"],
    ["an exclaimed title over any frame", "Ship it today!", busy(0.8), "pop"],
  ])("%s", (_what, title, look, theme) => {
    expect(chooseThumbnailTheme(title, look)).toBe(theme);
  });
});
