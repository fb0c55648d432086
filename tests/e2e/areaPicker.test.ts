// The area pickers in Chromium, opened by the program on every display of the test X server: an
// area drawn with the mouse and confirmed reaches the other windows as "area-selected" and is
// remembered in the capture preferences.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

let host: RunningHost;

beforeAll(async () => {
  host = await startHost();
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
});

const invoke = (page: Page, name: string, args: unknown = {}) =>
  page.evaluate(([command, payload]) => (window as any).__TOVRENIC__.invoke(command, payload), [name, args] as const);

interface Display {
  id: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

describe("area picker", () => {
  test("opens a picker per display, takes a drawn area and remembers it", async () => {
    const main = await host.open("main", { shared: true });
    await main.locator("main[data-view]").waitFor();
    await main.evaluate(async () => {
      const heard: unknown[] = [];
      (window as any).__areaSelected = heard;
      await (window as any).__TOVRENIC__.listen("area-selected", (event: { payload: unknown }) => heard.push(event.payload));
    });
    const displays = (await invoke(main, "list_displays")) as Display[];
    expect(displays.length).toBeGreaterThan(1);

    await invoke(main, "open_area_picker", { current: null, purpose: "screenshot" });
    for (const display of displays) {
      const picker = await host.waitForWindow(`area-picker-${display.id}`);
      expect([picker.x, picker.y, picker.width, picker.height]).toEqual([display.x, display.y, display.width, display.height]);
      expect(picker.alwaysOnTop).toBe(true);
    }

    const target = displays[1];
    const picker = await host.open(`area-picker-${target.id}`, { shared: true });
    await picker.setViewportSize({ width: Math.round(target.width), height: Math.round(target.height) });
    await picker.getByText("Drag to select the area to capture").waitFor();
    // Super keeps the edges from snapping to whatever windows the test server shows.
    await picker.keyboard.down("Meta");
    await picker.mouse.move(120, 90);
    await picker.mouse.down();
    await picker.mouse.move(300, 200, { steps: 4 });
    await picker.mouse.move(420, 290, { steps: 4 });
    await picker.mouse.up();
    await picker.keyboard.up("Meta");
    await picker.getByRole("status").waitFor();
    await picker.getByTitle("Capture (↩)").click();

    await expect
      .poll(() => main.evaluate(() => (window as any).__areaSelected))
      .toEqual([{ displayId: target.id, x: 120, y: 90, width: 300, height: 200 }]);
    await expect.poll(async () => (await host.windows()).filter((w) => w.label.startsWith("area-picker-")).length).toBe(0);

    const last = JSON.parse((await picker.evaluate(() => localStorage.getItem("tovrenic-area-last"))) ?? "null");
    expect(last.area).toEqual({ displayId: target.id, x: 120, y: 90, width: 300, height: 200 });
    const prefs = JSON.parse(readFileSync(join(host.home, ".config", "com.tovrenic.desktop", "capture-prefs.json"), "utf8"));
    expect(prefs.lastAreaDisplay).toBe(target.id);
    expect(prefs.areas[String(target.id)]).toMatchObject({ displayId: target.id, x: 120, y: 90, width: 300, height: 200 });
    await picker.close();
    await main.close();
  });

  test("cancelling in one picker closes all and tells every window", async () => {
    const main = await host.open("main", { shared: true });
    await main.locator("main[data-view]").waitFor();
    await main.evaluate(async () => {
      (window as any).__cancelled = 0;
      await (window as any).__TOVRENIC__.listen("area-cancelled", () => (window as any).__cancelled++);
    });
    await invoke(main, "capture_text");
    const labels = (await host.windows()).map((w) => w.label).filter((label) => label.startsWith("area-picker-"));
    expect(labels.length).toBeGreaterThan(1);
    const picker = await host.open(labels[0], { shared: true });
    await picker.getByText("Drag to select the area to read text from").waitFor();
    await picker.keyboard.press("Escape");
    await expect.poll(() => main.evaluate(() => (window as any).__cancelled)).toBe(1);
    await expect.poll(async () => (await host.windows()).filter((w) => w.label.startsWith("area-picker-")).length).toBe(0);
    await picker.close();
    await main.close();
  });
});
