import { unzipSync, strFromU8 } from "fflate";
import { describe, expect, test } from "vitest";
import { deliverExport, resultFile } from "./deliver";
import { normalizeSopDocument, type SopDocument } from "./document";
import { exportSop } from "./exports";
import type { PlannedImage } from "./exportPlan";
import { guideImageLoader, needsRedraw, readImageInfo, redrawSize, type Redrawer } from "./imageLoader";
import { gif, jpeg, png, webp } from "../../testing/imageHeaders";

const entry = (extra: Partial<PlannedImage> = {}): PlannedImage => ({ key: "s1", role: "step", imageId: "shot", name: "step-01", alt: "Step 1", ...extra });
const image = { assetId: "shot", width: 800, height: 600, viewMode: "auto" as const };

// Records what it was asked to draw and answers a PNG of the asked size.
function recordingRedrawer() {
  const asked: { view: unknown; size: unknown }[] = [];
  const redraw: Redrawer = async (_bytes, _type, view, size, paint) => {
    asked.push({ view, size });
    const context = new Proxy({}, { get: () => () => undefined, set: () => true });
    paint(context as CanvasRenderingContext2D);
    return png(size.width, size.height);
  };
  return { asked, redraw };
}

describe("the export image loader", () => {
  test("reads the size of the four kinds from their headers", () => {
    const cases: [Uint8Array, string, number, number][] = [
      [png(3000, 20), "image/png", 3000, 20],
      [gif(640, 480), "image/gif", 640, 480],
      [jpeg(1024, 768), "image/jpeg", 1024, 768],
      [webp(2401, 10), "image/webp", 2401, 10],
    ];
    for (const [bytes, mimeType, width, height] of cases) expect(readImageInfo(bytes)).toEqual({ mimeType, width, height });
    expect(readImageInfo(new TextEncoder().encode("<html>not an image</html>"))).toBeUndefined();
    expect(readImageInfo(png(0, 10))).toBeUndefined();
  });

  test("keeps what an export can carry and re-draws the rest", () => {
    const info = { mimeType: "image/png", width: 800, height: 600 };
    const cases: [string, PlannedImage, typeof info | undefined, boolean][] = [
      ["small and whole", entry({ image }), info, false],
      ["unknown kind", entry({ image }), undefined, true],
      ["too wide", entry({ image }), { ...info, width: 2401 }, true],
      ["exactly 2,400", entry({ image }), { ...info, width: 2400 }, false],
      ["cropped view", entry({ image, view: { x: 10, y: 0, width: 400, height: 300 } }), info, true],
      ["whole view", entry({ image, view: { x: 0, y: 0, width: 800, height: 600 } }), info, false],
      ["ring", entry({ image, highlight: { style: "ring", color: "#ff0000" }, target: { x: 10, y: 10, width: 40, height: 20 } }), info, true],
    ];
    for (const [name, planned, given, redraw] of cases) expect(needsRedraw(planned, given), name).toBe(redraw);
    expect(redrawSize({ x: 0, y: 0, width: 3000, height: 1500 })).toEqual({ width: 2400, height: 1200, scale: 0.8 });
    expect(redrawSize({ x: 0, y: 0, width: 300, height: 150 })).toEqual({ width: 300, height: 150, scale: 1 });
  });

  test("loads kept images as they are, re-drawn ones as rendered PNGs, and leaves failed ones out", async () => {
    const { asked, redraw } = recordingRedrawer();
    const bytes: Record<string, Uint8Array> = { small: gif(100, 50), wide: png(3000, 1000) };
    const load = guideImageLoader(async (planned) => {
      if (planned.imageId === "broken") throw new Error("gone");
      return bytes[planned.imageId];
    }, redraw);
    expect(await load(entry({ imageId: "small" }))).toEqual({ bytes: bytes.small, mimeType: "image/gif", width: 100, height: 50 });
    expect(await load(entry({ imageId: "wide" }))).toMatchObject({ mimeType: "image/png", width: 2400, height: 800, rendered: true });
    expect(asked).toEqual([{ view: { x: 0, y: 0, width: 3000, height: 1000 }, size: { width: 2400, height: 800, scale: 0.8 } }]);
    expect(await load(entry({ imageId: "broken" }))).toBeUndefined();
    expect(await load(entry({ imageId: "missing" }))).toBeUndefined();
  });

  test("an image 3,000 pixels wide becomes a block image of the Markdown zip's manifest", async () => {
    const document = normalizeSopDocument({
      version: 1,
      title: "Wide",
      blocks: [{ id: "s1", kind: "step", text: "Open", image: { assetId: "wide", width: 3000, height: 1000 } }],
    }) as SopDocument;
    const { redraw } = recordingRedrawer();
    const result = await exportSop("markdown", {
      document,
      meta: { uid: "u", revision: 1, publishedVersion: null, now: () => new Date(Date.UTC(2025, 0, 1)) },
      loadImage: guideImageLoader(async () => png(3000, 1000), redraw),
    });
    const file = resultFile(result)!;
    const entries = unzipSync(file.bytes);
    const manifest = JSON.parse(strFromU8(entries["wide-draft/sop.json"]));
    expect(manifest.images).toBe("flattened");
    expect(manifest.blockImages).toEqual({ s1: "images/step-01.png" });
  });
});

describe("delivering an export", () => {
  test("saves files and texts through the save hook; a cancelled dialog is an error", async () => {
    const saved: [string, string][] = [];
    const hooks = { save: async (bytes: Uint8Array, name: string) => (saved.push([name, new TextDecoder().decode(bytes)]), name === "cancel.md" ? null : `/home/u/Downloads/${name}`) };
    await deliverExport({ kind: "text", fileName: "guide.md", mimeType: "text/markdown", text: "# Guide" }, hooks);
    await deliverExport({ kind: "file", fileName: "g.zip", mimeType: "application/zip", chunks: [new Uint8Array([80, 75]), new Uint8Array([3])] }, hooks);
    expect(saved).toEqual([["guide.md", "# Guide"], ["g.zip", "PK\u0003"]]);
    await expect(deliverExport({ kind: "text", fileName: "cancel.md", mimeType: "text/markdown", text: "" }, hooks)).rejects.toThrow("Export canceled");
  });

  test("print and clipboard results go to their own hooks", async () => {
    const seen: string[] = [];
    const hooks = { print: async (html: string, title: string) => void seen.push(`print ${title} ${html}`), copy: async (html: string, text: string) => void seen.push(`copy ${html} ${text}`) };
    await deliverExport({ kind: "print", html: "<p>x</p>", title: "Guide" }, hooks);
    await deliverExport({ kind: "clipboard", html: "<b>y</b>", text: "y" }, hooks);
    expect(seen).toEqual(["print Guide <p>x</p>", "copy <b>y</b> y"]);
  });
});
