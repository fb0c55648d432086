// The recorder bar's page in Chromium, served by the program's browser host: its keys, its countdown,
// its two views and the shortcuts it hears, with the real bridge and the browser's own timers.
import { existsSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { pngProblems } from "./support/media";

let host: RunningHost;
let browser: LaunchedBrowser;
let mainUrl: string;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
  mainUrl = (await host.waitForWindow("main")).url.split("#")[0];
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
});

// The events each bar page has been answered that it listens to.
const listening = new WeakMap<Page, Set<string>>();

async function openBar(storage: Record<string, string> = {}): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(mainUrl + "#recorder");
  await page.evaluate((values) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
  }, storage);
  const events = new Set<string>();
  listening.set(page, events);
  page.on("response", (response) => {
    if (!response.url().endsWith("/ipc/framework%3Aevent.listen") || !response.ok()) return;
    events.add((response.request().postDataJSON() as { event: string }).event);
  });
  await page.reload();
  await page.locator("main[data-view=recorder]").waitFor();
  return page;
}

// Hands the bar an event as the program delivers it, once the bar has been answered that it
// listens to it: a page may not send the program's own events, a shortcut among them.
async function deliver(page: Page, event: string, payload: unknown): Promise<void> {
  await expect.poll(() => listening.get(page)!.has(event)).toBe(true);
  await page.evaluate(([name, value]) => (window as any).__TOVRENIC__.__deliver(name, value), [event, payload] as const);
}

describe("the recorder bar", () => {
  test("shows each mode's key and counts down the self-timer after Ctrl+Enter until Escape", async () => {
    const page = await openBar({ "tovrenic-self-timer": JSON.stringify({ record: 3, screenshot: 0 }) });
    const studio = page.getByRole("button", { name: /Record in Studio Mode/ });
    await expect(studio.locator("kbd").textContent()).resolves.toBe("Ctrl+Enter");
    await expect(page.getByRole("button", { name: /Record Video/ }).locator("kbd").textContent()).resolves.toBe("Enter");
    await expect(page.getByRole("button", { name: /Record GIF/ }).locator("kbd").textContent()).resolves.toBe("Alt+Enter");
    expect(await studio.getAttribute("title")).toMatch(/Shortcut: Ctrl\+Enter\.$/);

    await page.keyboard.press("Control+Enter");
    const counting = page.getByTitle("Cancel the countdown");
    await expect.poll(() => counting.textContent()).toBe("3");
    await expect.poll(() => counting.textContent(), { timeout: 3000 }).toBe("2");
    await page.keyboard.press("Escape");
    await expect.poll(() => counting.count()).toBe(0);
    await expect(page.getByRole("button", { name: /Record in Studio Mode/ }).count()).resolves.toBe(1);
    await page.close();
  });

  test("arms a full-screen shortcut, captures the display chosen in its panel on Enter and shows the capture's answer", async () => {
    const page = await openBar();
    const shots: unknown[] = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/take_screenshot")) shots.push(request.postDataJSON());
    });
    const displays = (await page.evaluate(() => (window as any).__TOVRENIC__.invoke("list_displays"))) as {
      id: number;
      hasPointer: boolean;
    }[];
    expect(displays.length).toBeGreaterThan(1);
    await deliver(page, "global-shortcut", { action: "capture-screen", immediate: false });
    const panel = page.locator(".bar-confirm");
    await expect.poll(() => panel.locator("strong").textContent()).toBe("Fullscreen");
    await expect.poll(() => panel.getByLabel("Display").locator("option").count()).toBe(displays.length);
    const other = displays.find((display) => !display.hasPointer)!;
    await panel.getByLabel("Display").selectOption(String(other.id));
    await panel.getByLabel("Display").blur();
    expect(shots).toEqual([]);

    const answered = page.waitForResponse((response) => response.url().endsWith("/ipc/take_screenshot"), { timeout: 30_000 });
    await page.keyboard.press("Enter");
    const answer = await (await answered).json();
    expect(shots).toEqual([{ source: { kind: "display", displayId: other.id }, name: expect.stringMatching(/^Tovrenic Screenshot /) }]);
    expect(answer.fileName).toMatch(/^Tovrenic Screenshot .*\.png$/);
    expect(existsSync(answer.path)).toBe(true);
    expect(pngProblems(answer.path)).toBe("");
    await page.close();
  });

  test("remembers the view the user switched to", async () => {
    const page = await openBar({ "tovrenic-default-mode": "last" });
    await page.getByRole("radio", { name: "Screenshot" }).click();
    await page.getByRole("button", { name: "Capture the same area again" }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("tovrenic-last-view"))).toBe("screenshot");
    await page.reload();
    await page.getByRole("button", { name: "OCR" }).waitFor();
    await page.close();
  });
});
