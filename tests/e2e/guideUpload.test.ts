// Uploading a guide draft from its review screen in Chromium against the stand-in cloud: the first
// upload makes the cloud copy and cloud.json, an edit saves the next revision without sending an
// image again, a save from another client brings the conflict question, and a copy deleted on
// the site is made anew with one new upload.
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { png, writeCapturedDraft, draftsFolder } from "./support/guideDraft";
import { until } from "./support/until";
import type { RunningHost } from "./support/host";
import { invokeOrRefusal } from "./support/pageInvoke";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";
import { answerQuestions } from "./support/questions";

let standin: RunningStandin;
let host: RunningHost;
let page: Page;
let scratch: string;
const draftId = "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24";
const draftFolder = () => join(draftsFolder(host.home), draftId);
const cloudLink = () => JSON.parse(readFileSync(join(draftFolder(), "cloud.json"), "utf8"));
const dialogs: string[] = [];

const invoke = (name: string, payload: object = {}): Promise<any> => invokeOrRefusal(page, name, payload);

// The draft a finished capture leaves: capture.json, the document and two screenshots.
function writeDraft(): void {
  const image = (assetId: string, width: number, height: number) => ({ assetId, width, height, viewMode: "full" });
  writeCapturedDraft(
    host.home,
    draftId,
    {
      version: 1,
      title: "Pay an invoice",
      blocks: [
        { id: "step-aaaaaaaaaaaa", kind: "step", text: "Open **Invoices**", image: image("shot-1", 64, 40) },
        { id: "step-bbbbbbbbbbbb", kind: "step", text: "Click **Pay**", image: image("shot-2", 48, 30) },
      ],
    },
    { "shot-1": png(64, 40), "shot-2": png(48, 30) },
  );
}

const storagePuts = async () => (await standin.received()).filter((request) => request.origin === "storage" && request.method === "PUT").length;

async function upload(label: RegExp) {
  await page.getByRole("button", { name: label }).click();
  await page.getByRole("button", { name: "Update on Tovrenic" }).waitFor({ timeout: 20_000 });
}

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-guide-e2e-"));
  const started = await startCloudHost(standin, scratch, false);
  host = started.host;
  page = await host.open("main");
  await answerQuestions(page, (text) => {
    dialogs.push(text);
    return true;
  });
  await page.locator("main[data-view='main']").waitFor();
  await signInFrom(page, started.openedFile);
  writeDraft();
  await page.reload();
  await page.getByRole("button", { name: "Open Pay an invoice" }).click();
  await page.getByRole("region", { name: "Guide review" }).waitFor();
}, 60_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("uploading a guide draft", () => {
  test("the first upload makes the cloud copy and writes cloud.json", async () => {
    await upload(/^Upload to Tovrenic$/);
    const [guide] = await standin.table("sops");
    const link = cloudLink();
    expect(link).toMatchObject({ convexUrl: standin.convex, sopId: guide._id, revision: 2 });
    expect(Object.keys(link.assets).sort()).toEqual(["shot-1", "shot-2"]);
    expect(link.fingerprint).toMatch(/^[0-9a-f]{16}$/);
    expect(guide.document.title).toBe("Pay an invoice");
    expect(await storagePuts()).toBe(2);
  });

  test("an edit saves the next revision without sending an image again", async () => {
    await page.getByRole("textbox", { name: "SOP title" }).fill("Pay an invoice today");
    await upload(/^Update on Tovrenic$/);
    await until(async () => cloudLink().revision === 3, "the second save");
    expect((await standin.table("sops"))[0].document.title).toBe("Pay an invoice today");
    expect(await storagePuts()).toBe(2);
  });

  test("a save from another client asks first, then keeps my changes with force", async () => {
    const link = cloudLink();
    const theirs = await standin.callAsOtherClient("mutation", "sops:save", { sopId: link.sopId, document: { version: 1, title: "Theirs", blocks: [] }, expectedRevision: 3, force: false });
    expect(theirs.status).toBe("success");
    dialogs.length = 0;
    await upload(/^Update on Tovrenic$/);
    await until(() => dialogs.length > 0 && cloudLink().revision === 5, "the forced save");
    expect(dialogs).toEqual(["This guide was changed on Tovrenic since your last upload. Replace it with the version on this computer?"]);
    expect((await standin.table("sops"))[0].document.title).toBe("Pay an invoice today");
  });

  test("a copy deleted on the site is made anew, its images uploaded once more", async () => {
    const old = cloudLink();
    expect((await standin.callAsOtherClient("mutation", "sops:remove", { sopId: old.sopId })).status).toBe("success");
    const before = await storagePuts();
    await upload(/^Update on Tovrenic$/);
    await until(() => existsSync(join(draftFolder(), "cloud.json")) && cloudLink().sopId !== old.sopId, "the new copy");
    expect(cloudLink().uid).toMatch(/^[0-9a-f]{32}$/);
    expect(await storagePuts()).toBe(before + 2);
  });
});
