// Exporting a captured guide draft from its review screen in Chromium: every format of the export
// menu lands where the Save dialog was answered (or on the clipboard, or in the print dialog), and
// each result opens in the tool it is for: the Word file in pandoc, the HTML in the browser with
// its images, the print page as a PDF that shows the steps, and the backup zip imported back as
// the same guide.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { draftsFolder, png, writeCapturedDraft } from "./support/guideDraft";
import { until } from "./support/until";
import { closeBrowser, removeTemporaryHome, startHost, type RunningHost } from "./support/host";
import { zipEntries } from "./support/zipEntries";

let host: RunningHost;
let page: Page;
let out: string;
const draftId = "0b7e4f2a-9c3d-4a51-8e6f-1d2c3b4a5f60";
const stepTitles = ["Open Invoices", "Click Pay", "Confirm the payment"];
const shots = { "shot-1": png(320, 200, 0x60), "shot-2": png(240, 150, 0xb0) };
// The print page each print of the page handed to the browser.
const printed: string[] = [];

function writeDraft(): void {
  writeCapturedDraft(
    host.home,
    draftId,
    {
      version: 1,
      title: "Pay an invoice",
      blocks: [
        { id: "head-aaaaaaaaaaaa", kind: "header", text: "Paying", level: 1 },
        {
          id: "step-aaaaaaaaaaaa",
          kind: "step",
          text: "Open **Invoices**",
          target: { label: "Invoices", role: "button", rect: { x: 40, y: 30, width: 80, height: 24 } },
          image: { assetId: "shot-1", width: 320, height: 200, viewMode: "full", click: { x: 80, y: 42 }, highlight: { style: "ring", color: "#ff2d55" } },
        },
        { id: "step-bbbbbbbbbbbb", kind: "step", text: "Click **Pay**", image: { assetId: "shot-2", width: 240, height: 150, viewMode: "full", highlight: { style: "none", color: "#ff2d55" } } },
        { id: "step-cccccccccccc", kind: "step", text: "Confirm the payment" },
      ],
    },
    shots,
  );
}

const exportDialog = () => page.getByRole("dialog", { name: "Export guide" });

// Chooses a format in the export menu and waits for its message.
async function exportAs(format: string, done: string | RegExp): Promise<void> {
  const button = exportDialog().locator(`button[data-export-format="${format}"]`);
  await button.click();
  await page.locator(".toast", { hasText: done }).first().waitFor({ timeout: 30_000 });
  await until(() => button.isEnabled(), "the menu to be free again");
}

// Exports a file format to `name` in the output folder, answering the Save dialog with it.
async function exportFile(format: string, name: string, done: string | RegExp): Promise<string> {
  const path = join(out, name);
  await host.answerDialog(path);
  await exportAs(format, done);
  await until(() => existsSync(path), `${name} to be written`);
  return path;
}

// Opens an HTML file in Chromium and answers the natural width of each of its images once loaded.
async function imageWidths(path: string): Promise<number[]> {
  const viewer = await page.context().newPage();
  try {
    await viewer.goto(pathToFileURL(path).href, { waitUntil: "load" });
    return await viewer.evaluate(async () => {
      const images = [...document.images];
      await Promise.all(images.map((image) => image.decode().catch(() => undefined)));
      return images.map((image) => image.naturalWidth);
    });
  } finally {
    await viewer.close();
  }
}

