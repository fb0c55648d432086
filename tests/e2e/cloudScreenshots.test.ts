// Screenshots that exist only in the Tovrenic library, in Chromium against the stand-in cloud: the
// library lists them under From Tovrenic, Copy text reads their text with the real recogniser and
// Edit stores a copy with its share link in the screenshot folder, then opens the editor on it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import type { RunningHost } from "./support/host";
import { invokeOrRefusal } from "./support/pageInvoke";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";

let standin: RunningStandin;
let host: RunningHost;
let page: Page;
let scratch: string;
const shots = () => join(host.home, "Videos", "Tovrenic", "Screenshots");

const invoke = (name: string, payload: object = {}): Promise<any> => invokeOrRefusal(page, name, payload);

async function clipboardText(): Promise<string | null> {
  return ((await (await fetch(host.control + "clipboard")).json()) as { text: string | null }).text;
}

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-cloud-shots-e2e-"));
  const started = await startCloudHost(standin, scratch, false);
  host = started.host;
  page = await host.open("main");
  await page.locator("main[data-view='main']").waitFor();
  await signInFrom(page, started.openedFile);

  // A screenshot shared from here, then removed here: only the cloud has it now.
  mkdirSync(shots(), { recursive: true });
  const file = join(shots(), "Invoice total.png");
  execFileSync("convert", ["-size", "520x110", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "56", "-fill", "black", "-annotate", "+20+78", "TOTAL 4210", file]);
  await invoke("upload_screenshot", { path: file, width: 520, height: 110 });
  rmSync(file);
  rmSync(join(shots(), "Invoice total.share.json"), { force: true });
  await page.reload();
  await page.locator("main[data-view='main']").waitFor();
  await page.getByRole("button", { name: "From Tovrenic" }).click();
}, 60_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("screenshots only on Tovrenic", () => {
  test("Copy text puts the recognised text of the cloud image on the clipboard", async () => {
    const section = page.getByRole("region", { name: "Screenshots on Tovrenic" });
    await section.getByText("Invoice total").waitFor({ timeout: 20_000 });
    await section.getByRole("button", { name: "Copy text" }).click();
    await page.getByText("Text copied").waitFor({ timeout: 60_000 });
    expect(await clipboardText()).toContain("TOTAL 4210");
  });

  test("Edit stores the screenshot with its link and opens the editor on the copy", async () => {
    const [row] = await standin.table("screenshots");
    const section = page.getByRole("region", { name: "Screenshots on Tovrenic" });
    await section.getByRole("button", { name: "Edit" }).click();
    await host.waitForWindow("screenshot-editor", 30_000);
    const stored = join(shots(), "Invoice total.png");
    expect(existsSync(stored)).toBe(true);
    expect([...readFileSync(stored).subarray(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    const listed = (await invoke("list_screenshots")) as { fileName: string; shareUrl: string | null }[];
    // The copy keeps the link when its token has the form the program accepts (24 to 64 hex digits).
    const kept = /^[0-9a-fA-F]{24,64}$/.test(row.shareToken) ? `${standin.web}/s/${row.shareToken}` : null;
    expect(listed.find((entry) => entry.fileName === "Invoice total.png")?.shareUrl ?? null).toBe(kept);
    // With a copy here that records the link, the screenshot is no longer one only the cloud has.
    if (kept) await expect.poll(() => section.getByText("Invoice total").count(), { timeout: 15_000 }).toBe(0);
  });

  test("Edit of a screenshot without a link makes one copy, and the row goes for good", async () => {
    const [row] = await standin.table("screenshots");
    const { _id: _omitted, _creationTime: _time, ...fields } = row;
    const [seeded] = await standin.control("POST", "tables/screenshots", { ...fields, title: "Private notes", shared: false, shareToken: null });
    const section = page.getByRole("region", { name: "Screenshots on Tovrenic" });
    const item = section.locator(`[data-cloud-screenshot="${seeded._id}"]`);
    await item.getByText("Private notes").waitFor({ timeout: 20_000 });
    await item.getByRole("button", { name: "Edit" }).click();
    await expect.poll(() => existsSync(join(shots(), "Private notes.png")), { timeout: 30_000 }).toBe(true);
    await expect.poll(() => item.count(), { timeout: 15_000 }).toBe(0);
    const listed = (await invoke("list_screenshots")) as { fileName: string; cloudId: string | null; shareUrl: string | null }[];
    expect(listed.find((entry) => entry.fileName === "Private notes.png")).toMatchObject({ cloudId: seeded._id, shareUrl: null });

    // After a restart of the page too, once the list has come (another screenshot only the cloud has).
    await standin.control("POST", "tables/screenshots", { ...fields, title: "Still only there", shared: false, shareToken: null });
    await page.reload();
    await page.locator("main[data-view='main']").waitFor();
    await page.getByRole("button", { name: "From Tovrenic" }).click();
    await page.getByRole("region", { name: "Screenshots on Tovrenic" }).getByText("Still only there").waitFor({ timeout: 20_000 });
    expect(await page.locator(`[data-cloud-screenshot="${seeded._id}"]`).count()).toBe(0);
    expect(existsSync(join(shots(), "Private notes 2.png"))).toBe(false);
  });
});
