// The settings screen of the main window in Chromium, served by the program's browser host: the
// self-timer choices land in the page's storage, and the screen is left and reached again.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

let host: RunningHost;
let browser: LaunchedBrowser;
let page: Page;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto((await host.waitForWindow("main")).url);
  await page.locator("main[data-view='main']").waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
});

async function openSettings(): Promise<void> {
  if ((await page.locator("[data-view='settings']").count()) === 0)
    await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.locator("[data-view='settings']").waitFor();
}

describe("self-timer", () => {
  test("opens a stored 7 as a custom value and turns Off into 15", async () => {
    await page.evaluate(() => localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 7, screenshot: 0 })));
    await page.reload();
    await page.locator("main[data-view='main']").waitFor();
    await openSettings();
    await expect(page.locator("#timer-record").inputValue()).resolves.toBe("custom");
    await expect(page.getByLabel("Before recording, seconds").inputValue()).resolves.toBe("7");
    await page.locator("#timer-screenshot").selectOption("custom");
    await expect(page.getByLabel("Before a screenshot, seconds").inputValue()).resolves.toBe("15");
    const stored = await page.evaluate(() => localStorage.getItem("tovrenic-self-timer"));
    expect(JSON.parse(stored!)).toEqual({ record: 7, screenshot: 15 });
  });
});

describe("leaving and reaching the settings", () => {
  test("Escape goes back to the library, and open-settings comes back at a section", async () => {
    await openSettings();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator("[data-view='settings']").count()).toBe(0);
    await expect
      .poll(async () => {
        await page.evaluate(() => (window as any).__TOVRENIC__.emit("open-settings", { section: "about" }));
        return page.locator("[data-view='settings'] .settings-nav [aria-current='true']").textContent();
      })
      .toContain("About");
  });
});
