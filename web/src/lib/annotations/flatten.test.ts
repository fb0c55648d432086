import { describe, expect, it } from "vitest";
import { newDocument, readStoredDocument, withCrop, withResize, type AnnotationDocument } from "./document";
import { analyzePixels, balanceMargins, frameLayout } from "./frame";
import { arrowOutline, contrastColor, drawAnnotatedImage, exportFileName, flatten, toolDefaults } from "./flatten";
import { RasterSurface, rasterMaker } from "./rasterSurface";
import { blur, pixelate } from "./redact";

const white = (): [number, number, number, number] => [255, 255, 255, 255];

function documentWith(width: number, height: number, annotations: object[], members: object = {}): AnnotationDocument {
  const text = JSON.stringify({ version: 1, width, height, annotations, ...members });
  return readStoredDocument(text, { width, height })!;
}

function annotated(image: RasterSurface, document: AnnotationDocument, s = 1): RasterSurface {
  const { make } = rasterMaker();
  return drawAnnotatedImage(image as unknown as HTMLCanvasElement, document, s, make) as unknown as RasterSurface;
}

describe("redaction", () => {
  it("pixelates in blocks from the region's top-left corner, smaller at the far edges", () => {
    const image = RasterSurface.filled(30, 30, (x, y) => [x * 8, y * 8, 100, 255]);
    const out = annotated(image, documentWith(30, 30, [{ kind: "redact", rect: { x: 0, y: 0, width: 30, height: 30 }, strength: 12 }]));
    const reds = Array.from({ length: 30 }, (_, x) => out.pixel(x, 0)[0]);
    // Means of x * 8 over the columns 0-11, 12-23 and 24-29.
    expect(reds).toEqual([...Array(12).fill(44), ...Array(12).fill(140), ...Array(6).fill(212)]);
    expect(out.pixel(29, 29)).toEqual([212, 212, 100, 255]);
  });

  it("leaves the pixels outside the redacted region as they were", () => {
    const image = RasterSurface.filled(20, 10, (x) => [x * 10, 0, 0, 255]);
    const out = annotated(image, documentWith(20, 10, [{ kind: "redact", rect: { x: 4.5, y: 2, width: 6, height: 3 }, strength: 4 }]));
    expect(out.pixel(3, 3)).toEqual([30, 0, 0, 255]);
    expect(out.pixel(11, 3)).toEqual([110, 0, 0, 255]);
    expect(out.pixel(5, 1)).toEqual([50, 0, 0, 255]);
    // The region snaps outwards to the columns 4-10: its first block is 4-7.
    expect(out.pixel(4, 2)[0]).toBe(55);
  });

  it("blurs on a grid n times smaller and scales it back by bilinear interpolation", () => {
    const pixels = {
      data: Uint8ClampedArray.from({ length: 12 * 12 * 4 }, (_, i) => (i % 4 === 3 ? 255 : Math.floor(i / 4) % 12 < 6 ? 0 : 255)),
      width: 12,
      height: 12,
    };
    blur(pixels, 12);
    const row = Array.from({ length: 12 }, (_, x) => pixels.data[x * 4]);
    expect(row.slice(0, 3)).toEqual([113, 113, 113]);
    expect(row[5]).toBe(125);
    expect(row[11]).toBe(142);
    expect(pixels.data[(11 * 12 + 11) * 4]).toBe(142);
    expect(pixels.data[3]).toBe(255);
  });

  it("keeps an even colour even through the blur and the pixelation", () => {
    for (const filter of [blur, pixelate]) {
      const pixels = { data: Uint8ClampedArray.from({ length: 7 * 5 * 4 }, (_, i) => [10, 200, 30, 128][i % 4]), width: 7, height: 5 };
      filter(pixels, 5);
      expect(new Set(pixels.data).size).toBe(4);
      expect([...pixels.data.slice(0, 4)]).toEqual([10, 200, 30, 128]);
    }
  });
});