function unpack(zip: string, into: string): Map<string, Buffer> {
  const entries = zipEntries(readFileSync(zip));
  for (const [name, bytes] of entries) {
    mkdirSync(dirname(join(into, name)), { recursive: true });
    writeFileSync(join(into, name), bytes);
  }
  return entries;
}

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "tovrenic-guide-export-"));
  host = await startHost();
  page = await host.open("main");
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
  // The print page goes to the print dialog through the frame's print(); here it is kept instead.
  // The frame runs no script of its own, so its print() is replaced from the window that prints it.
  await page.exposeBinding("__printedPage", (_source, html: string) => void printed.push(html));
  await page.addInitScript(() => {
    if (window !== window.top) return;
    const contentWindow = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, "contentWindow")!.get!;
    Object.defineProperty(HTMLIFrameElement.prototype, "contentWindow", {
      configurable: true,
      get(this: HTMLIFrameElement) {
        const view = contentWindow.call(this) as Window | null;
        if (view && this.getAttribute("aria-hidden") === "true") {
          const frame = this;
          view.print = () => {
            (window as unknown as { __printedPage(html: string): void }).__printedPage(frame.contentDocument!.documentElement.outerHTML);
            view.dispatchEvent(new Event("afterprint"));
          };
        }
        return view;
      },
    });
  });
  writeDraft();
  await page.reload();
  await page.getByRole("button", { name: "Open Pay an invoice" }).click();
  await page.getByRole("region", { name: "Guide review" }).waitFor();
  await page.getByRole("button", { name: "Export", exact: true }).click();
  await exportDialog().waitFor();
}, 60_000);

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
  if (out) await removeTemporaryHome(out);
});

