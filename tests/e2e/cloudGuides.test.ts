// The guides on Tovrenic in Chromium, with the page's own database client over the stand-in's
// WebSocket sync: the library's "On Tovrenic" list follows rows written elsewhere, the cloud guide
// editor saves an edit once with the revision guard, a save by another client brings the conflict
// bar whose "Load latest" can be undone, and the publish and share dialogs change the guide's row.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { draftGuideRow, guideDocument } from "./support/cloudGuideRows";
import type { RunningHost } from "./support/host";
import { invokeOrRefusal } from "./support/pageInvoke";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";
import { until } from "./support/until";
import { answerQuestions } from "./support/questions";

let standin: RunningStandin;
let host: RunningHost;
let page: Page;
let scratch: string;
let sopId = "";

const invoke = (name: string, payload: object = {}): Promise<any> => invokeOrRefusal(page, name, payload);

const guideRow = async () => (await standin.table("sops")).find((row: any) => row._id === sopId);
const saves = async () => (await standin.received()).filter((request) => request.origin === "sync" && request.fn === "sops:save");
const stepText = () => page.getByRole("textbox", { name: "Step text" }).first();

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-cloud-guides-e2e-"));
  const started = await startCloudHost(standin, scratch, false);
  host = started.host;
  page = await host.open("main");
  await answerQuestions(page, () => true);
  await page.locator("main[data-view='main']").waitFor();
  await signInFrom(page, started.openedFile);
  await page.reload();
  await page.locator("main[data-view='main']").waitFor();
}, 60_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("guides on Tovrenic", () => {
  test("a guide made elsewhere appears in the list without a reload", async () => {
    const section = page.getByRole("region", { name: "On Tovrenic" });
    await section.getByText("Write your first guide").waitFor({ timeout: 20_000 });
    await page.evaluate(() => ((window as any).__sameDocument = true));
    const [row] = await standin.control("POST", "tables/sops", draftGuideRow("Refund a customer", "Open the order"));
    sopId = row._id;
    await section.getByRole("button", { name: "Open Refund a customer" }).waitFor();
    expect(await page.evaluate(() => (window as any).__sameDocument)).toBe(true);
    await section.getByRole("searchbox").fill("billing");
    await section.getByRole("button", { name: "Open Refund a customer" }).waitFor();
    await section.getByRole("searchbox").fill("");
  });

  test("an edit of a step is saved once, with the next revision", async () => {
    await page.getByRole("button", { name: "Open Refund a customer" }).click();
    await stepText().waitFor({ timeout: 15_000 });
    expect(page.url()).toContain(`#/sops/${sopId}`);
    const before = (await saves()).length;
    await stepText().fill("Open the order page");
    await until(async () => (await page.getByRole("status", { name: "Save state" }).textContent()) === "Saved", "the save");
    await page.waitForTimeout(1_500);
    const sent = (await saves()).slice(before);
    expect(sent).toHaveLength(1);
    const row = await guideRow();
    expect(row.revision).toBe(2);
    expect(row.document.blocks[0].text).toBe("Open the order page");
  });

  test("a save by another client brings the conflict bar; load latest shows theirs and undo brings mine back", async () => {
    const theirs = await standin.callAsOtherClient("mutation", "sops:save", {
      sopId,
      document: guideDocument("Refund a customer", "Their step text"),
      expectedRevision: 2,
      force: false,
    });
    expect(theirs.status).toBe("success");
    await stepText().fill("My step text");
    await page.getByText("This guide changed in another tab or by an agent.").waitFor({ timeout: 15_000 });
    expect(await page.getByRole("status", { name: "Save state" }).textContent()).toBe("Changed elsewhere");
    expect((await guideRow()).document.blocks[0].text).toBe("Their step text");

    await page.getByRole("button", { name: "Load latest" }).click();
    await page.getByText("Loaded the latest version. Undo brings yours back.").waitFor();
    expect(await stepText().inputValue()).toBe("Their step text");

    await page.getByRole("button", { name: "Undo (Ctrl+Z)" }).click();
    expect(await stepText().inputValue()).toBe("My step text");
    await until(async () => (await guideRow()).document.blocks[0].text === "My step text", "saving mine on their revision");
    expect((await guideRow()).revision).toBe(4);
  });

  test("publishing makes version 1 and sharing changes access, password, embedding and the link", async () => {
    await page.locator(".cloud-toolbar").getByRole("button", { name: "Publish" }).click();
    const publish = page.getByRole("dialog", { name: "Publish" });
    await publish.getByRole("heading", { name: "Publish v1" }).waitFor();
    await publish.getByRole("textbox", { name: "What changed? (optional)" }).fill("First version");
    await publish.getByRole("button", { name: "Publish" }).click();
    await page.getByText("Published v1").waitFor();
    let row = await guideRow();
    expect(row.publishedVersion).toBe(1);
    expect(row.publishedRevision).toBe(row.revision);
    const versions = await standin.table("sopVersions");
    expect(versions).toEqual([expect.objectContaining({ sopId, number: 1, changeNote: "First version" })]);

    await page.locator(".cloud-toolbar").getByRole("button", { name: "Share" }).click();
    const share = page.getByRole("dialog", { name: "Share guide" });
    await share.getByText("People with access see the latest published version (v1).").waitFor();
    expect(await share.getByRole("radio", { name: /Anyone with the link and password/ }).isDisabled()).toBe(true);
    await share.getByRole("radio", { name: /^Anyone with the link No sign-in/ }).click();
    await page.getByText("Link is on").waitFor();
    await until(async () => (await guideRow()).access === "link", "link access");

    await share.getByLabel("Password", { exact: true }).fill("short");
    expect(await share.getByRole("button", { name: "Set password" }).isDisabled()).toBe(true);
    await share.getByLabel("Password", { exact: true }).fill("correct horse");
    await share.getByRole("button", { name: "Set password" }).click();
    await page.getByText("Password set · password access is on").waitFor();
    await until(async () => (await guideRow()).hasPassword === true, "the password");
    expect(await share.getByLabel("Password", { exact: true }).inputValue()).toBe("");

    await share.getByRole("switch", { name: /Allow embedding/ }).click();
    await until(async () => (await guideRow()).allowEmbed === true, "embedding");
    await share.getByText(`${standin.web.replace(/\/+$/, "")}/p/tok1/embed`, { exact: false }).waitFor();

    const token = (await guideRow()).shareToken;
    await share.getByRole("button", { name: "Make a new link" }).click();
    await page.getByText("New link made").waitFor();
    row = await guideRow();
    expect(row.shareToken).not.toBe(token);
    await share.getByRole("radio", { name: /^Private/ }).click();
    await page.getByText("Only you can open this guide now").waitFor();
    await until(async () => (await guideRow()).access === "private", "private access");
  });

  test("the history restores the published version into the draft, and the export reads the draft from Tovrenic", async () => {
    await page.getByRole("dialog", { name: "Share guide" }).getByRole("button", { name: "Close" }).click();
    await stepText().fill("A draft edit");
    await until(async () => (await guideRow()).document.blocks[0].text === "A draft edit", "the draft edit");
    await page.getByText("Unpublished changes.").waitFor();

    await page.locator(".cloud-toolbar").getByRole("button", { name: "History" }).click();
    const history = page.getByRole("dialog", { name: "History" });
    await history.getByText("First version · 1 steps").waitFor();
    await history.getByText("Live").waitFor();
    await history.getByRole("button", { name: "Restore" }).click();
    await page.getByText("Restored v1 into the draft").waitFor();
    await until(async () => (await stepText().inputValue()) === "My step text", "the editor's reload");
    expect((await guideRow()).document.blocks[0].text).toBe("My step text");

    await page.locator(".cloud-toolbar").getByRole("button", { name: "Export" }).click();
    const exporting = page.getByRole("dialog", { name: "Export guide" });
    await exporting.getByRole("button", { name: /^Markdown/ }).waitFor();
    expect((await standin.received()).some((request) => request.fn === "sops:exportData")).toBe(true);
    await exporting.getByRole("button", { name: "Close" }).click();
  });

  test("the list's menu archives and restores a guide", async () => {
    await page.locator(".cloud-toolbar").getByRole("button", { name: "SOPs" }).click();
    const section = page.getByRole("region", { name: "On Tovrenic" });
    const card = section.locator(`[data-sop-id="${sopId}"]`);
    await card.getByRole("button", { name: "Guide actions" }).click();
    await card.getByRole("menuitem", { name: "Archive" }).click();
    await page.getByText("Guide archived").waitFor();
    await until(async () => (await guideRow()).status === "archived", "archiving");
    await section.getByText("No guides match").waitFor();
    await section.getByRole("tab", { name: "Archived" }).click();
    await card.getByRole("button", { name: "Guide actions" }).click();
    await card.getByRole("menuitem", { name: "Restore" }).click();
    await page.getByText("Guide restored").waitFor();
    await until(async () => (await guideRow()).status !== "archived", "restoring");
  });

  test("the list's import button makes a cloud guide of a sop.json and opens it", async () => {
    await page.getByRole("tab", { name: "Active" }).click();
    const file = join(scratch, "sop.json");
    writeFileSync(file, JSON.stringify(guideDocument("Close the month", "Export the ledger")));
    await page.getByLabel("Import guide to Tovrenic").setInputFiles(file);
    await page.getByText("Guide imported.").waitFor({ timeout: 15_000 });
    await expect.poll(async () => (await stepText().inputValue()), { timeout: 15_000 }).toBe("Export the ledger");
    const imported = (await standin.table("sops")).find((row: any) => row.title === "Close the month");
    expect(imported?.document?.blocks?.[0]?.text).toBe("Export the ledger");
  });
});
