import { describe, expect, test } from "vitest";
import {
  newSopBlock,
  newSopDocument,
  remapSopAssets,
  shareableSopDocument,
  sopAssetIds,
  sopDocumentBytes,
  sopOutline,
  sopStats,
  sopStepNumbers,
  validateSopDocument,
} from "./derived";
import { normalizeSopDocument, type SopDocument } from "./document";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, ...input });
  if (!document) throw new Error("refused");
  return document;
}

const image = (assetId: string, extra: Record<string, unknown> = {}) => ({ assetId, width: 100, height: 100, ...extra });
const redaction = { id: "r1", rect: { x: 0, y: 0, width: 10, height: 10 } };

const sample = guide({
  title: "Send an invoice",
  summary: "How to **send** one",
  coverAssetId: "cover.png",
  branding: { logoAssetId: "logo.png" },
  source: { kind: "desktop", captureId: "cap", capturedAt: 1, client: "Tovrenic" },
  blocks: [
    { id: "h1", kind: "header", text: "Prepare" },
    { id: "s1", kind: "step", text: "Open **Billing**", textEdited: true, capturedAt: 9, videoId: "v1", image: image("a.png", { sourceAssetId: "a-raw.png", annotations: { version: 1 }, suggestedRedactions: [redaction] }), action: { type: "click", value: "x", container: "Menu" }, target: { label: "Billing", role: "tab", app: "Mail", rect: { x: 1, y: 1, width: 5, height: 5 } } },
    { id: "s2", kind: "step", text: "Pick a customer", image: image("b.png", { renderedAssetId: "b-framed.png" }), imageHidden: true },
    { id: "h2", kind: "header", text: "Send", level: 1 },
    { id: "c1", kind: "callout", title: "Careful", text: "Check the total" },
    { id: "s3", kind: "step", text: "Press Send", target: { app: "Mail" } },
    { id: "i1", kind: "image", image: image("c.png"), caption: "The result" },
    { id: "v1", kind: "video", video: { videoId: "vid", shareUrl: "https://example.com/v", startMs: 0 }, poster: image("poster.png") },
    { id: "v2", kind: "video", video: { videoId: "vid2", startMs: 5, endMs: 9 } },
  ],
});

describe("validation", () => {
  test("reports the problems of a guide in order", () => {
    const document = guide({ blocks: [{ id: "s1", kind: "step", text: "", note: "only a note" }, { id: "i1", kind: "image", image: image("x", { suggestedRedactions: [redaction, { ...redaction, id: "r2" }] }) }] });
    expect(validateSopDocument(document)).toEqual([
      { level: "warning", message: "Give the guide a title." },
      { level: "warning", message: "This step has no instruction.", blockId: "s1" },
      { level: "warning", message: "2 possible sensitive areas to review.", blockId: "i1" },
    ]);
  });

  test("asks for a step, counts one area in the singular, and refuses a guide over 900,000 bytes", () => {
    expect(validateSopDocument(guide({ title: "T" }))).toEqual([{ level: "error", message: "Add at least one step." }]);
    expect(validateSopDocument(sample)).toContainEqual({ level: "warning", message: "1 possible sensitive area to review.", blockId: "s1" });
    const base = guide({ title: "Big", blocks: [{ id: "s", kind: "step", text: "x" }] });
    const filler = 900_001 - sopDocumentBytes({ ...base, summary: "" });
    const big = { ...base, summary: "é".repeat(Math.floor(filler / 2)) + "a".repeat(filler % 2) };
    expect(sopDocumentBytes(big)).toBe(900_001);
    expect(validateSopDocument(big)).toEqual([{ level: "error", message: "This guide is too large to save. Split it into two guides." }]);
    expect(validateSopDocument({ ...big, summary: big.summary.slice(1) })).toEqual([]);
  });
});

