import { describe, expect, it } from "vitest";
import {
  documentText,
  newAnnotationId,
  newDocument,
  outputSize,
  readStoredDocument,
  stepNumbers,
  withAnnotation,
  withCrop,
  withResize,
  type Annotation,
} from "./document";

const image = { width: 400, height: 300 };

function stored(members: object = {}): string {
  return JSON.stringify({ version: 1, width: 400, height: 300, annotations: [], crop: null, ...members });
}

function readOne(annotation: object): Annotation | undefined {
  return readStoredDocument(stored({ annotations: [annotation] }), image)?.annotations[0];
}

describe("reading a stored annotation document", () => {
  it.each([
    ["no text", null],
    ["text that is not JSON", "{version: 1"],
    ["an array", "[1]"],
    ["another version", stored({ version: 2 })],
    ["a version written as text", stored({ version: "1" })],
    ["a document for an image of another size", stored({ width: 401 })],
    ["a width beyond the largest image", JSON.stringify({ version: 1, width: 100001, height: 300 })],
  ])("ignores %s", (_case, text) => {
    expect(readStoredDocument(text, image)).toBeNull();
  });

  it("rounds the stored size before comparing it with the image", () => {
    expect(readStoredDocument(stored({ width: 399.6, height: 300.2 }), image)?.width).toBe(400);
  });

  it("gives a new document's defaults for missing members", () => {
    const text = JSON.stringify({ version: 1, width: 400, height: 300, annotations: "many" });
    expect(readStoredDocument(text, image)).toEqual(newDocument(400, 300));
    expect(newDocument(399.5, 0.2)).toMatchObject({ width: 400, height: 1, spotlightDim: 0.6 });
  });

  it.each([
    ["a stroke too wide for the image", { kind: "rect", rect: { x: 0, y: 0, width: 10, height: 10 }, stroke: 1000 }, { stroke: 100 }],
    ["a stroke that is not a number", { kind: "line", from: { x: 0, y: 0 }, to: { x: 5, y: 5 }, stroke: "3" }, { stroke: 6 }],
    ["a thin stroke", { kind: "line", from: { x: 0, y: 0 }, to: { x: 5, y: 5 }, stroke: 0.2 }, { stroke: 1 }],
    ["points far outside", { kind: "arrow", from: { x: -5000, y: 5000 }, to: { x: 1, y: 2 } }, { from: { x: -400, y: 600 } }],
    ["an upper-case colour with blanks", { kind: "line", from: { x: 0, y: 0 }, to: { x: 1, y: 1 }, color: " #ABC " }, { color: "#abc" }],
    ["a colour name", { kind: "line", from: { x: 0, y: 0 }, to: { x: 1, y: 1 }, color: "red" }, { color: "#ff2d55" }],
    ["a highlight without colour", { kind: "highlight", points: [{ x: 1, y: 1 }] }, { color: "#ffe14d" }],
    ["a negative rectangle", { kind: "ellipse", rect: { x: 50, y: 40, width: -20, height: -10 } }, { rect: { x: 30, y: 30, width: 20, height: 10 } }],
    ["a fill that is only truthy", { kind: "rect", rect: { x: 0, y: 0, width: 1, height: 1 }, fill: 1 }, { fill: false }],
    ["text too large", { kind: "text", at: { x: 1, y: 1 }, text: "Hi", size: 999 }, { size: 133.33333333333334 }],
    ["a redaction of an unknown mode", { kind: "redact", rect: { x: 0, y: 0, width: 9, height: 9 }, mode: "smear", strength: 1 }, { mode: "pixelate", strength: 2 }],
    ["a spotlight of an unknown shape", { kind: "spotlight", rect: { x: 0, y: 0, width: 9, height: 9 }, shape: "star" }, { shape: "rect" }],
    ["a step without size", { kind: "step", at: { x: 1, y: 1 } }, { size: 40 }],
    ["a tiny step", { kind: "step", at: { x: 1, y: 1 }, size: 2 }, { size: 8 }],
  ])("repairs %s", (_case, annotation, expected) => {
    expect(readOne({ id: "a1", ...annotation })).toMatchObject(expected);
  });

  it.each([
    ["an unknown kind", { kind: "cloud", rect: { x: 0, y: 0, width: 1, height: 1 } }],
    ["text of blanks", { kind: "text", at: { x: 1, y: 1 }, text: "  \n " }],
    ["text that is not a string", { kind: "text", at: { x: 1, y: 1 }, text: 5 }],
    ["a pen whose points are all invalid", { kind: "pen", points: [{ x: "1", y: 2 }, null, { x: Infinity, y: 0 }] }],
    ["a pen without points", { kind: "pen", points: {} }],
    ["a line without its end", { kind: "line", from: { x: 1, y: 1 } }],
    ["a rectangle with a text width", { kind: "rect", rect: { x: 1, y: 1, width: "9", height: 9 } }],
  ])("drops %s", (_case, annotation) => {
    expect(readOne({ id: "a1", ...annotation })).toBeUndefined();
  });

  it("keeps an annotation's valid id and replaces an invalid one", () => {
    const line = { kind: "line", from: { x: 0, y: 0 }, to: { x: 1, y: 1 } };
    expect(readOne({ id: "keep_me-1", ...line })?.id).toBe("keep_me-1");
    for (const id of ["", "has space", "x".repeat(65), 7]) expect(readOne({ id, ...line })?.id).toMatch(/^a[0-9a-z-]+$/);
  });

  it("writes members in the document's order, id and kind first", () => {
    const text = stored({ annotations: [{ stroke: 3, to: { y: 2, x: 1 }, color: "#fff", from: { x: 0, y: 0 }, kind: "arrow", id: "z" }] });
    const document = readStoredDocument(text, image)!;
    expect(documentText(document)).toBe(
      '{"version":1,"width":400,"height":300,"annotations":[{"id":"z","kind":"arrow","from":{"x":0,"y":0},"to":{"x":1,"y":2},"color":"#fff","stroke":3}],"crop":null,"resize":null,"background":null,"spotlightDim":0.6}',
    );
  });

  it("keeps the first 500 annotations, drops invalid ones among them and cuts pens and text", () => {
    const many = Array.from({ length: 501 }, (_, i) => ({ id: `s${i}`, kind: "step", at: { x: i, y: 0 } }));
    many[3] = { id: "bad", kind: "step", at: null } as never;
    const document = readStoredDocument(stored({ annotations: many }), image)!;
    expect(document.annotations).toHaveLength(499);
    expect(document.annotations.at(-1)?.id).toBe("s499");

    const pen = readOne({ kind: "pen", points: Array.from({ length: 5001 }, (_, x) => ({ x: x % 400, y: 1 })) });
    expect(pen?.kind === "pen" && pen.points.length).toBe(5000);
    const text = readOne({ kind: "text", at: { x: 0, y: 0 }, text: "é".repeat(2001) });
    expect(text?.kind === "text" && text.text.length).toBe(2000);
  });

  it.each([
    ["fractions snapped outwards", { x: 10.5, y: 0, width: 100.2, height: 50 }, { x: 10, y: 0, width: 101, height: 50 }],
    ["the whole image", { x: 0, y: 0, width: 400, height: 300 }, null],
    ["a crop beyond the image clipped to it", { x: -20, y: 250, width: 100, height: 100 }, { x: 0, y: 250, width: 80, height: 50 }],
    ["a crop reaching past the whole image", { x: -1, y: -1, width: 500, height: 400 }, null],
    ["a crop outside the image", { x: 500, y: 0, width: 10, height: 10 }, null],
    ["a crop that is not a rectangle", { x: 1, y: 1 }, null],
    ["a crop of text", "all", null],
  ])("reads %s", (_case, crop, expected) => {
    expect(readStoredDocument(stored({ crop }), image)?.crop).toEqual(expected);
  });

  it.each([
    [{ width: 800.4, height: "tall" }, { width: 800, height: 1 }],
    [{ width: 99999, height: -5 }, { width: 16384, height: 1 }],
    ["small", null],
  ])("reads the resize %j as %j", (resize, expected) => {
    expect(readStoredDocument(stored({ resize }), image)?.resize).toEqual(expected);
  });

  it.each([
    [2, 0.95],
    [-1, 0],
    ["dark", 0.6],
  ])("reads spotlightDim %j as %j", (spotlightDim, expected) => {
    expect(readStoredDocument(stored({ spotlightDim }), image)?.spotlightDim).toBe(expected);
  });

  it.each([
    ["a gradient with one valid colour", { backdrop: { kind: "gradient", colors: ["#fff", "nope"] } }, null],
    ["a background without backdrop", { padding: 0.2 }, null],
    ["an unknown wallpaper", { backdrop: { kind: "wallpaper", id: "sunset" } }, null],
    ["a colour backdrop of an invalid colour", { backdrop: { kind: "color", color: "#12345" } }, null],
  ])("drops %s", (_case, background, expected) => {
    expect(readStoredDocument(stored({ background }), image)?.background).toEqual(expected);
  });

  it("repairs a background's values and keeps its backdrop's valid colours", () => {
    const background = {
      backdrop: { kind: "gradient", colors: ["#AABBCCDD", "#123", "x", "#1234", "#000000", "#ffffff"], angle: -90 },
      padding: 2,
      inset: -1,
      autoBalance: "yes",
      shadow: "soft",
      radius: 200,
      aspect: "2:1",
    };
    expect(readStoredDocument(stored({ background }), image)?.background).toEqual({
      backdrop: { kind: "gradient", colors: ["#aabbccdd", "#123", "#1234", "#000000"], angle: 270 },
      padding: 0.5,
      inset: 0,
      autoBalance: false,
      shadow: 0.6,
      radius: 80,
      aspect: "auto",
    });
  });

  it.each([
    [{ kind: "gradient", colors: ["#000", "#fff"], angle: 720 + 45 }, { kind: "gradient", colors: ["#000", "#fff"], angle: 45 }],
    [{ kind: "gradient", colors: ["#000", "#fff"] }, { kind: "gradient", colors: ["#000", "#fff"], angle: 135 }],
    [{ kind: "blurred", tint: "sepia" }, { kind: "blurred", tint: "none" }],
    [{ kind: "image", imageId: "bad id", color: "#FFF" }, { kind: "color", color: "#fff" }],
    [{ kind: "image", imageId: "beach_1" }, { kind: "image", imageId: "beach_1", color: "#18181b" }],
  ])("reads the backdrop %j as %j", (backdrop, expected) => {
    expect(readStoredDocument(stored({ background: { backdrop } }), image)?.background?.backdrop).toEqual(expected);
  });
});

