// How the program's windows look in WebKitGTK on the test X server, judged from screenshots the
// way a person would: the recorder bar's menus have text that stands out from their background,
// and the main window wears the design's dark background, not the engine's white.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import { pointAt, pressUntil, processOfWindow, startDesktop, until, visibleWindowsOf, x11, type RunningDesktop } from "./support/desktop";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const twoFrames = "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true";

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// A screenshot of the whole X screen as 8-bit RGB.
interface Shot {
  width: number;
  height: number;
  rgb: Buffer;
}

function screenshot(): Shot {
  const [width, height] = (/dimensions:\s+(\d+)x(\d+)/.exec(x11("xdpyinfo")) ?? []).slice(1).map(Number);
  const result = spawnSync("import", ["-window", "root", "-depth", "8", "rgb:-"], { maxBuffer: 256 * 1024 * 1024 });
  if (result.status !== 0) throw new Error(`import -window root failed: ${result.stderr}`);
  if (result.stdout.length !== width * height * 3) throw new Error(`a ${width}×${height} screenshot has ${result.stdout.length} bytes`);
  return { width, height, rgb: result.stdout };
}

// Relative luminance (0 black to 1 white) of the pixel at offset `at`.
function luminance(rgb: Buffer, at: number): number {
  const linear = (value: number) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(rgb[at]) + 0.7152 * linear(rgb[at + 1]) + 0.0722 * linear(rgb[at + 2]);
}

function contrast(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

function windowRect(xid: number): Rect {
  const info = x11("xwininfo", "-id", String(xid));
  const read = (name: string) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)?.[1]);
  return { x: read("Absolute upper-left X"), y: read("Absolute upper-left Y"), width: read("Width"), height: read("Height") };
}

