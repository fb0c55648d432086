// The area picker and the recording masks on the test X server, with and without a compositing
// manager (TOVRENIC_TEST_COMPOSITOR=1 says one runs). The picker shows the screen behind it, dimmed
// outside the selection and as it is inside; the masks leave the recorded area visible, and without
// a compositor the rest of the desktop too, drawing only their outlines.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startWithRecorderBar, x11, type Box, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";

const hasDisplay = Boolean(process.env.DISPLAY);
const composited = process.env.TOVRENIC_TEST_COMPOSITOR === "1";

type Rgb = readonly [number, number, number];
interface DisplayInfo extends Box {
  id: number;
  isMain: boolean;
}

// The desktop beneath: one colour over the whole display and a second one in a block, so that a
// picture of some other place, or of nothing, cannot pass.
const ground: Rgb = [0x3c, 0x8c, 0x5a];
const block: Rgb = [0xd2, 0x64, 0x1e];
const blockAsked = { x: 120, y: 160, width: 360, height: 260 };
// The picker's shade: rgba(15, 23, 42, 0.45) over what lies beneath.
const over = (colour: Rgb, shade: Rgb, alpha: number): Rgb =>
  colour.map((c, i) => Math.round(c * (1 - alpha) + shade[i] * alpha)) as unknown as Rgb;
const shaded = (colour: Rgb) => over(colour, [15, 23, 42], 0.45);
// The masks' dimming: rgba(28, 28, 32, 0.55).
const masked = (colour: Rgb) => over(colour, [28, 28, 32], 0.55);

const hex = (colour: Rgb) => `#${colour.map((c) => c.toString(16).padStart(2, "0")).join("")}`;

// A terminal drawn in one colour only, at a pixel position and size.
function colourWindow(colour: Rgb, box: Box): ChildProcess {
  // Six pixels wide and thirteen high per character in xterm's default font; a little more.
  const columns = Math.ceil(box.width / 6) + 1;
  const rows = Math.ceil(box.height / 13) + 1;
  return spawn("xterm", ["-bg", hex(colour), "-fg", hex(colour), "-cr", hex(colour), "-b", "0", "-geometry", `${columns}x${rows}+${box.x}+${box.y}`, "-e", "sleep", "600"], {
    stdio: "ignore",
  });
}

// The RGB bytes of a rectangle of what the X server shows.
function screenPixels(folder: string, box: Box): Buffer {
  const file = join(folder, `screen-${Date.now()}.png`);
  x11("import", "-window", "root", file);
  const result = spawnSync("convert", [file, "-crop", `${box.width}x${box.height}+${box.x}+${box.y}`, "+repage", "-depth", "8", "rgb:-"], {
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.status !== 0) throw new Error(`convert failed: ${result.stderr.toString()}`);
  return result.stdout;
}

// How many pixels are within 6 of the colour in every channel.
function matching(rgb: Buffer, colour: Rgb): number {
  let count = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    if (Math.abs(rgb[i] - colour[0]) <= 6 && Math.abs(rgb[i + 1] - colour[1]) <= 6 && Math.abs(rgb[i + 2] - colour[2]) <= 6) count++;
  }
  return count;
}