describe("changing a document", () => {
  const document = newDocument(400, 300);

  it("clears the resize when the crop is set and stores a resize equal to the crop as none", () => {
    const resized = withResize(document, { width: 200, height: 150 });
    expect(resized.resize).toEqual({ width: 200, height: 150 });
    const cropped = withCrop(resized, { x: 10.2, y: 10, width: 100, height: 50 });
    expect(cropped.crop).toEqual({ x: 10, y: 10, width: 101, height: 50 });
    expect(cropped.resize).toBeNull();
    expect(withResize(cropped, { width: 101.2, height: 50 }).resize).toBeNull();
    expect(withResize(document, { width: 40000, height: 0 }).resize).toEqual({ width: 16384, height: 1 });
  });

  it("takes the output size from the resize, else the crop, else the image", () => {
    expect(outputSize(document)).toEqual({ width: 400, height: 300 });
    const cropped = withCrop(document, { x: 0, y: 0, width: 100, height: 100 });
    expect(outputSize(cropped)).toEqual({ width: 100, height: 100 });
    expect(outputSize(withResize(cropped, { width: 50, height: 60 }))).toEqual({ width: 50, height: 60 });
  });

  it("adds nothing to a document that holds 500 annotations", () => {
    let full = document;
    for (let i = 0; i < 500; i++) full = withAnnotation(full, { id: `s${i}`, kind: "step", at: { x: 0, y: 0 }, color: "#fff", size: 40 });
    expect(withAnnotation(full, { id: "more", kind: "step", at: { x: 0, y: 0 }, color: "#fff", size: 40 })).toBe(full);
  });

  it("numbers steps in document order", () => {
    const doc = readStoredDocument(
      stored({ annotations: [{ kind: "step", at: { x: 1, y: 1 } }, { kind: "line", from: { x: 0, y: 0 }, to: { x: 1, y: 1 } }, { kind: "step", at: { x: 2, y: 2 } }] }),
      image,
    )!;
    expect([...stepNumbers(doc.annotations).values()]).toEqual([1, 2]);
  });

  it("makes ids that differ and fit the id rule", () => {
    const first = newAnnotationId(1000);
    const second = newAnnotationId(1000);
    expect(first).not.toBe(second);
    expect(first).toMatch(/^a[0-9a-z]+[0-9a-f-]{8}$/);
    expect(first.length).toBeLessThanOrEqual(64);
  });
});
