// Importing a guide backup into the cloud from the page in Chromium, through the page's own cloud
// client against the stand-in: the guide is made with its images uploaded to file storage, a second
// import of the same file replaces its draft after asking, and declining leaves it as it was.
import { createHash } from "node:crypto";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { png } from "./support/guideDraft";
import { until } from "./support/until";
import type { RunningHost } from "./support/host";
import { bundleForPage } from "./support/pageBundle";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";
import { answerQuestions } from "./support/questions";

let standin: RunningStandin;
let host: RunningHost;
let page: Page;
let scratch: string;
let backup: string;
let answer = true;
const dialogs: string[] = [];
const shots = { "shot-1": png(64, 40, 0x40), "shot-2": png(48, 30, 0xc0) };
const uid = "5d1e0c3b9a8f47e6b2c4d6e8f0a1b3c5";

const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

const objectPuts = async () => (await standin.received()).filter((request) => request.method === "PUT" && request.path.startsWith("/storage/object/"));
const toast = (text: string) => page.locator("section[aria-label='Cloud import harness'] .toast", { hasText: text }).first();
const importInput = () => page.locator("section[aria-label='Cloud import harness']").getByLabel("Import guide to Tovrenic");

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-guide-cloud-import-"));
  const bundle = await bundleForPage(fileURLToPath(new URL("./support/cloudImportEntry.ts", import.meta.url)), "tovrenicCloudImport");
  const started = await startCloudHost(standin, scratch, false);
  host = started.host;
  page = await host.open("main");
  await answerQuestions(page, (text) => {
    dialogs.push(text);
    return answer;
  });
  await page.locator("main[data-view='main']").waitFor();
  await signInFrom(page, started.openedFile);
  await page.evaluate(`${bundle}\nwindow.tovrenicCloudImport = tovrenicCloudImport;`);
  await page.evaluate(() => (window as any).tovrenicCloudImport.mountImportButton());
  await until(() => importInput().isEnabled(), "the cloud client", 30_000);
  const image = (assetId: string, width: number, height: number) => ({ assetId, width, height, viewMode: "full" });
  const document = {
    version: 1,
    title: "Pay an invoice",
    blocks: [
      { id: "step-aaaaaaaaaaaa", kind: "step", text: "Open **Invoices**", image: image("shot-1", 64, 40) },
      { id: "step-bbbbbbbbbbbb", kind: "step", text: "Click **Pay**", image: image("shot-2", 48, 30) },
      // Its picture was never stored, so the backup cannot carry it.
      { id: "step-cccccccccccc", kind: "step", text: "Confirm", image: image("shot-lost", 48, 30) },
    ],
  };
  const images = Object.fromEntries(Object.entries(shots).map(([id, bytes]) => [id, bytes.toString("base64")]));
  const zip: string = await page.evaluate(([document, images]) => (window as any).tovrenicCloudImport.backupZip(document, images), [document, images] as const);
  backup = join(scratch, "pay-an-invoice-draft-tovrenic.zip");
  writeFileSync(backup, Buffer.from(zip, "base64"));
}, 120_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("importing a guide file into the cloud", () => {
  test("makes the guide with its images uploaded, and says which image the file lacked", async () => {
    await importInput().setInputFiles(backup);
    await toast("Guide imported. 1 image was not in the file.").waitFor({ timeout: 30_000 });
    const [guide] = await standin.table("sops");
    expect(guide).toMatchObject({ uid, title: "Pay an invoice", imported: true, revision: 2 });
    const assets = (await standin.table("sopAssets")).filter((asset) => asset.sopId === guide._id);
    expect(assets).toHaveLength(2);
    // The two stored pictures went up once each, as they are, and the document names them.
    const byId = new Map((await standin.table("storage")).map((object) => [object.storageId, object]));
    expect(assets.map((asset) => byId.get(asset.storageId)?.sha256).sort()).toEqual(Object.values(shots).map(sha256).sort());
    expect(assets.map((asset) => [asset.width, asset.height]).sort()).toEqual([[48, 30], [64, 40]]);
    const blocks = guide.document.blocks;
    expect(blocks.map((block: any) => block.image?.assetId)).toEqual([expect.any(String), expect.any(String), undefined]);
    expect(assets.map((asset) => asset._id).sort()).toEqual([blocks[0].image.assetId, blocks[1].image.assetId].sort());
    expect(blocks[2].text).toBe("Confirm");
    const puts = await objectPuts();
    expect(puts.map((request) => request.headers["content-type"])).toEqual(["image/png", "image/png"]);
    expect(await page.evaluate(() => (window as any).tovrenicCloudImport.imported)).toEqual([guide._id]);
  });

  test("the same file again replaces the guide's draft once the person agrees", async () => {
    dialogs.length = 0;
    answer = true;
    await importInput().setInputFiles(backup);
    await toast("Draft updated. 1 image was not in the file.").waitFor({ timeout: 30_000 });
    expect(dialogs).toEqual(["You already have “Pay an invoice”. Replace its draft with this file? Published versions stay in History."]);
    const guides = await standin.table("sops");
    expect(guides).toHaveLength(1);
    expect(guides[0].revision).toBe(3);
    expect(await objectPuts()).toHaveLength(4);
  });

  test("declining the question leaves the guide as it was", async () => {
    dialogs.length = 0;
    answer = false;
    await importInput().setInputFiles(backup);
    await until(() => dialogs.length === 1, "the question");
    await until(() => importInput().isEnabled(), "the button to be free again");
    expect((await standin.table("sops"))[0].revision).toBe(3);
    expect(await objectPuts()).toHaveLength(4);
  });

  test("a file that is no guide, and an upload storage refuses, end in their messages", async () => {
    await importInput().setInputFiles({ name: "notes.json", mimeType: "application/json", buffer: Buffer.from("shopping list") });
    await page.locator(".toast-error", { hasText: "This is not a Tovrenic guide. Choose a .zip exported from Tovrenic or a sop.json." }).first().waitFor();

    answer = true;
    await standin.script({ method: "PUT", path: "/storage/object/*", status: 403, body: "<Error/>", contentType: "application/xml", headers: { "Access-Control-Allow-Origin": "*" }, times: 1 });
    await importInput().setInputFiles(backup);
    await page.locator(".toast-error", { hasText: "Failed to upload file: Forbidden" }).first().waitFor({ timeout: 30_000 });
    expect((await standin.table("sops"))[0].revision).toBe(3);
  });
});