describe("spotlights", () => {
  const image = () => RasterSurface.filled(100, 60, white);
  const spot = (shape: string, rect: object) => ({ kind: "spotlight", shape, rect });

  it("dims everything outside a spotlight and nothing inside it", () => {
    const out = annotated(image(), documentWith(100, 60, [spot("rect", { x: 10, y: 10, width: 80, height: 40 })]));
    expect(out.pixel(50, 30)).toEqual([255, 255, 255, 255]);
    expect(out.pixel(2, 2)).toEqual([102, 102, 102, 255]);
    expect(out.pixel(95, 55)).toEqual([102, 102, 102, 255]);
  });

  it("cuts an ellipse out where the shape asks for one", () => {
    const rect = { x: 10, y: 10, width: 80, height: 40 };
    const asRect = annotated(image(), documentWith(100, 60, [spot("rect", rect)]));
    const asEllipse = annotated(image(), documentWith(100, 60, [spot("ellipse", rect)]));
    expect(asRect.pixel(14, 14)).toEqual([255, 255, 255, 255]);
    expect(asEllipse.pixel(14, 14)).toEqual([102, 102, 102, 255]);
    expect(asEllipse.pixel(50, 30)).toEqual([255, 255, 255, 255]);
  });

  it("keeps the overlap of two spotlights lit", () => {
    const out = annotated(
      image(),
      documentWith(100, 60, [spot("rect", { x: 10, y: 10, width: 40, height: 40 }), spot("rect", { x: 30, y: 10, width: 40, height: 40 })]),
    );
    expect(out.pixel(40, 30)).toEqual([255, 255, 255, 255]);
    expect(out.pixel(80, 30)).toEqual([102, 102, 102, 255]);
  });

  it.each([
    [0, [255, 255, 255, 255]],
    [0.95, [13, 13, 13, 255]],
  ])("with spotlightDim %s darkens the outside to %j", (spotlightDim, expected) => {
    const out = annotated(image(), documentWith(100, 60, [spot("rect", { x: 10, y: 10, width: 20, height: 20 })], { spotlightDim }));
    expect(out.pixel(80, 50)).toEqual(expected);
  });

  it("places spotlights and redactions at the drawing scale", () => {
    const out = annotated(image(), documentWith(100, 60, [spot("rect", { x: 50, y: 0, width: 50, height: 60 })]), 0.5);
    expect([out.width, out.height]).toEqual([50, 30]);
    expect(out.pixel(40, 15)).toEqual([255, 255, 255, 255]);
    expect(out.pixel(10, 15)).toEqual([102, 102, 102, 255]);
  });
});

describe("flattening", () => {
  const marked = () => RasterSurface.filled(40, 30, (x, y) => [x, y, 0, 255]);

  it("draws the crop over the whole output and applies the resize", () => {
    const { make } = rasterMaker();
    const cropped = withCrop(newDocument(40, 30), { x: 10, y: 5, width: 20, height: 10 });
    const out = flatten(marked() as unknown as HTMLCanvasElement, cropped, { make }) as unknown as RasterSurface;
    expect([out.width, out.height]).toEqual([20, 10]);
    expect(out.pixel(0, 0)).toEqual([10, 5, 0, 255]);
    expect(out.pixel(19, 9)).toEqual([29, 14, 0, 255]);
    const resized = flatten(marked() as unknown as HTMLCanvasElement, withResize(cropped, { width: 40, height: 20 }), { make }) as unknown as RasterSurface;
    expect([resized.width, resized.height]).toEqual([40, 20]);
    expect(resized.pixel(39, 19)).toEqual([29, 14, 0, 255]);
  });

  it("puts a JPEG on white and leaves a PNG's transparency", () => {
    const clear = () => new RasterSurface(4, 4) as unknown as HTMLCanvasElement;
    const { make } = rasterMaker();
    const jpeg = flatten(clear(), newDocument(4, 4), { make, format: "jpeg" }) as unknown as RasterSurface;
    const png = flatten(clear(), newDocument(4, 4), { make, format: "png" }) as unknown as RasterSurface;
    expect(jpeg.pixel(1, 1)).toEqual([255, 255, 255, 255]);
    expect(png.pixel(1, 1)).toEqual([0, 0, 0, 0]);
  });

  it("draws the image into the card of its frame on the backdrop", () => {
    const { make } = rasterMaker();
    const document = { ...newDocument(40, 30), background: { backdrop: { kind: "color" as const, color: "#0000ff" }, padding: 0.2, inset: 0, autoBalance: false, shadow: 0, radius: 0, aspect: "auto" as const } };
    const out = flatten(marked() as unknown as HTMLCanvasElement, document, { make }) as unknown as RasterSurface;
    expect([out.width, out.height]).toEqual([52, 42]);
    expect(out.pixel(2, 2)).toEqual([0, 0, 255, 255]);
    expect(out.pixel(6, 6)).toEqual([0, 0, 0, 255]);
    expect(out.pixel(45, 35)).toEqual([39, 29, 0, 255]);
  });
});