// The most common colour among the pixels at `offsets`.
function commonColour(shot: Shot, offsets: Iterable<number>): [number, number, number] {
  const counts = new Map<number, number>();
  for (const at of offsets) {
    const key = (shot.rgb[at] << 16) | (shot.rgb[at + 1] << 8) | shot.rgb[at + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const [key] = [...counts.entries()].sort((a, b) => b[1] - a[1])[0] ?? [0];
  return [key >> 16, (key >> 8) & 255, key & 255];
}

function* offsetsIn(shot: Shot, rect: Rect): Generator<number> {
  for (let y = Math.max(0, rect.y); y < Math.min(shot.height, rect.y + rect.height); y += 1) {
    for (let x = Math.max(0, rect.x); x < Math.min(shot.width, rect.x + rect.width); x += 1) yield (y * shot.width + x) * 3;
  }
}

function near(shot: Shot, at: number, colour: readonly number[], tolerance: number): boolean {
  return colour.every((value, channel) => Math.abs(shot.rgb[at + channel] - value) <= tolerance);
}

// The share of the pixels of `rect` whose colour lies within `tolerance` of `colour`, channel by channel.
function shareOf(shot: Shot, rect: Rect, colour: readonly number[], tolerance = 8): number {
  let count = 0;
  let all = 0;
  for (const at of offsetsIn(shot, rect)) {
    all += 1;
    if (near(shot, at, colour, tolerance)) count += 1;
  }
  return all === 0 ? 0 : count / all;
}

// How a piece of the screen reads: its background (its most common colour) and how many of its
// pixels stand out from that background by a contrast of 3 or more, as lettering does.
function legibility(shot: Shot, rect: Rect) {
  const background = commonColour(shot, offsetsIn(shot, rect));
  const backdrop = luminance(Buffer.from(background), 0);
  let standOut = 0;
  for (const at of offsetsIn(shot, rect)) if (contrast(luminance(shot.rgb, at), backdrop) >= 3) standOut += 1;
  return { background, standOut, share: shareOf(shot, rect, background) };
}

// The box around the pixels that changed between two shots, leaving out those within `besides`
// (a menu's own button, whose border marks the focus): for a menu that has just opened, the list.
function openedArea(before: Shot, after: Shot, besides: Rect): Rect | undefined {
  let box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  let count = 0;
  for (let at = 0; at < after.rgb.length; at += 3) {
    if (after.rgb[at] === before.rgb[at] && after.rgb[at + 1] === before.rgb[at + 1] && after.rgb[at + 2] === before.rgb[at + 2]) continue;
    const x = (at / 3) % after.width;
    const y = Math.floor(at / 3 / after.width);
    if (x >= besides.x && x < besides.x + besides.width && y >= besides.y && y < besides.y + besides.height) continue;
    count += 1;
    box = { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) };
  }
  if (count < 2000) return undefined;
  return { x: box.left, y: box.top, width: box.right - box.left + 1, height: box.bottom - box.top + 1 };
}

function sameShot(a: Shot, b: Shot): boolean {
  return a.rgb.equals(b.rgb);
}

// A screenshot once the screen has stopped changing (two shots in a row alike).
async function settledScreenshot(): Promise<Shot> {
  let last = screenshot();
  return until("the screen settling", () => {
    const next = screenshot();
    const settled = sameShot(last, next) && next;
    last = next;
    return settled;
  }, 10_000);
}

describe.skipIf(!hasDisplay)("the program's look on the desktop", () => {
  let desktop: RunningDesktop;
  let shots: string;

  beforeAll(async () => {
    // TOVRENIC_LOOK_SHOTS names a folder that keeps the screenshots for a person to look at.
    shots = process.env.TOVRENIC_LOOK_SHOTS ?? mkdtempSync(join(tmpdir(), "tovrenic-look-"));
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    await desktop.waitFor("recorder", `${bridgeReady} && document.querySelector("main[data-view=recorder]") !== null`);
  }, 60_000);

  afterEach(() => {
    // Closes a menu a failed check left open.
    spawnSync("xdotool", ["key", "Escape"]);
  });

  afterAll(async () => {
    await desktop?.stop();
    if (!process.env.TOVRENIC_LOOK_SHOTS) rmSync(shots, { recursive: true, force: true });
  });

  // Where the bar's menu `menu` lies on the screen.
  async function menuOnScreen(menu: string): Promise<Rect> {
    const bar = await desktop.waitForWindow("recorder", (window) => window.visible && window.xid !== 0);
    const select = `document.querySelector('.bar select[aria-label="${menu}"]')`;
    await desktop.waitFor("recorder", `return ${select} !== null`);
    await desktop.evaluate("recorder", twoFrames);
    await settledScreenshot();
    const place = windowRect(bar.xid);
    const box = await desktop.evaluate<Rect>(
      "recorder",
      `const r = ${select}.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }`,
    );
    const scale = place.width / (await desktop.evaluate<number>("recorder", "return window.innerWidth"));
    return {
      x: Math.round(place.x + box.x * scale),
      y: Math.round(place.y + box.y * scale),
      width: Math.round(box.width * scale),
      height: Math.round(box.height * scale),
    };
  }

  test.each(["Microphone", "Camera"])("the bar's %s menu, closed and open, shows its text in a colour that stands out", async (menu) => {
    await desktop.evaluate("recorder", "await window.__TOVRENIC__.invoke('show_recorder', { mode: 'record' }); return true");
    const closed = await menuOnScreen(menu);
    await pointAt(desktop, "recorder", `document.querySelector('.bar select[aria-label="${menu}"]')`);
    const before = await settledScreenshot();
    // The closed menu names its choice: lettering on the menu's own background.
    const label = legibility(before, { x: closed.x + 4, y: closed.y + 3, width: closed.width - 30, height: closed.height - 6 });
    expect(label.standOut, `pixels standing out from the closed menu's rgb(${label.background.join(", ")})`).toBeGreaterThan(40);

    const program = processOfWindow((await desktop.waitForWindow("recorder", (window) => window.visible)).xid);
    const shown = new Set(visibleWindowsOf(program));
    x11("xdotool", "click", "1");
    const button = { x: closed.x - 3, y: closed.y - 3, width: closed.width + 6, height: closed.height + 6 };
    await until(`opening the ${menu} menu`, () => openedArea(before, screenshot(), button), 10_000);
    const popup = await until(`the ${menu} menu's window`, () => visibleWindowsOf(program).find((xid) => !shown.has(xid)), 10_000);
    const after = await settledScreenshot();
    x11("import", "-window", "root", join(shots, `${menu}.png`));
    const open = openedArea(before, after, button)!;
    const list = legibility(after, open);
    const where = `the open menu at ${JSON.stringify(open)} with background rgb(${list.background.join(", ")})`;
    expect(open.height, `the height of ${where}`).toBeGreaterThan(24);
    expect(list.share, `the share of the background in ${where}`).toBeGreaterThan(0.3);
    // Two choices or more ("No …", "Default …") are a few hundred pixels of lettering.
    expect(list.standOut, `pixels that stand out in ${where}`).toBeGreaterThan(150);

    // Escape is pressed again only while the menu's window is still there: once it is gone, Escape
    // would close the bar. The screen may show the menu a little longer under a compositing manager.
    await pressUntil(`closing the ${menu} menu`, "Escape", () => !visibleWindowsOf(program).includes(popup));
    await until(`the screen without the ${menu} menu`, () => !openedArea(before, screenshot(), button), 10_000).catch((error: Error) => {
      x11("import", "-window", "root", join(shots, `${menu}-after-closing.png`));
      throw new Error(`${error.message}: what differs from before the menu opened lies at ${JSON.stringify(openedArea(before, screenshot(), button))}`);
    });
  });

  test("the main window wears the design's dark background, not white", async () => {
    await desktop.evaluate("recorder", "await window.__TOVRENIC__.invoke('hide_recorder'); return true");
    await desktop.show("main");
    const main = await desktop.waitForWindow("main", (window) => window.visible && window.xid !== 0);
    await desktop.evaluate("main", twoFrames);
    expect(await desktop.evaluate<string>("main", "return getComputedStyle(document.body).backgroundColor")).toBe("rgb(20, 20, 23)");
    const place = windowRect(main.xid);
    // Most of the window is its background: the design's colour, read back from the screen.
    await until("the main window showing the design's background", () => {
      const shot = screenshot();
      const inside = {
        x: Math.max(0, place.x),
        y: Math.max(0, place.y),
        width: Math.min(place.width, shot.width - Math.max(0, place.x)),
        height: Math.min(place.height, shot.height - Math.max(0, place.y)),
      };
      return shareOf(shot, inside, [20, 20, 23], 3) > 0.5 && shareOf(shot, inside, [255, 255, 255], 3) < 0.01;
    }, 10_000);
    x11("import", "-window", "root", join(shots, "main.png"));
  });
});