describe("exporting a guide draft", () => {
  test("the Word file opens in pandoc and shows every step", async () => {
    const path = await exportFile("docx", "Invoice guide.docx", "Word file downloaded");
    // The title paragraph is the document's title to pandoc, which a standalone text shows at the top.
    const text = execFileSync("pandoc", ["--standalone", "--from", "docx", "--to", "plain", path], { encoding: "utf8" });
    for (const title of ["Pay an invoice", ...stepTitles]) expect(text).toContain(title);
    const media = [...zipEntries(readFileSync(path)).keys()].filter((name) => name.startsWith("word/media/"));
    expect(media).toHaveLength(2);
  });

  test("the single HTML file shows every image in the browser", async () => {
    const path = await exportFile("html-single", "invoice.html", "HTML file downloaded");
    const html = readFileSync(path, "utf8");
    for (const title of stepTitles) expect(html).toContain(title.split(" ").pop());
    const widths = await imageWidths(path);
    expect(widths).toHaveLength(2);
    for (const width of widths) expect(width).toBeGreaterThan(0);
  });

  test("the HTML site opens from its folder with its images and makes no outside request", async () => {
    const path = await exportFile("html-site", "invoice-site.zip", "HTML site downloaded");
    const site = join(out, "site");
    const entries = unpack(path, site);
    const names = [...entries.keys()];
    expect(names).toEqual(expect.arrayContaining(["pay-an-invoice-draft/index.html", "pay-an-invoice-draft/assets/sop.css", "pay-an-invoice-draft/assets/sop.js", "pay-an-invoice-draft/sop.json"]));
    expect(names.filter((name) => name.includes("/assets/images/"))).toHaveLength(2);
    const index = join(site, "pay-an-invoice-draft", "index.html");
    expect(readFileSync(index, "utf8")).not.toMatch(/(src|href)="https?:/);
    const widths = await imageWidths(index);
    expect(widths.length).toBeGreaterThanOrEqual(2);
    for (const width of widths) expect(width).toBeGreaterThan(0);
  });

  test("the Markdown zip holds README.md, its images and the manifest with the drawn ring", async () => {
    const path = await exportFile("markdown", "invoice-md.zip", "Markdown zip downloaded");
    const entries = zipEntries(readFileSync(path));
    const readme = entries.get("pay-an-invoice-draft/README.md")!.toString("utf8");
    for (const title of stepTitles) expect(readme).toContain(title.split(" ").pop());
    const manifest = JSON.parse(entries.get("pay-an-invoice-draft/sop.json")!.toString("utf8"));
    // The first step's ring is drawn into its picture for the export; the second goes as stored.
    expect(manifest.images).toBe("flattened");
    expect(manifest.blockImages).toEqual({ "step-aaaaaaaaaaaa": "images/step-01.png" });
    expect(manifest.assets).toEqual({ "shot-2": "images/step-02.png" });
    expect(entries.get("pay-an-invoice-draft/images/step-02.png")!.equals(shots["shot-2"])).toBe(true);
    expect(entries.get("pay-an-invoice-draft/images/step-01.png")!.equals(shots["shot-1"])).toBe(false);
  });

  test("the Confluence and Quorvel files land under their names with the steps", async () => {
    const confluence = await exportFile("confluence", "invoice.confluence.xml", /^Confluence file downloaded/);
    const xml = readFileSync(confluence, "utf8");
    expect(xml).toContain("Invoices");
    expect(xml).toContain("step-01.png");
    const quorvel = await exportFile("quorvel", "invoice.quorvel.json", /^Quorvel file downloaded|^Check before importing/);
    const file = JSON.parse(readFileSync(quorvel, "utf8"));
    expect(JSON.stringify(file)).toContain("Confirm the payment");
  });

  test("a cancelled Save dialog writes nothing and says so", async () => {
    await host.answerDialog(null);
    await exportAs("quorvel", "Export canceled");
    expect(readdirSync(out).filter((name) => name.endsWith(".quorvel.json"))).toHaveLength(1);
  });

  test("the rich text copy puts the steps on the clipboard as HTML and text", async () => {
    await exportAs("rich-html", "Copied. Paste it into your page.");
    const copied = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      return { html: await (await item.getType("text/html")).text(), text: await (await item.getType("text/plain")).text() };
    });
    for (const title of stepTitles) {
      expect(copied.html).toContain(title.split(" ").pop());
      expect(copied.text).toContain(title.split(" ").pop());
    }
  });

  test("the print page becomes a PDF whose pages show every step", async () => {
    printed.length = 0;
    await exportAs("pdf", "Print dialog opened");
    await until(() => printed.length === 1, "the print page");
    const pdfPage = await page.context().newPage();
    const pdf = join(out, "printed.pdf");
    try {
      await pdfPage.setContent(printed[0], { waitUntil: "load" });
      const widths = await pdfPage.evaluate(() => [...document.images].map((image) => image.naturalWidth));
      expect(widths.length).toBeGreaterThanOrEqual(2);
      for (const width of widths) expect(width).toBeGreaterThan(0);
      await pdfPage.pdf({ path: pdf, format: "A4" });
    } finally {
      await pdfPage.close();
    }
    const text = execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" });
    for (const title of ["Pay an invoice", ...stepTitles]) expect(text.replace(/\s+/g, " ")).toContain(title);
    // The invisible print frame is gone once printing finished.
    await until(async () => (await page.locator("iframe[aria-hidden='true']").count()) === 0, "the print frame to go");
  });

  test("the backup zip imported back through Import guide gives the same guide", async () => {
    const path = await exportFile("json", "invoice-backup.zip", "Backup downloaded");
    const entries = zipEntries(readFileSync(path));
    const manifest = JSON.parse(entries.get("pay-an-invoice-draft/sop.json")!.toString("utf8"));
    expect(manifest).toMatchObject({ format: "tovrenic.sop/v1", images: "baked", assets: { "shot-1": "assets/asset-001.png", "shot-2": "assets/asset-002.png" } });
    await exportDialog().getByRole("button", { name: "Close" }).click();
    await page.getByRole("button", { name: "Library", exact: true }).click();
    await page.getByLabel("Import guide").setInputFiles(path);
    await page.locator(".toast", { hasText: "Guide imported." }).first().waitFor({ timeout: 20_000 });
    await page.getByRole("region", { name: "Guide review" }).waitFor();
    const imported = readdirSync(draftsFolder(host.home)).filter((id) => id !== draftId);
    expect(imported).toHaveLength(1);
    const folder = join(draftsFolder(host.home), imported[0]);
    expect(JSON.parse(readFileSync(join(folder, "sop.json"), "utf8"))).toEqual(manifest.document);
    for (const [assetId, bytes] of Object.entries(shots)) expect(readFileSync(join(folder, "assets", `${assetId}.png`)).equals(bytes)).toBe(true);
  });
});