describe("backdrops", () => {
  const framed = (backdrop: object) =>
    readStoredDocument(JSON.stringify({ version: 1, width: 40, height: 30, background: { backdrop, padding: 0.5, shadow: 0 } }), { width: 40, height: 30 })!;

  it.each([
    [0, [35, 60, 35, 0]],
    [90, [0, 30, 70, 30]],
    [180, [35, 0, 35, 60]],
  ])("runs a gradient of angle %i from its start to its end across the frame", (angle, ends) => {
    const { make, made } = rasterMaker();
    flatten(RasterSurface.filled(40, 30, white) as unknown as HTMLCanvasElement, framed({ kind: "gradient", colors: ["#000", "#fff"], angle }), { make });
    const final = made.find((surface) => surface.width === 70)!;
    const gradient = final.calls.find((call) => call.name === "createLinearGradient")!;
    expect((gradient.args.slice(0, 4) as number[]).map((n) => Math.round(n) + 0)).toEqual(ends);
    expect(gradient.args[4]).toEqual(["#000", "#fff"]);
  });

  it("blurs a copy reduced in steps to 64 and then 16 pixels on its longer side", () => {
    const { make, made } = rasterMaker();
    const image = RasterSurface.filled(160, 80, white) as unknown as HTMLCanvasElement;
    const document = readStoredDocument(JSON.stringify({ version: 1, width: 160, height: 80, background: { backdrop: { kind: "blurred", tint: "dark" } } }), { width: 160, height: 80 })!;
    flatten(image, document, { make });
    expect(made.map((surface) => `${surface.width}x${surface.height}`)).toContain("64x32");
    expect(made.map((surface) => `${surface.width}x${surface.height}`)).toContain("16x8");
    const final = made.find((surface) => surface.width === 180)!;
    expect(final.calls.filter((call) => call.name === "fill").map((call) => call.args[0])).toContain("rgba(0, 0, 0, 0.35)");
  });

  it("paints a wallpaper's base colour with one radial blob per preset entry", () => {
    const { make, made } = rasterMaker();
    flatten(RasterSurface.filled(40, 30, white) as unknown as HTMLCanvasElement, framed({ kind: "wallpaper", id: "night" }), { make });
    const final = made.find((surface) => surface.width === 70)!;
    expect(final.calls.find((call) => call.name === "fill")?.args[0]).toBe("#020617");
    expect(final.calls.filter((call) => call.name === "createRadialGradient").map((call) => call.args.at(-1))).toEqual([
      ["#ea580c", "#ea580c00"],
      ["#1d4ed8", "#1d4ed800"],
    ]);
  });
});

