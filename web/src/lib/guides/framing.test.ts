import { describe, expect, test } from "vitest";
import type { ImageRef } from "./document";
import "../../testing/scriptedBridge";
import { RasterSurface } from "../annotations/rasterSurface";
import { newAnnotationDocument } from "../annotations/entries";
import {
  addImageFile,
  addRedactionBoxes,
  applyImageEdit,
  autoImageView,
  carryPoint,
  carryRect,
  editedPoint,
  frameToImage,
  highlightRing,
  imageHighlight,
  imageView,
  marksToAnnotations,
  sourcePoint,
} from "./framing";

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

// Image bytes in these tests are two numbers, the width and the height; the "PNG" names the drawn size.
const renderer = {
  async decode(bytes: ArrayBuffer) {
    const [width, height] = new Uint8Array(bytes);
    if (!width) throw new Error("not an image");
    return { image: RasterSurface.filled(width, height, () => [9, 9, 9, 255]) as unknown as HTMLCanvasElement, width, height };
  },
  make: (width: number, height: number) => new RasterSurface(width, height) as unknown as HTMLCanvasElement,
  async encode(surface: { width: number; height: number }) {
    return new Blob([`png ${surface.width}x${surface.height}`]);
  },
};

function storeInto(kept: Blob[]) {
  return async (png: Blob, unedited?: string) => {
    kept.push(png);
    const id = unedited ? `${unedited}.blur-${kept.length}` : `img-${kept.length}abcdef`;
    return { id, address: `asset://${id}` };
  };
}

const rendered = (width: number, height: number) => ({ png: new Blob(["x"]), width, height });

describe("applying an edit", () => {
  const photo = (extra: Partial<ImageRef> = {}): ImageRef => ({
    assetId: "a",
    width: 1000,
    height: 800,
    viewMode: "custom",
    click: { x: 50, y: 50 },
    view: { x: 100, y: 100, width: 400, height: 300 },
    suggestedRedactions: [
      { id: "r1", rect: { x: 20, y: 20, width: 40, height: 10 }, kind: "email", source: "ocr" },
      { id: "r2", rect: { x: 300, y: 300, width: 40, height: 10 }, kind: "phone", source: "ocr" },
    ],
    ...extra,
  });

  test("a crop that leaves the click outside drops it and carries what stays inside", async () => {
    const document = { ...newAnnotationDocument({ width: 1000, height: 800 }), crop: { x: 200, y: 200, width: 400, height: 400 } };
    const edit = await applyImageEdit(photo(), document, rendered(400, 400), () => undefined, storeInto([]), { x: 250, y: 250, width: 100, height: 20 });
    expect(edit.image).toMatchObject({ assetId: "a.blur-1", sourceAssetId: "a", width: 400, height: 400 });
    expect(edit.image.click).toBeUndefined();
    expect(edit.image.suggestedRedactions?.map((r) => [r.id, r.rect])).toEqual([["r2", { x: 100, y: 100, width: 40, height: 10 }]]);
    expect(edit.target).toEqual({ x: 50, y: 50, width: 100, height: 20 });
    // The custom view's corner at (100, 100) falls outside the crop.
    expect(edit.image.view).toBeUndefined();
    expect(edit.image.viewMode).toBe("auto");
  });

  test("a custom view that shrinks to one pixel wide falls back to the automatic view", async () => {
    const document = { ...newAnnotationDocument({ width: 1000, height: 800 }), resize: { width: 2, height: 800 } };
    const edit = await applyImageEdit(photo(), document, rendered(2, 800), () => undefined, storeInto([]));
    expect(edit.image.view).toBeUndefined();
    expect(edit.image.viewMode).toBe("auto");
  });

  test("re-editing an image placed on a background drops the click, the view and every suggestion", async () => {
    const framed = { ...newAnnotationDocument({ width: 1000, height: 800 }), background: { backdrop: { kind: "color", color: "#ffffff" } } };
    const edited = photo({ assetId: "a.blur-1", sourceAssetId: "a", annotations: framed as unknown as Record<string, unknown> });
    const plain = newAnnotationDocument({ width: 1000, height: 800 });
    const edit = await applyImageEdit(edited, plain, rendered(1000, 800), () => undefined, storeInto([]), { x: 1, y: 1, width: 5, height: 5 });
    expect(edit.image.sourceAssetId).toBe("a");
    expect(edit.image).not.toHaveProperty("click");
    expect(edit.image).not.toHaveProperty("view");
    expect(edit.image).not.toHaveProperty("suggestedRedactions");
    expect(edit.target).toBeUndefined();
  });

  test("without a rendering it renders the unedited image, and refuses when that has no address", async () => {
    const document = { ...newAnnotationDocument({ width: 30, height: 20 }), crop: { x: 0, y: 0, width: 10, height: 20 } };
    const kept: Blob[] = [];
    const edit = await applyImageEdit(photo({ width: 30, height: 20 }), document, undefined, (id) => (id === "a" ? "asset://a" : undefined), storeInto(kept), undefined, {
      renderer,
      fetchBytes: async () => new Uint8Array([30, 20]).buffer,
    });
    expect(new TextDecoder().decode(await kept[0].arrayBuffer())).toBe("png 10x20");
    expect([edit.image.width, edit.image.height]).toEqual([10, 20]);
    await expect(applyImageEdit(photo(), document, undefined, () => undefined, storeInto([]))).rejects.toThrow("The original image is not available.");
  });
});

