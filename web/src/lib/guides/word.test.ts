import { unzipSync } from "fflate";
import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type SopDocument } from "./document";
import { pictureExtent, sopToWord, xmlText, type LoadedImage } from "./word";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Guide", ...input });
  if (!document) throw new Error("refused");
  return document;
}

const png = (width: number, height: number): LoadedImage => ({ bytes: new Uint8Array([137, 80, 78, 71]), mimeType: "image/png", width, height });
const decoder = new TextDecoder();

function parts(bytes: Uint8Array): Record<string, Uint8Array> {
  return unzipSync(bytes);
}

function xml(bytes: Uint8Array, name: string): Document {
  const text = decoder.decode(parts(bytes)[name]);
  const parsed = new DOMParser().parseFromString(text, "application/xml");
  expect(parsed.getElementsByTagName("parsererror")).toHaveLength(0);
  return parsed;
}

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const paragraphs = (document: Document) => [...document.getElementsByTagNameNS(W, "p")];
const text = (element: Element) => [...element.getElementsByTagNameNS(W, "t")].map((node) => node.textContent).join("");

describe("the Word file", () => {
  test("holds its parts in order, all well-formed, with the pictures numbered as placed", () => {
    const document = guide({
      blocks: [
        { id: "s1", kind: "step", text: "Open **Billing**", image: { assetId: "a", width: 10, height: 10 } },
        { id: "i1", kind: "image", image: { assetId: "b", width: 10, height: 10 }, caption: "Result" },
      ],
    });
    const bytes = sopToWord(document, { now: () => new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 678)) }, new Map([["s1", png(300, 200)], ["i1", { ...png(20, 20), mimeType: "image/jpeg" }]]));
    expect(Object.keys(parts(bytes))).toEqual([
      "[Content_Types].xml",
      "_rels/.rels",
      "docProps/core.xml",
      "docProps/app.xml",
      "word/document.xml",
      "word/styles.xml",
      "word/settings.xml",
      "word/_rels/document.xml.rels",
      "word/media/image1.png",
      "word/media/image2.jpg",
    ]);
    for (const name of ["[Content_Types].xml", "word/styles.xml", "word/settings.xml", "docProps/app.xml"]) xml(bytes, name);
    expect(decoder.decode(parts(bytes)["docProps/core.xml"])).toContain("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2025-01-02T03:04:05Z</dcterms:created>");
    const body = xml(bytes, "word/document.xml");
    const extent = body.getElementsByTagName("wp:extent")[0];
    expect([extent.getAttribute("cx"), extent.getAttribute("cy")]).toEqual(["2857500", "1905000"]);
    expect(body.getElementsByTagName("wp:docPr")[0].getAttribute("descr")).toBe("Step 1: Open Billing");
    const rels = decoder.decode(parts(bytes)["word/_rels/document.xml.rels"]);
    expect(rels).toContain('Id="rId10" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"');
  });

  test.each([
    [4000, 1000, { cx: 5_760_000, cy: 1_440_000 }],
    [300, 200, { cx: 2_857_500, cy: 1_905_000 }],
    [500, 2000, { cx: 1_710_000, cy: 6_840_000 }],
  ])("a picture of %s × %s pixels", (width, height, expected) => {
    expect(pictureExtent(width, height)).toEqual(expected);
  });

  test("a step without image or note is not kept with the next paragraph; with a note it is", () => {
    const body = xml(sopToWord(guide({ blocks: [{ id: "a", kind: "step", text: "Alone" }, { id: "b", kind: "step", text: "With", note: "A note" }] })), "word/document.xml");
    const steps = paragraphs(body).filter((paragraph) => paragraph.getElementsByTagNameNS(W, "pStyle")[0]?.getAttribute("w:val") === "Step");
    expect(steps.map((step) => [text(step), step.getElementsByTagNameNS(W, "keepNext").length])).toEqual([
      ["1.  Alone", 0],
      ["2.  With", 1],
    ]);
  });

  test("every link gets an external relationship of its own, numbered from rId10", () => {
    const document = guide({ blocks: [{ id: "s", kind: "step", text: "See [docs](https://example.com/) and [again](https://example.com/)" }], branding: { hideAttribution: true } });
    const rels = decoder.decode(parts(sopToWord(document))["word/_rels/document.xml.rels"]);
    expect(rels.match(/Id="rId1\d" Type="[^"]+hyperlink" Target="https:\/\/example.com\/" TargetMode="External"/g)).toHaveLength(2);
    expect(rels).toContain('Id="rId10"');
    expect(rels).toContain('Id="rId11"');
  });

  test("with the attribution hidden and no source address there is no footer", () => {
    const hidden = xml(sopToWord(guide({ branding: { hideAttribution: true } })), "word/document.xml");
    expect(paragraphs(hidden).some((paragraph) => text(paragraph).includes("Made with"))).toBe(false);
    const shown = xml(sopToWord(guide({}), { sourceUrl: "https://example.com/g" }), "word/document.xml");
    expect(paragraphs(shown).some((paragraph) => text(paragraph) === "Made with Tovrenic · View online")).toBe(true);
  });

  test("a WebP step image is left out and the step keeps its text", () => {
    const document = guide({ blocks: [{ id: "s", kind: "step", text: "Open", image: { assetId: "a", width: 10, height: 10 } }] });
    const bytes = sopToWord(document, {}, new Map([["s", { ...png(10, 10), mimeType: "image/webp" }]]));
    expect(Object.keys(parts(bytes)).some((name) => name.startsWith("word/media/"))).toBe(false);
    expect(paragraphs(xml(bytes, "word/document.xml")).some((paragraph) => text(paragraph) === "1.  Open")).toBe(true);
  });

  test("texts lose form feeds and U+FFFF and are escaped", () => {
    expect(xmlText('a\fb\uFFFF<c> & "d"')).toBe("ab&lt;c&gt; &amp; &quot;d&quot;");
  });

  test("a callout is a shaded one-cell table followed by an empty paragraph", () => {
    const body = xml(sopToWord(guide({ blocks: [{ id: "c", kind: "callout", tone: "warning", text: "Hot" }] })), "word/document.xml");
    const table = body.getElementsByTagNameNS(W, "tbl")[0];
    expect(table.getElementsByTagNameNS(W, "shd")[0].getAttribute("w:fill")).toBe("FFFBEB");
    expect(table.getElementsByTagNameNS(W, "left")[0].getAttribute("w:sz")).toBe("24");
    expect(text(table)).toBe("WarningHot");
  });
});
