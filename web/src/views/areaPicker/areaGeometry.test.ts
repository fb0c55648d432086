import { describe, expect, it } from "vitest";
import {
  defaultSettings,
  drawnRect,
  normalizeRect,
  normalizeSettings,
  parseAddress,
  resizeRect,
  sizeLimits,
  snapLinesOf,
  snapMove,
  type AreaSettings,
  type Display,
} from "./areaGeometry";

const main: Display = { id: 1, x: 0, y: 0, width: 1920, height: 1080, scale: 1 };
const side: Display = { id: 2, x: 1920, y: 0, width: 1280, height: 720, scale: 1.5 };
const settings = (changes: Partial<AreaSettings> = {}): AreaSettings => ({ ...defaultSettings, ...changes });

describe("picker address", () => {
  it("reads the displays, the area, the purpose and the restored mark", () => {
    const address = parseAddress(
      "#area-picker?display=65537&displays=65537,0,0,1920,1080,1;131073,-1280,0,1280,720,1.5&gx=100&gy=200&gw=300&gh=150&purpose=text&restored=1",
      2,
    );
    expect(address).toEqual({
      displayId: 65537,
      displays: [
        { id: 65537, x: 0, y: 0, width: 1920, height: 1080, scale: 1 },
        { id: 131073, x: -1280, y: 0, width: 1280, height: 720, scale: 1.5 },
      ],
      area: { x: 100, y: 200, width: 300, height: 150 },
      purpose: "text",
      restored: true,
      backdrop: false,
    });
  });

  it.each([
    ["&backdrop=1", true],
    ["&backdrop=true", false],
    ["&backdrop=0", false],
    ["", false],
  ])("backdrop %s", (part, backdrop) => {
    expect(parseAddress(`#area-picker?display=1&displays=1,0,0,800,600,1${part}`, 1).backdrop).toBe(backdrop);
  });

  it.each([
    ["five numbers take the page's pixel ratio", "1,0,0,800,600", [{ id: 1, x: 0, y: 0, width: 800, height: 600, scale: 2 }]],
    ["a scale that is not positive too", "1,0,0,800,600,0", [{ id: 1, x: 0, y: 0, width: 800, height: 600, scale: 2 }]],
    ["bad descriptors are skipped", "1,0,0,800;x,0,0,1,1,1;3,1,1,10,10,1,7;4,0,0,5,5,1", [{ id: 4, x: 0, y: 0, width: 5, height: 5, scale: 1 }]],
  ])("%s", (_, displays, expected) => {
    expect(parseAddress(`#area-picker?display=1&displays=${displays}`, 2).displays).toEqual(expected);
  });

  it.each([
    ["&gx=1&gy=2&gw=15&gh=100&restored=1", null, false],
    ["&gx=1&gy=2&gw=16&gh=16&restored=true", { x: 1, y: 2, width: 16, height: 16 }, false],
    ["&restored=1", null, false],
  ])("area %s", (part, area, restored) => {
    const address = parseAddress(`#area-picker?display=1&displays=1,0,0,800,600,1${part}`, 1);
    expect(address.area).toEqual(area);
    expect(address.restored).toBe(restored);
  });

  it.each([
    ["screenshot", "screenshot"],
    ["scrolling", "scrolling"],
    ["Text", "record"],
    ["", "record"],
  ])("purpose %s means %s", (purpose, expected) => {
    expect(parseAddress(`#area-picker?display=1&purpose=${purpose}`, 1).purpose).toBe(expected);
  });
});

describe("area settings", () => {
  it("gives the defaults for anything unreadable", () => {
    expect(normalizeSettings("nonsense")).toEqual(defaultSettings);
    expect(normalizeSettings({ ratio: "2:1", quickCapture: "yes", limits: { enabled: 1 } })).toEqual(defaultSettings);
  });

  it("rounds, limits and evens the sizes", () => {
    expect(
      normalizeSettings({
        ratio: "custom",
        customRatio: { width: 250.4, height: 1.6 },
        exactSize: { width: 1921, height: 10 },
        limits: { enabled: true, minWidth: 9000, minHeight: 100.4, maxWidth: 500, maxHeight: -1 },
        quickCapture: true,
      }),
    ).toEqual({
      ratio: "custom",
      customRatio: { width: 100, height: 2 },
      exactSize: { width: 1920, height: 64 },
      limits: { enabled: true, minWidth: 7680, minHeight: 100, maxWidth: 7680, maxHeight: 2160 },
      quickCapture: true,
    });
  });

  it("needs both sides of an exact size", () => {
    expect(normalizeSettings({ exactSize: { width: 800 } }).exactSize).toBeNull();
  });

  it("turns pixel limits into logical ones on a scaled display", () => {
    const limited = normalizeSettings({ limits: { enabled: true, minWidth: 20, minHeight: 361, maxWidth: 3840, maxHeight: 2161 } });
    expect(sizeLimits(limited, 1.5)).toEqual({ minWidth: 32, minHeight: 241, maxWidth: 2560, maxHeight: 1440 });
    expect(sizeLimits(defaultSettings, 1.5)).toEqual({ minWidth: 32, minHeight: 32, maxWidth: null, maxHeight: null });
  });
});