describe("redaction boxes and frame marks", () => {
  test("boxes drawn on a cropped and halved image land on the unedited image, clipped, tiny ones skipped", () => {
    const annotations = { ...newAnnotationDocument({ width: 1000, height: 800 }), crop: { x: 100, y: 100, width: 500, height: 400 }, resize: { width: 250, height: 200 } };
    const image = shot({ assetId: "a.blur-1", sourceAssetId: "a", width: 250, height: 200, annotations: annotations as unknown as Record<string, unknown> });
    const document = addRedactionBoxes(image, [{ x: 10, y: 10, width: 20, height: 5 }, { x: 100, y: 100, width: 0.2, height: 0.2 }], "blur");
    expect(document.annotations).toEqual([{ id: expect.any(String), kind: "redact", rect: { x: 120, y: 120, width: 40, height: 10 }, mode: "blur", strength: 18 }]);
    expect(document.crop).toEqual({ x: 100, y: 100, width: 500, height: 400 });
  });

  test("a redaction mark running past the frame's edge is cut there, and redactions come first", () => {
    const entries = marksToAnnotations(
      [
        { kind: "arrow", x: 0.1, y: 0.1, x2: 0.2, y2: 0.3 },
        { kind: "redact", x: 0.8, y: 0.5, width: 0.5, height: 0.1 },
      ],
      1000,
      500,
    );
    expect(entries.map((e) => e.kind)).toEqual(["redact", "arrow"]);
    expect(entries[0]).toMatchObject({ rect: { x: 800, y: 250, width: 200, height: 50 }, mode: "pixelate", strength: 17 });
    expect(entries[1]).toMatchObject({ from: { x: 100, y: 50 }, to: { x: 200, y: 150 }, color: "#ff2d55", stroke: 3 });
  });

  test("a frame with a click, recognised text and marks becomes an edited image of the stored frame", async () => {
    const kept: Blob[] = [];
    const frame = { png: new Blob([new Uint8Array([40, 20])]), width: 40, height: 20 };
    const lines = [{ text: "mail me at ann@example.com", rect: { x: 0, y: 0, width: 40, height: 8 } }];
    const { image, addresses } = await frameToImage(frame, storeInto(kept), { x: 0.5, y: 0.25 }, async () => lines, [{ kind: "rect", x: 0, y: 0, width: 0.5, height: 0.5 }], { renderer });
    expect(image).toMatchObject({ assetId: "img-1abcdef.blur-2", sourceAssetId: "img-1abcdef", viewMode: "auto", click: { x: 20, y: 5 } });
    expect(image.suggestedRedactions?.[0]).toMatchObject({ id: "frame-abcdef-1", kind: "email" });
    expect(image.suggestedRedactions![0].rect.x + image.suggestedRedactions![0].rect.width).toBeLessThanOrEqual(40);
    expect(addresses).toEqual(["asset://img-1abcdef", "asset://img-1abcdef.blur-2"]);
    const without = await frameToImage(frame, storeInto([]), undefined, async () => {
      throw new Error("no text engine");
    });
    expect(without.image).toEqual({ assetId: "img-1abcdef", width: 40, height: 20, viewMode: "full" });
  });
});

describe("adding a picture by hand", () => {
  const png = (size: number, type = "image/png") => new Blob([new Uint8Array(Math.max(2, size)).fill(7)], { type });
  test.each([
    ["a GIF", new Blob([new Uint8Array([1, 1])], { type: "image/gif" }), "Choose a PNG, JPEG, or WebP image."],
    ["a PNG one byte over 25 MB", png(26_214_401), "Images can be up to 25 MB."],
    ["bytes that do not decode", new Blob([new Uint8Array([0, 0])], { type: "image/png" }), "That image could not be opened"],
  ])("%s is refused", async (_name, file, message) => {
    await expect(addImageFile(file, storeInto([]), "auto", renderer)).rejects.toThrow(message);
  });

  test("a JPEG with parameters in its type is stored with its decoded size and the guide's view mode", async () => {
    const image = await addImageFile(new Blob([new Uint8Array([12, 34])], { type: "Image/JPEG; q=1" }), storeInto([]), "full", renderer);
    expect(image).toEqual({ assetId: "img-1abcdef", width: 12, height: 34, viewMode: "full" });
  });
});
