// The views a signed-in person sees, checked by axe-core like the others: the library's guides on
// Tovrenic and its library menu, a guide's editor with its publish and share dialogs, and the
// settings' account sections, with the program signed in to the stand-in cloud.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { seriousFindings } from "./support/axe";
import { draftGuideRow } from "./support/cloudGuideRows";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import type { RunningHost } from "./support/host";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";

let standin: RunningStandin;
let host: RunningHost;
let page: Page;
let scratch: string;

beforeAll(async () => {
  standin = await startCloudStandin();
  // A person in one organization, so that the library menu offers it.
  await standin.setUser({
    id: "user_e2eaxe00001",
    name: "Grace Hopper",
    email: "grace@example.com",
    organizations: [{ orgId: "org_navy", name: "Navy", role: "org:admin" }],
  });
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-axe-cloud-"));
  const started = await startCloudHost(standin, scratch, true);
  host = started.host;
  page = await host.open("main");
  await page.locator("main[data-view='main']").waitFor();
  await signInFrom(page, started.openedFile);
  await standin.control("POST", "tables/sops", draftGuideRow("Refund a customer", "Open the order"));
  await page.reload();
  await page.locator("main[data-view='main']").waitFor();
}, 60_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("signed in", () => {
  test("the library with a guide on Tovrenic", async () => {
    await page.getByRole("region", { name: "On Tovrenic" }).getByRole("button", { name: "Open Refund a customer" }).waitFor({ timeout: 20_000 });
    expect(await seriousFindings(page)).toEqual([]);
  });

  test("the library menu", async () => {
    const opener = page.locator(".library-menu > button");
    await opener.click();
    await page.locator(".library-menu-popup").waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await opener.click();
    await page.locator(".library-menu-popup").waitFor({ state: "detached" });
  });

  test("a guide's editor, and its publish and share dialogs", async () => {
    await page.getByRole("button", { name: "Open Refund a customer" }).click();
    await page.getByRole("textbox", { name: "Step text" }).first().waitFor({ timeout: 15_000 });
    expect(await seriousFindings(page)).toEqual([]);

    await page.locator(".cloud-toolbar").getByRole("button", { name: "Publish" }).click();
    const publish = page.getByRole("dialog", { name: "Publish" });
    await publish.getByRole("heading", { name: "Publish v1" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await publish.getByRole("button", { name: "Publish" }).click();
    await page.getByText("Published v1").waitFor();

    await page.locator(".cloud-toolbar").getByRole("button", { name: "Share" }).click();
    const share = page.getByRole("dialog", { name: "Share guide" });
    await share.getByRole("radio", { name: /^Private/ }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await share.getByRole("button", { name: "Close" }).click();
    await page.locator(".cloud-toolbar").getByRole("button", { name: "SOPs" }).click();
    await page.getByRole("region", { name: "On Tovrenic" }).waitFor();
  });

  test("the settings' sections", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = page.locator("[data-view='settings']");
    await settings.waitFor();
    const sections = await settings.locator("[data-settings-section]").evaluateAll((cards) =>
      cards.map((card) => (card as HTMLElement).dataset.settingsSection!),
    );
    for (const [index, section] of sections.entries()) {
      await settings.locator(".settings-nav button").nth(index).click();
      await expect.poll(() => settings.locator(".settings-nav [aria-current='true']").count()).toBe(1);
      expect([section, ...(await seriousFindings(page, `[data-settings-section='${section}']`))]).toEqual([section]);
    }
  });
});
