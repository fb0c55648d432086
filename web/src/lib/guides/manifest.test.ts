import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type SopDocument, type StepBlock } from "./document";
import { keepPresentImages, mapImportedImages, readImportedGuide, resolvePackagePath, writeExportManifest } from "./manifest";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Guide", ...input });
  if (!document) throw new Error("refused");
  return document;
}

const image = (assetId: string, extra: Record<string, unknown> = {}) => ({ assetId, width: 100, height: 80, ...extra });
const document = guide({
  coverAssetId: "cover",
  blocks: [
    { id: "s1", kind: "step", text: "Open", image: image("a", { sourceAssetId: "a-raw", annotations: { version: 1 }, alt: "Alt", highlight: { style: "ring", color: "#00ff00" } }), target: { label: "Go", rect: { x: 1, y: 1, width: 5, height: 5 } } },
    { id: "i1", kind: "image", image: image("b") },
    { id: "s2", kind: "step", text: "Close", image: image("c"), imageHidden: true },
    { id: "v1", kind: "video", video: { videoId: "v", startMs: 0 }, poster: image("p") },
  ],
});

describe("the export manifest", () => {
  test("writes its keys in order, flattened exactly when block images are listed", () => {
    const meta = { uid: "u", revision: 3, publishedVersion: null, changeNote: "  ", now: () => new Date(Date.UTC(2024, 4, 1, 9, 30)) };
    const baked = JSON.parse(writeExportManifest(document, meta, { assets: { a: "images/a.png" }, blockImages: {} }));
    expect(Object.keys(baked)).toEqual(["format", "uid", "revision", "publishedVersion", "exportedAt", "images", "assets", "document"]);
    expect(baked).toMatchObject({ format: "tovrenic.sop/v1", exportedAt: "2024-05-01T09:30:00.000Z", images: "baked" });
    const text = writeExportManifest(document, { ...meta, changeNote: "Fixed" }, { assets: {}, blockImages: { s1: "images/s1.png" } });
    expect(text.endsWith("}\n")).toBe(true);
    expect(text).toContain('\n  "format": "tovrenic.sop/v1",');
    expect(JSON.parse(text)).toMatchObject({ changeNote: "Fixed", images: "flattened", blockImages: { s1: "images/s1.png" } });
  });

  test("a written manifest reads back as the same guide", () => {
    const uid = "0123456789abcdef0123456789abcdef";
    const text = writeExportManifest(document, { uid, revision: 1, publishedVersion: 2 }, { assets: { a: "images/a.png" }, blockImages: {} });
    expect(readImportedGuide(text)).toEqual({ document, uid, images: "baked", assets: new Map([["a", "images/a.png"]]), blockImages: new Map() });
  });
});

describe("reading an imported file", () => {
  test.each([
    ["a bare document", { version: 1, title: "Bare" }, { images: "baked", assets: 0 }],
    ["a manifest of another format with a document", { format: "other", document: { version: 1 }, assets: { a: "x" }, images: "flattened" }, { images: "flattened", assets: 1 }],
  ])("%s", (_name, input, expected) => {
    const imported = readImportedGuide(input);
    expect(imported?.images).toBe(expected.images);
    expect(imported?.assets.size).toBe(expected.assets);
  });

  test.each([
    ["unparsable text", "{"],
    ["an array", [{ version: 1 }]],
    ["a manifest whose document is not version 1", { format: "tovrenic.sop/v1", document: { version: 2 } }],
    ["a manifest without a document", { format: "tovrenic.sop/v1" }],
  ])("%s is no guide", (_name, input) => {
    expect(readImportedGuide(input)).toBeUndefined();
  });

  test.each([
    ["0123456789ABCDEF0123456789ABCDEF", undefined],
    ["0123456789abcdef0123456789abcde", undefined],
    ["0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"],
  ])("uid %s", (uid, expected) => {
    expect(readImportedGuide({ format: "tovrenic.sop/v1", uid, document: { version: 1 } })?.uid).toBe(expected);
  });

  test("keeps at most 5,000 map entries and drops long keys, long paths and non-texts", () => {
    const assets: Record<string, unknown> = Object.fromEntries(Array.from({ length: 6000 }, (_, index) => [`id${index}`, `p${index}`]));
    expect(readImportedGuide({ document: { version: 1 }, assets })?.assets.size).toBe(5000);
    const odd = { long: "p".repeat(301), ["k".repeat(201)]: "p", number: 5, ok: "p".repeat(300) };
    expect([...(readImportedGuide({ document: { version: 1 }, assets: odd })?.assets.keys() ?? [])]).toEqual(["ok"]);
  });
});

describe("package paths", () => {
  test.each([
    ["", "images/a.png", "images/a.png"],
    ["export", "./images//a.png", "export/images/a.png"],
    ["export", "../a.png", "a.png"],
    ["export", "../../../etc/passwd", "etc/passwd"],
  ])("%s + %s", (base, path, expected) => {
    expect(resolvePackagePath(base, path)).toBe(expected);
  });
});

describe("mapping images on import", () => {
  test("flattened block images replace the picture whole; the rest go through the assets map", () => {
    const imported = readImportedGuide({
      format: "tovrenic.sop/v1",
      images: "flattened",
      assets: { a: "images/a.png", "a-raw": "images/a-raw.png", c: "images/c.png", p: "images/p.png" },
      blockImages: { s1: "images/s1.png", i1: "images/missing.png" },
      document,
    })!;
    const uploads = new Map([
      ["images/s1.png", { assetId: "new-s1", width: 50, height: 40 }],
      ["images/c.png", { assetId: "new-c", width: 100, height: 80 }],
    ]);
    const mapped = mapImportedImages(imported, uploads);
    const [s1, i1, s2, v1] = mapped.blocks as StepBlock[];
    expect(s1.image).toEqual({ assetId: "new-s1", width: 50, height: 40, viewMode: "full", alt: "Alt", highlight: { style: "none", color: "#00ff00" } });
    expect(s1.target).toEqual({ label: "Go" });
    expect((i1 as unknown as { image: { assetId: string } }).image.assetId).toBe("b");
    expect(s2.image?.assetId).toBe("new-c");
    expect((v1 as unknown as { poster: { assetId: string } }).poster.assetId).toBe("p");
    expect(mapped.coverAssetId).toBeUndefined();
  });
});

describe("keeping only the images a draft has", () => {
  test("drops missing images: image blocks go, steps stay without their picture", () => {
    const { document: kept, dropped } = keepPresentImages(document, new Set(["a", "p"]));
    expect(dropped).toBe(2);
    expect(kept.blocks.map((block) => block.id)).toEqual(["s1", "s2", "v1"]);
    expect(kept.blocks[0]).toMatchObject({ image: { assetId: "a" } });
    expect(kept.blocks[0]).not.toHaveProperty("image.sourceAssetId");
    expect(kept.blocks[0]).not.toHaveProperty("image.annotations");
    expect(kept.blocks[1]).toEqual({ id: "s2", kind: "step", text: "Close" });
    expect(kept.coverAssetId).toBeUndefined();
  });
});