describe.skipIf(!hasDisplay)("overlays on the desktop", () => {
  let release: (() => Promise<void>) | undefined;
  let desktop: RunningDesktop;
  let main: DisplayInfo;
  let folder: string;
  // Where the block's colour really is on the display, below the window manager's title bar.
  let blockBox: Box;
  const painted: ChildProcess[] = [];

  // The control server closes a connection left idle for a few seconds, which the long looks at the
  // screen do; a request that meets such a closing connection is sent again.
  const resent = async <T>(request: () => Promise<T>): Promise<T> => {
    for (let attempt = 0; ; attempt++) {
      try {
        return await request();
      } catch (error) {
        if (attempt >= 2 || !/fetch failed/.test((error as Error).message)) throw error;
      }
    }
  };
  const invoke = <T = unknown>(command: string, args: unknown = {}) =>
    resent(() => desktop.evaluate<T>("recorder", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`));
  const windowOf = async (label: string) => (await resent(() => desktop.windows())).find((window) => window.label === label);
  const waitUntil = async (what: string, check: () => boolean | Promise<boolean>, timeoutMs = 15_000) => {
    const deadline = Date.now() + timeoutMs;
    while (!(await check())) {
      if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const at = (box: Box): Box => ({ ...box, x: main.x + box.x, y: main.y + box.y });
  // Until a rectangle of the screen shows only one colour: pages and window managers take a few frames.
  const waitForColour = async (what: string, box: Box, colour: Rgb) => {
    let seen = 0;
    let first: Rgb = [0, 0, 0];
    try {
      await waitUntil(what, () => {
        const pixels = screenPixels(folder, at(box));
        first = [pixels[0], pixels[1], pixels[2]];
        return (seen = matching(pixels, colour)) === box.width * box.height;
      });
    } catch (error) {
      const where = JSON.stringify(at(box));
      throw new Error(`${(error as Error).message}: ${seen} of ${box.width * box.height} pixels were ${hex(colour)}, the first ${hex(first)}, at ${where}`);
    }
  };

  beforeAll(async () => {
    release = await holdKeyboard();
    folder = mkdtempSync(join(tmpdir(), "tovrenic-overlays-"));
    desktop = await startWithRecorderBar();
    const displays = await invoke<DisplayInfo[]>("list_displays");
    main = displays.find((display) => display.isMain) ?? displays[0];
    // The bar would stand between the screen and the pictures of it.
    await invoke("hide_recorder");
    await waitUntil("the bar hiding", async () => !(await windowOf("recorder"))?.visible);
    // One after the other, so that the block lies above the ground.
    const shown = async (child: ChildProcess) => {
      let found = "";
      await waitUntil("a colour window appearing", () => (found = x11("xdotool", "search", "--sync", "--onlyvisible", "--pid", String(child.pid)).trim()) !== "");
      return found;
    };
    const groundWindow = colourWindow(ground, { x: main.x, y: main.y, width: main.width, height: main.height });
    painted.push(groundWindow);
    await shown(groundWindow);
    const blockWindow = colourWindow(block, at(blockAsked));
    painted.push(blockWindow);
    const found = await shown(blockWindow);
    // Placed where it stays once the window manager manages it.
    const blockId = found.split("\n")[0];
    await waitUntil("the window manager managing the block", () => /window state: Normal/.test(x11("xprop", "-id", blockId, "WM_STATE")));
    const info = x11("xwininfo", "-id", blockId);
    const number = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)![1]);
    blockBox = { x: number("Absolute upper-left X") - main.x, y: number("Absolute upper-left Y") - main.y, width: number("Width"), height: number("Height") };
    x11("xdotool", "mousemove", String(main.x + main.width - 50), String(main.y + main.height - 50));
    await waitForColour("the desktop being painted", { x: blockBox.x + 10, y: blockBox.y + 10, width: 300, height: 200 }, block);
    await waitForColour("the desktop being painted", { x: blockBox.x + 700, y: blockBox.y + 450, width: 200, height: 100 }, ground);
  }, 60_000);

  afterAll(async () => {
    for (const child of painted) child.kill();
    await desktop?.stop();
    await release?.();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test("the area picker shows the screen's pixels behind it, undimmed inside the selection", { timeout: 60_000 }, async () => {
    const label = `area-picker-${main.id}`;
    // The selection covers the block's right half and some ground; the rest lies outside it.
    const b = blockBox;
    const selection = { x: b.x + 180, y: b.y - 60, width: 500, height: 400 };
    await invoke("open_area_picker", { current: { displayId: main.id, ...selection }, purpose: "screenshot" });
    await waitUntil("the picker showing", async () => Boolean((await windowOf(label))?.visible));
    const frozen = await resent(() => desktop.waitFor<string>(label, `return document.querySelector("[data-view=area-picker] .area-picker-rect") ? (document.querySelector("[data-testid=area-backdrop]") ? "frozen" : "live") : ""`));
    expect(frozen).toBe(composited ? "live" : "frozen");

    // Away from the selection: the block and the ground, dimmed.
    await waitForColour("the block showing dimmed left of the selection", { x: b.x + 10, y: b.y + 10, width: 150, height: b.height - 20 }, shaded(block));
    await waitForColour("the ground showing dimmed below the selection", { x: b.x + 700, y: b.y + 450, width: 200, height: 100 }, shaded(ground));
    // Inside it, above the note in its middle and away from its border and handles: as they are.
    await waitForColour("the block showing inside the selection", { x: b.x + 200, y: b.y + 10, width: 140, height: 70 }, block);
    await waitForColour("the ground showing inside the selection", { x: b.x + 380, y: b.y - 40, width: 260, height: 120 }, ground);

    // Pressed after the answer, so that the window closing does not cut it off.
    await resent(() => desktop.evaluate(label, `setTimeout(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })), 100); return true`));
    await waitUntil("the picker closing", async () => !(await windowOf(label)));
  });

  test("the recording masks leave the desktop visible inside their ring", { timeout: 60_000 }, async () => {
    const b = blockBox;
    const hole = { x: b.x + 80, y: b.y - 10, width: 480, height: 320 };
    await invoke("start_scroll_capture", { source: { kind: "area", displayId: main.id, ...hole } });
    try {
      const label = `recording-mask-${main.id}`;
      await waitUntil("the mask showing", async () => Boolean((await windowOf(label))?.visible));
      await desktop.waitFor(label, `return document.querySelector("[data-view=recording-mask] .mask-hole") !== null`);
      // Inside the ring: the block and the ground, untouched.
      await waitForColour("the block showing inside the hole", { x: b.x + 90, y: b.y + 5, width: 260, height: 240 }, block);
      await waitForColour("the ground showing inside the hole", { x: b.x + 380, y: b.y + 270, width: 170, height: 30 }, ground);
      // The ring itself belongs to the mask: the desktop does not show there.
      const ring = at({ x: hole.x + 300, y: hole.y - 4, width: 40, height: 2 });
      await waitUntil("the ring being drawn", () => matching(screenPixels(folder, ring), ground) === 0);
      // Outside it: dimmed with a compositor; without one the mask draws nothing there.
      // (The bar comes back above the masks, below the middle of the display.)
      const outside = { x: main.width - 300, y: 300, width: 200, height: 100 };
      await waitForColour("the desktop outside the ring", outside, composited ? masked(ground) : ground);
      // The scrolling capture's controls draw their panel only, not the margin around it.
      const controls = (await windowOf("scroll-capture"))!;
      expect(controls.visible).toBe(true);
      const corner = { x: controls.x - main.x + 1, y: controls.y - main.y + 1, width: 3, height: 3 };
      await waitForColour("the desktop at the controls' corner", corner, composited ? masked(ground) : ground);
    } finally {
      await invoke("cancel_scroll_capture");
    }
  });
});