describe("frame layout", () => {
  const background = (members: object) => ({
    backdrop: { kind: "color" as const, color: "#000" },
    padding: 0.12,
    inset: 0,
    autoBalance: false,
    shadow: 0.6,
    radius: 18,
    aspect: "auto" as const,
    ...members,
  });

  it("raises the height of a square frame to its width", () => {
    const layout = frameLayout({ width: 1600, height: 900 }, background({ aspect: "1:1" }), null);
    expect([layout.width, layout.height]).toEqual([1816, 1816]);
    expect(layout.card).toEqual({ x: 108, y: 458, width: 1600, height: 900 });
    expect(layout.insetColor).toBeNull();
  });

  it("widens the card on the side that the content sits away from", () => {
    const margins = balanceMargins({ edgeColor: "#f0f0f0", content: { x: 10, y: 20, width: 150, height: 60 } }, { x: 0, y: 0, width: 200, height: 100 }, { width: 200, height: 100 })!;
    expect(margins).toEqual({ left: 10, top: 20, right: 40, bottom: 20 });
    const layout = frameLayout({ width: 200, height: 100 }, background({ autoBalance: true, padding: 0 }), margins, "#f0f0f0");
    expect(layout.card.width).toBe(230);
    expect(layout.image.x - layout.card.x).toBe(30);
    expect(layout.insetColor).toBe("#f0f0f0");
    expect(frameLayout({ width: 200, height: 100 }, background({ autoBalance: false, padding: 0 }), margins).card.width).toBe(200);
  });

  it("sizes the shadow and the corner radius from the card", () => {
    const layout = frameLayout({ width: 2160, height: 1080 }, background({ shadow: 1, radius: 20, inset: 0.1 }), null);
    expect(layout.card).toMatchObject({ width: 2376, height: 1296 });
    expect(layout.radius).toBe(20);
    expect(layout.shadow).toEqual({ blur: 1296 * 0.07, offsetY: 1296 * 0.02, alpha: 0.62 });
    expect(layout.insetColor).toBe("#ffffff");
    expect(frameLayout({ width: 100, height: 100 }, background({ shadow: 0 }), null).shadow).toBeNull();
  });
});

describe("image analysis", () => {
  it("finds the edge colour and the box of what differs from it", () => {
    const pixels = RasterSurface.filled(20, 10, (x, y) => (x >= 3 && x < 8 && y >= 2 && y < 6 ? [0, 0, 0, 255] : [250, 250, 250, 255]));
    expect(analyzePixels(pixels)).toEqual({ edgeColor: "#fafafa", content: { x: 3, y: 2, width: 5, height: 4 } });
    expect(analyzePixels(RasterSurface.filled(5, 5, white)).content).toBeNull();
  });
});

describe("drawing helpers", () => {
  it.each([
    ["#ffe14d", "#111111"],
    ["#ff2d55", "#ffffff"],
    ["#fff", "#111111"],
    ["#000000", "#ffffff"],
  ])("gives %s the contrast colour %s", (color, expected) => {
    expect(contrastColor(color)).toBe(expected);
  });

  it("shapes an arrow with its tip at the end point and a narrower tail", () => {
    const outline = arrowOutline({ x: 0, y: 0 }, { x: 100, y: 0 }, 10);
    expect(outline[3]).toEqual({ x: 100, y: 0 });
    expect(outline[2].x).toBeCloseTo(58);
    expect(Math.abs(outline[2].y)).toBeCloseTo(17);
    expect(Math.abs(outline[0].y)).toBeCloseTo(2.5);
    expect(arrowOutline({ x: 5, y: 5 }, { x: 5, y: 5 }, 4)).toEqual([]);
  });

  it.each([
    ['Report: "Q1" <draft>', "png", "Report- -Q1- -draft-.png"],
    ["  a \t\n b  ", "jpeg", "a b.jpg"],
    ["///", "png", "-.png"],
    ["   ", "png", "Screenshot.png"],
    ["x".repeat(130), "png", `${"x".repeat(120)}.png`],
  ] as const)("offers %j as %j", (title, format, expected) => {
    expect(exportFileName(title, format)).toBe(expected);
  });

  it("scales the tool defaults with the image in quarter steps", () => {
    expect(toolDefaults(1920, 1080)).toMatchObject({ stroke: 6.25, textSize: 35, highlightStroke: 27.5, pixelate: 12, blur: 24, stepSize: 45 });
    expect(toolDefaults(300, 200)).toMatchObject({ stroke: 5, pixelate: 8, blur: 16, stepSize: 36 });
  });
});