describe("rectangles", () => {
  it("draws with the ratio from the anchor's corner toward the pointer", () => {
    const wide = settings({ ratio: "16:9" });
    expect(drawnRect({ x: 100, y: 100 }, { x: 500, y: 200 }, main, wide)).toEqual({ x: 100, y: 100, width: 400, height: 225 });
    expect(drawnRect({ x: 500, y: 500 }, { x: 100, y: 400 }, main, wide)).toEqual({ x: 100, y: 275, width: 400, height: 225 });
  });

  it("keeps a drawn rectangle within its display and the maximum", () => {
    const limited = normalizeSettings({ limits: { enabled: true, minWidth: 100, maxWidth: 300, maxHeight: 3000 } });
    expect(drawnRect({ x: 1800, y: 1000 }, { x: 2500, y: 1500 }, main, defaultSettings)).toEqual({
      x: 1800,
      y: 1000,
      width: 120,
      height: 80,
    });
    expect(drawnRect({ x: 10, y: 10 }, { x: 900, y: 20 }, main, limited)).toEqual({ x: 10, y: 10, width: 300, height: 10 });
  });

  it("normalises onto the display of the centre, at least 32 a side", () => {
    expect(normalizeRect({ x: 1800, y: 10, width: 400, height: 100 }, defaultSettings, [main, side])).toEqual({
      x: 1920,
      y: 10,
      width: 400,
      height: 100,
    });
    expect(normalizeRect({ x: 1000, y: 1070, width: 10, height: 8 }, defaultSettings, [main, side])).toEqual({
      x: 989,
      y: 1048,
      width: 32,
      height: 32,
    });
  });

  it("places an exact size divided by the display's scale", () => {
    const exact = normalizeSettings({ exactSize: { width: 1920, height: 1080 } });
    expect(normalizeRect({ x: 2500, y: 300, width: 100, height: 100 }, exact, [main, side])).toEqual({
      x: 1920,
      y: 0,
      width: 1280,
      height: 720,
    });
  });

  it.each([
    ["corner with a ratio grows the width to the height", { hx: 1, hy: 1, travelX: 10, travelY: 200 }, { x: 100, y: 100, width: 533, height: 300 }],
    ["top handle sets the width from the height", { hx: 0, hy: -1, travelX: 0, travelY: -50 }, { x: 67, y: 50, width: 267, height: 150 }],
    ["left handle keeps the right edge", { hx: -1, hy: 0, travelX: -500, travelY: 0 }, { x: 0, y: 66, width: 300, height: 169 }],
  ])("resizes: %s", (_, handle, expected) => {
    const rule = { ...handle, bounds: main, aspect: 16 / 9, limits: sizeLimits(defaultSettings, 1) };
    expect(resizeRect({ x: 100, y: 100, width: 200, height: 100 }, rule)).toEqual(expected);
  });

  it("snaps a move by the nearer edge, the leading one on a tie", () => {
    const lines = snapLinesOf([{ x: 100, y: 100, width: 300, height: 300 }]);
    expect(snapMove({ x: 95, y: 500, width: 302, height: 50 }, lines)).toEqual({ x: 98, y: 500, width: 302, height: 50 });
    expect(snapMove({ x: 96, y: 500, width: 300, height: 50 }, lines)).toEqual({ x: 100, y: 500, width: 300, height: 50 });
    expect(snapMove({ x: 80, y: 500, width: 300, height: 50 }, lines)).toEqual({ x: 80, y: 500, width: 300, height: 50 });
  });
});
