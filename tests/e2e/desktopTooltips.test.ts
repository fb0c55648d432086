// The tooltips of the page's titles in WebKitGTK on the test X server (with and without a
// compositing manager), judged from a screenshot taken as soon as the tooltip window is on the
// screen: it shows in the program's popup colour from its first frame, never as a black box, and
// its text then stands out from it.
import { rmSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { colourDistance, commonestColour, pixelsOf, screenBox, screenshot, startDesktop, until, x11, type Box, type Rgb, type RunningDesktop } from "./support/desktop";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
// The program's popup colour (the page's --tv-popup).
const popup: Rgb = [0x23, 0x23, 0x28];

function topLevelWindows(): string[] {
  return [...x11("xwininfo", "-root", "-children").matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((match) => match[1]);
}

// A tooltip window that is on the screen and was not there before.
function newTooltip(before: Set<string>): number | null {
  for (const id of topLevelWindows()) {
    if (before.has(id)) continue;
    try {
      if (!x11("xprop", "-id", id, "_NET_WM_WINDOW_TYPE").includes("_NET_WM_WINDOW_TYPE_TOOLTIP")) continue;
      if (!x11("xwininfo", "-id", id).includes("IsViewable")) continue;
    } catch {
      continue; // gone while looking
    }
    return Number(id);
  }
  return null;
}

const inset = (box: Box, by: number): Box => ({ x: box.x + by, y: box.y + by, width: box.width - 2 * by, height: box.height - 2 * by });
const brightness = ([r, g, b]: Rgb) => Math.max(r, g, b);

describe.skipIf(!hasDisplay)("tooltips in the desktop program", () => {
  let desktop: RunningDesktop;
  let scratch: string;

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), "tovrenic-tooltips-"));
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    await desktop.show("main");
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  test("a title's tooltip is the popup colour from its first frame, and its text reads on it", async () => {
    const main = await desktop.waitForWindow("main", (window) => window.visible);
    // The main view renders after the bridge is ready: its Settings button may still be coming.
    await desktop.waitFor("main", `const b = document.querySelector(".main-settings-button"); b?.click(); return b !== null`);
    const button = `[title="Show in file manager"]`;
    await desktop.waitFor("main", `const b = document.querySelector(${JSON.stringify(button)}); return b !== null && b.getBoundingClientRect().width > 0`);
    const place = screenBox(main.xid);
    const inside = await desktop.evaluate<Box>(
      "main",
      `const r = document.querySelector(${JSON.stringify(button)}).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }`,
    );
    const scale = place.width / (await desktop.evaluate<number>("main", "return window.innerWidth"));
    const before = new Set(topLevelWindows());
    x11("xdotool", "mousemove", String(Math.round(place.x + (inside.x + inside.width / 2) * scale)), String(Math.round(place.y + (inside.y + inside.height / 2) * scale)));
    // A small move inside the button, as a hand does, so GTK starts its tooltip timer.
    x11("xdotool", "mousemove_relative", "1", "1");

    let tooltip: number | null = null;
    let first = "";
    await until("the tooltip showing", () => {
      tooltip = newTooltip(before);
      if (tooltip !== null) first = screenshot(join(scratch, "first.png"));
      return tooltip !== null;
    });
    const box = screenBox(tooltip!);
    expect(box.width).toBeGreaterThan(20);
    const firstPixels = pixelsOf(first, inset(box, 2));
    const black = firstPixels.filter((pixel) => brightness(pixel) < 12).length;
    expect(black / firstPixels.length, "share of black pixels in the tooltip's first frame").toBeLessThan(0.05);
    const ground = commonestColour(firstPixels);
    expect(colourDistance(ground, popup), `the tooltip's colour ${ground}`).toBeLessThanOrEqual(6);

    // Once drawn, its text is light on that colour.
    await until("the tooltip's text showing", () => {
      const pixels = pixelsOf(screenshot(join(scratch, "drawn.png")), inset(box, 2));
      return pixels.some((pixel) => brightness(pixel) > 180);
    });
    x11("xdotool", "mousemove", String(place.x + 5), String(place.y + place.height - 5));
  }, 60_000);
});