describe("numbers, outline and statistics", () => {
  test("numbers steps continuously or per section", () => {
    expect([...sopStepNumbers(sample)]).toEqual([["s1", 1], ["s2", 2], ["s3", 3]]);
    const perSection = { ...sample, settings: { ...sample.settings, numbering: "per-section" as const } };
    expect([...sopStepNumbers(perSection)]).toEqual([["s1", 1], ["s2", 2], ["s3", 1]]);
  });

  test("the outline names the first step only when a step comes before the next header", () => {
    const document = guide({
      blocks: [
        { id: "h1", kind: "header", text: "**One**" },
        { id: "t", kind: "text", text: "intro" },
        { id: "s1", kind: "step", text: "a" },
        { id: "h2", kind: "header", text: "Two", level: 2 },
        { id: "h3", kind: "header", text: "Three" },
      ],
    });
    expect(sopOutline(document)).toEqual([
      { id: "h1", text: "One", level: 1, firstStep: 1 },
      { id: "h2", text: "Two", level: 2 },
      { id: "h3", text: "Three", level: 1 },
    ]);
  });

  test("counts steps, shown screenshots, sections, words, minutes and pending redactions", () => {
    expect(sopStats(sample)).toEqual({ steps: 3, screenshots: 2, sections: 2, words: 22, minutes: 1, pendingRedactions: 1 });
    const long = guide({ blocks: Array.from({ length: 30 }, (_, index) => ({ kind: "step", text: `word ${"w ".repeat(20)}${index}` })) });
    expect(sopStats(long).minutes).toBe(Math.round((30 * 22 + 2) / 200 + 30 / 6));
  });
});

describe("images", () => {
  test("lists the distinct images the guide shows, with the originals when asked", () => {
    expect(sopAssetIds(sample)).toEqual(["cover.png", "logo.png", "a.png", "b.png", "b-framed.png", "c.png", "poster.png"]);
    expect(sopAssetIds(sample, true)).toContain("a-raw.png");
  });

  test("remaps shown images when known and drops the other references that are not", () => {
    const remapped = remapSopAssets(sample, { "a.png": "A", "a-raw.png": "A-raw", "logo.png": "LOGO" });
    const ids = sopAssetIds(remapped, true);
    expect(ids).toEqual(["LOGO", "A", "A-raw", "b.png", "c.png", "poster.png"]);
    expect(remapped.coverAssetId).toBeUndefined();
    expect(sopAssetIds(sample)).toContain("cover.png");
  });
});

describe("the shareable form", () => {
  const shared = shareableSopDocument(sample);
  const block = (id: string) => shared.blocks.find((candidate) => candidate.id === id) as unknown as Record<string, unknown>;

  test("leaves out capture details, hidden pictures, originals and suggestions", () => {
    expect(block("s1")).toEqual({
      id: "s1",
      kind: "step",
      text: "Open **Billing**",
      action: { type: "click" },
      target: { label: "Billing", role: "tab", rect: { x: 1, y: 1, width: 5, height: 5 } },
      image: { assetId: "a.png", width: 100, height: 100, viewMode: "auto" },
    });
    expect(block("s2")).toEqual({ id: "s2", kind: "step", text: "Pick a customer" });
    expect(block("s3")).toEqual({ id: "s3", kind: "step", text: "Press Send" });
    expect(shared.source).toEqual({ kind: "desktop" });
  });

  test("a video with a share address loses its id; one without keeps only its times", () => {
    expect(block("v1").video).toEqual({ shareUrl: "https://example.com/v", startMs: 0 });
    expect(block("v2").video).toEqual({ startMs: 5, endMs: 9 });
  });

  test("does not change the document it was given", () => {
    expect(sample.blocks[1]).toMatchObject({ textEdited: true, videoId: "v1" });
  });
});

describe("new documents and blocks", () => {
  test("a new document is valid as the normaliser sees it", () => {
    const document = newSopDocument({ title: `  ${"T".repeat(200)} `, summary: "s", blocks: [newSopBlock("step")], source: { kind: "manual" } });
    expect(document.title).toHaveLength(160);
    expect(normalizeSopDocument(document)).toEqual(document);
    expect(newSopDocument().title).toBe("Untitled guide");
  });

  test.each([
    ["step", {}, { kind: "step", text: "New step" }],
    ["header", {}, { kind: "header", level: 1, text: "New section" }],
    ["callout", {}, { kind: "callout", tone: "tip", text: "" }],
    ["text", { text: "Hello" }, { kind: "text", text: "Hello" }],
  ] as const)("a new %s block", (kind, options, expected) => {
    const block = newSopBlock(kind, options);
    expect(block).toMatchObject(expected);
    expect(block.id).toMatch(new RegExp(`^${kind}-[0-9a-f]{12}$`));
  });
});
