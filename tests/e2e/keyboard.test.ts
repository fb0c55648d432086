// The main window walked with the keyboard alone in Chromium against the program's browser host:
// each dialog takes the focus when it opens, a modal one keeps Tab inside, Escape closes it and the
// focus goes back to the button that opened it.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { png, writeCapturedDraft } from "./support/guideDraft";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { makeRecording } from "./support/media";
import { writeRecordingProject } from "./support/recordingProject";

let host: RunningHost;
let page: Page;
const title = "Keyboard walkthrough";
const guideTitle = "Pay by keyboard";

beforeAll(async () => {
  host = await startHost();
  writeRecordingProject(host.home, { title, seconds: 2 });
  writeCapturedDraft(
    host.home,
    "0b7e4f2a-9c3d-4a51-8e6f-1d2c3b4a5f62",
    {
      version: 1,
      title: guideTitle,
      blocks: [{ id: "step-aaaaaaaaaaaa", kind: "step", text: "Open Invoices", image: { assetId: "shot-1", width: 320, height: 200, viewMode: "full" } }],
    },
    { "shot-1": png(320, 200, 0x60) },
  );
  page = await host.open("main");
  await page.locator("li[data-project-id] h3", { hasText: title }).waitFor();
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
});

// Whether the element with the keyboard is inside what the locator finds.
const hasFocus = (locator: Locator) => locator.evaluate((element) => element.contains(document.activeElement));
const focusedText = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.innerText?.trim() ?? "");

// Presses Tab (or Shift+Tab) more times than the dialog has controls; the focus never leaves it.
async function tabAround(dialog: Locator, backwards = false): Promise<void> {
  const controls = await dialog.locator("button, input, select, textarea").count();
  for (let press = 0; press < controls + 2; press++) {
    await page.keyboard.press(backwards ? "Shift+Tab" : "Tab");
    expect(await hasFocus(dialog)).toBe(true);
  }
}

// Opens with Enter on the button, checks where the focus went, and closes with Escape.
async function openAndEscape(opener: Locator, dialog: Locator, modal: boolean): Promise<void> {
  await opener.focus();
  await page.keyboard.press("Enter");
  await dialog.waitFor();
  await expect.poll(() => hasFocus(dialog)).toBe(true);
  if (modal) {
    await tabAround(dialog);
    await tabAround(dialog, true);
  }
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  expect(await opener.evaluate((element) => element === document.activeElement)).toBe(true);
}

describe("the keyboard", () => {
  test("the New recording menu", async () => {
    const button = page.getByRole("button", { name: "New recording" });
    await button.focus();
    await page.keyboard.press("ArrowDown");
    await page.getByRole("menu", { name: "New recording" }).waitFor();
    expect(await focusedText()).toMatch(/^Start a recording/);
    await page.keyboard.press("ArrowUp");
    expect(await focusedText()).toMatch(/^Start an SOP capture/);
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    expect(await focusedText()).toMatch(/^Take a screenshot/);
    await page.keyboard.press("Escape");
    await page.getByRole("menu", { name: "New recording" }).waitFor({ state: "detached" });
    expect(await button.evaluate((element) => element === document.activeElement)).toBe(true);
  });

  test("a card's delete question", async () => {
    const card = page.locator("li[data-project-id]", { hasText: title });
    await card.getByRole("button", { name: "Delete" }).focus();
    await page.keyboard.press("Enter");
    await card.getByRole("group", { name: "Delete" }).waitFor();
    expect(await focusedText()).toBe("Keep");
    await page.keyboard.press("Escape");
    await card.getByRole("group", { name: "Delete" }).waitFor({ state: "detached" });
    expect(await card.getByRole("button", { name: "Delete" }).evaluate((element) => element === document.activeElement)).toBe(true);
  });

  test("the import dialog", async () => {
    const video = join(mkdtempSync(join(tmpdir(), "tovrenic-keys-")), "talk.mp4");
    makeRecording(video, 1);
    await host.answerDialog(video);
    await openAndEscape(page.getByRole("button", { name: "Import video" }), page.getByRole("dialog", { name: "Import a video" }), false);
  });

  test("the guide's Export dialog", async () => {
    await page.getByRole("button", { name: `Open ${guideTitle}` }).click();
    await page.getByText("Open Invoices").first().waitFor();
    await openAndEscape(page.getByRole("button", { name: "Export", exact: true }), page.getByRole("dialog", { name: "Export guide" }), true);
    await page.getByRole("button", { name: "Library", exact: true }).click();
    await page.locator("li[data-project-id] h3", { hasText: title }).waitFor();
  });

  test("the editor's Export panel and the Share dialog", async () => {
    await page.locator("li[data-project-id]", { hasText: title }).getByRole("button", { name: "Open", exact: true }).click();
    const editor = page.getByRole("region", { name: "Editor" });
    await editor.waitFor();
    await openAndEscape(editor.getByRole("button", { name: "Export…" }), page.getByRole("dialog", { name: "Export" }), false);
    await openAndEscape(editor.getByRole("button", { name: "Share", exact: true }), page.getByRole("dialog", { name: "Share on Tovrenic" }), true);
  });

  test("the editor's tabs", async () => {
    const tabs = page.getByRole("region", { name: "Editor" }).getByRole("tab");
    const names = await tabs.allInnerTexts();
    expect(names.length).toBeGreaterThan(1);
    await tabs.first().focus();
    for (const name of [...names.slice(1), names[0]]) {
      await page.keyboard.press("ArrowRight");
      expect(await focusedText()).toBe(name);
      expect(await page.getByRole("tab", { name, exact: true }).getAttribute("aria-selected")).toBe("true");
    }
    await page.keyboard.press("End");
    expect(await focusedText()).toBe(names[names.length - 1]);
    // Tab leaves the list instead of walking its other tabs.
    await page.keyboard.press("Shift+Tab");
    expect(names).not.toContain(await focusedText());
  });
});
