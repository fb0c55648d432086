import { unzipSync } from "fflate";
import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type SopDocument } from "./document";
import type { PlannedImage } from "./exportPlan";
import { exportSop, exportSopText, loadPlanImages, type ExportLoadedImage, type ExportRequest } from "./exports";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Send an invoice", ...input });
  if (!document) throw new Error("refused");
  return document;
}

const img = (assetId: string, extra: Record<string, unknown> = {}) => ({ assetId, width: 40, height: 30, ...extra });
const bytesOf = (text: string) => new TextEncoder().encode(text);
const loader = (wide: string[] = []) => async (entry: PlannedImage): Promise<ExportLoadedImage> => ({
  bytes: bytesOf(`image ${entry.imageId}`),
  mimeType: "image/png",
  width: 40,
  height: 30,
  rendered: wide.includes(entry.imageId),
});

function request(document: SopDocument, extra: Partial<ExportRequest> = {}): ExportRequest {
  return { document, meta: { uid: "u1", revision: 4, publishedVersion: null, now: () => new Date(Date.UTC(2025, 0, 2)) }, loadImage: loader(), ...extra };
}

function unzip(result: Awaited<ReturnType<typeof exportSop>>): Record<string, string> {
  if (result.kind !== "file") throw new Error("not a file");
  const files = unzipSync(result.chunks[0]);
  return Object.fromEntries(Object.entries(files).map(([name, data]) => [name, new TextDecoder().decode(data)]));
}

const document = guide({
  blocks: [
    { id: "s1", kind: "step", text: "Open", image: img("a") },
    { id: "s2", kind: "step", text: "Hidden", image: img("b"), imageHidden: true },
    { id: "s3", kind: "step", text: "Framed", image: img("c", { renderedAssetId: "c-framed" }) },
    { id: "f1", kind: "image", image: img("d"), caption: "Result" },
  ],
});

describe("zip packages", () => {
  test("the Markdown zip holds the README, the images in plan order and the manifest last", async () => {
    const result = await exportSop("markdown", request(document, { loadImage: loader(["a"]) }));
    expect(result).toMatchObject({ kind: "file", fileName: "send-an-invoice-draft.zip", mimeType: "application/zip" });
    const files = unzip(result);
    expect(Object.keys(files)).toEqual([
      "send-an-invoice-draft/README.md",
      "send-an-invoice-draft/images/step-01.png",
      "send-an-invoice-draft/images/step-03.png",
      "send-an-invoice-draft/images/figure-01.png",
      "send-an-invoice-draft/sop.json",
    ]);
    expect(files["send-an-invoice-draft/README.md"]).toContain("![Step 1: Open](images/step-01.png)");
    expect(files["send-an-invoice-draft/images/step-03.png"]).toBe("image c-framed");
    const manifest = JSON.parse(files["send-an-invoice-draft/sop.json"]);
    expect(manifest.images).toBe("flattened");
    expect(manifest.blockImages).toEqual({ s1: "images/step-01.png", s3: "images/step-03.png" });
    expect(manifest.assets).toEqual({ d: "images/figure-01.png" });
  });

  test("the HTML site of a guide without a logo has no logo file or element", async () => {
    const files = unzip(await exportSop("html-site", request(document)));
    expect(Object.keys(files).some((name) => name.includes("logo"))).toBe(false);
    expect(files["send-an-invoice-draft/index.html"]).not.toContain("sop-logo");
    expect(files["send-an-invoice-draft/assets/sop.css"]).toContain("--sop-accent");
    expect(files["send-an-invoice-draft/index.html"]).toContain('src="assets/images/step-01.png"');
  });

  test("the backup zip holds the stored document first and the image and its rendered copy apart", async () => {
    const files = unzip(await exportSop("json", request(document)));
    const names = Object.keys(files);
    expect(names[0]).toBe("send-an-invoice-draft/sop.json");
    expect(names.slice(1)).toEqual(["a", "b", "c", "c-framed", "d"].map((_, index) => `send-an-invoice-draft/assets/asset-00${index + 1}.png`));
    const manifest = JSON.parse(files[names[0]]);
    expect(manifest.assets).toMatchObject({ c: "assets/asset-003.png", "c-framed": "assets/asset-004.png" });
    expect(manifest.document.blocks[1].imageHidden).toBe(true);
  });
});

describe("other results", () => {
  test("PDF is a print job, the single file a text with embedded images, rich text a clipboard item", async () => {
    const pdf = await exportSop("pdf", request(document));
    expect(pdf).toMatchObject({ kind: "print", title: "send-an-invoice-draft" });
    const single = await exportSop("html-single", request(document));
    expect(single.kind === "text" && single.text).toContain(`src="data:image/png;base64,${btoa("image a")}"`);
    const clip = await exportSop("rich-html", request(document));
    expect(clip.kind === "clipboard" && clip.text).toContain("**1.** Open");
  });

  test("a failing image is left out and progress counts every image", async () => {
    const progress: [number, number][] = [];
    const result = await exportSop("html-single", request(document, { loadImage: async (entry) => (entry.imageId === "a" ? undefined : loader()(entry)), onProgress: (done, total) => progress.push([done, total]) }));
    expect(result.kind === "text" && result.text).toContain("Image unavailable");
    expect(progress[0]).toEqual([0, 3]);
    expect(progress.at(-1)).toEqual([3, 3]);
  });
});

describe("loading images", () => {
  test("loads at most four at a time, starting in plan order", async () => {
    let running = 0;
    let most = 0;
    const started: string[] = [];
    const plan = Array.from({ length: 10 }, (_, index) => ({ key: `k${index}`, role: "step" as const, imageId: `i${index}`, name: `n${index}`, alt: "" }));
    const images = await loadPlanImages(plan, async (entry) => {
      started.push(entry.key);
      most = Math.max(most, ++running);
      await new Promise((resolve) => setTimeout(resolve, 1));
      running--;
      if (entry.key === "k3") throw new Error("broken");
      return { bytes: new Uint8Array(), mimeType: "image/png", width: 1, height: 1 };
    });
    expect(most).toBe(4);
    expect(started).toEqual(plan.map((entry) => entry.key));
    expect(images.size).toBe(9);
  });
});

describe("text exports", () => {
  test("use the caller's paths and say the links expire; shared guides use public addresses", () => {
    const paths = new Map([["a", "../assets/a.png"]]);
    const local = exportSopText("markdown", request(document), paths);
    expect(local).toMatchObject({ fileName: "send-an-invoice-draft.md", linksExpire: true });
    expect(local.text).toContain("![Step 1: Open](../assets/a.png)");
    const shared = exportSopText("markdown", request(document, { access: "link", shareToken: "tok", origin: "https://app.example/" }), paths);
    expect(shared.linksExpire).toBe(false);
    expect(shared.text).toContain("(https://app.example/p/tok/image/a)");
    const html = exportSopText("html", request(document));
    expect(html.text).toContain("Image unavailable");
    expect(exportSopText("json", request(document)).fileName).toBe("send-an-invoice-draft.sop.json");
  });
});
