// The program's own windows on the test X server, with and without a compositing manager: the
// recorder bar is as big as what it shows and stays on its display while it records, so its Stop
// control can be clicked; a screenshot of the display shows the desktop where the bar and the
// capture cards are, never a black hole.
import { spawn, spawnSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { boxInside, clickBarStop, screenBox, startWithRecorderBar, x11, type Box, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";

const hasDisplay = Boolean(process.env.DISPLAY);
// What the desktop shows beneath our windows: a terminal filled with one colour.
const desktopColour = [0x3c, 0x8c, 0x5a] as const;

interface DisplayInfo {
  id: number;
  x: number;
  y: number;
  width: number;
  height: number;
  isMain: boolean;
}

// The RGB bytes of a rectangle of a PNG file, read with ImageMagick.
function pixelsOf(file: string, box: Box): Buffer {
  const result = spawnSync("convert", [file, "-crop", `${box.width}x${box.height}+${box.x}+${box.y}`, "+repage", "-depth", "8", "rgb:-"], {
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.status !== 0) throw new Error(`convert failed: ${result.stderr.toString()}`);
  return result.stdout;
}

function countPixels(rgb: Buffer, test: (r: number, g: number, b: number) => boolean): number {
  let count = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) if (test(rgb[i], rgb[i + 1], rgb[i + 2])) count++;
  return count;
}

const isDesktop = (r: number, g: number, b: number) =>
  Math.abs(r - desktopColour[0]) <= 2 && Math.abs(g - desktopColour[1]) <= 2 && Math.abs(b - desktopColour[2]) <= 2;
const isBlack = (r: number, g: number, b: number) => r < 16 && g < 16 && b < 16;

// Where in a rectangle of `width` pixels the ones that are not the desktop lie, and their commonest colours.
function strayPixels(rgb: Buffer, width: number): string {
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  const colours = new Map<string, number>();
  for (let i = 0, n = 0; i + 2 < rgb.length; i += 3, n++) {
    if (isDesktop(rgb[i], rgb[i + 1], rgb[i + 2])) continue;
    const [x, y] = [n % width, Math.floor(n / width)];
    [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
    const colour = [rgb[i], rgb[i + 1], rgb[i + 2]].map((c) => c.toString(16).padStart(2, "0")).join("");
    colours.set(colour, (colours.get(colour) ?? 0) + 1);
  }
  if (right < 0) return "none";
  const commonest = [...colours].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([colour, count]) => `#${colour} ×${count}`);
  return `from (${left}, ${top}) to (${right}, ${bottom}) of the window's box, ${commonest.join(", ")}`;
}

describe.skipIf(!hasDisplay)("the program's windows on the desktop", () => {
  let release: (() => Promise<void>) | undefined;
  let desktop: RunningDesktop;
  let displays: DisplayInfo[];
  // Where the bar stood before the first recording.
  let barPlace: Box | undefined;

  const invoke = <T = unknown>(command: string, args: unknown = {}) =>
    desktop.evaluate<T>("recorder", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const windowOf = async (label: string) => (await desktop.windows()).find((window) => window.label === label);
  const waitUntil = async (what: string, check: () => Promise<boolean>, timeoutMs = 15_000) => {
    const deadline = Date.now() + timeoutMs;
    while (!(await check())) {
      if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const displayHolding = (box: Box) => displays.find((display) => boxInside(box, display));
  // The bar's window and the size of the page's bar, which the window takes.
  const barWindowAndSize = async (): Promise<[Box, Box]> => [
    screenBox((await windowOf("recorder"))!.xid),
    await desktop.evaluate<Box>("recorder", `const b = document.querySelector(".bar").getBoundingClientRect(); return { x: 0, y: 0, width: Math.ceil(b.width), height: Math.ceil(b.height) }`),
  ];

  beforeAll(async () => {
    // The native suites that press keys or move the pointer hold this lock too.
    release = await holdKeyboard();
    desktop = await startWithRecorderBar();
    displays = await invoke<DisplayInfo[]>("list_displays");
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    await release?.();
  });

  test("while recording, the bar shows its Stop control on the display and a click on it stops", { timeout: 60_000 }, async () => {
    // The pointer on the primary display, so that the bar and the recording go there.
    const main = displays.find((display) => display.isMain) ?? displays[0];
    x11("xdotool", "mousemove", String(main.x + 200), String(main.y + 200));
    await invoke("show_recorder", { mode: "studio" });
    await desktop.waitFor("recorder", `return [...document.querySelectorAll("button")].some((b) => /Record in Studio Mode/.test(b.textContent ?? ""))`);
    const ready = screenBox((await windowOf("recorder"))!.xid);
    barPlace = ready;
    // The window is the bar: the page's bar fills it, with no band around it.
    const bar = await desktop.evaluate<Box>("recorder", `const b = document.querySelector(".bar").getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }`);
    expect(ready.width).toBe(Math.ceil(bar.width));
    expect(ready.height).toBe(Math.ceil(bar.height));
    expect(displayHolding(ready)).toBeDefined();
    // Hidden and shown again, the bar comes back the same size at the same place.
    for (let round = 0; round < 3; round++) {
      await invoke("hide_recorder");
      await waitUntil("the bar hiding", async () => !(await windowOf("recorder"))?.visible);
      await invoke("show_recorder", { mode: "studio" });
      await waitUntil("the bar showing", async () => Boolean((await windowOf("recorder"))?.visible));
      // The window manager places the window a moment after it is shown.
      const placed = async () => screenBox((await windowOf("recorder"))!.xid);
      await waitUntil("the bar back in its place", async () => JSON.stringify(await placed()) === JSON.stringify(ready)).catch(() => undefined);
      expect(await placed()).toEqual(ready);
    }

    await desktop.evaluate("recorder", `[...document.querySelectorAll("button")].find((b) => /Record in Studio Mode/.test(b.textContent ?? "")).click(); return true`);
    await desktop.waitFor("recorder", `return document.querySelector("[data-testid=compact-bar] .bar-stop:not([disabled])") !== null`, 20_000);
    // The native window follows the compact bar.
    let compact: Box = ready;
    await waitUntil("the bar window taking the compact bar's size", async () => {
      let size: Box;
      [compact, size] = await barWindowAndSize();
      return compact.width === size.width && compact.height === size.height;
    });
    expect(compact.height).toBeLessThan(ready.height);
    const display = displayHolding(compact);
    expect(display, `the bar at ${JSON.stringify(compact)} lies on no display`).toBeDefined();
    // Its bottom edge stays where the bar's was: it shrank upwards towards its content.
    expect(compact.y + compact.height).toBe(ready.y + ready.height);

    const at = await clickBarStop(desktop);
    expect(boxInside({ ...at, width: 1, height: 1 }, display!)).toBe(true);
    await waitUntil("the recording stopping", async () => (await invoke("recording_state")) === null, 20_000);
  });

  test("a screenshot of the display shows the desktop where the bar and two cards are", { timeout: 60_000 }, async () => {
    const main = displays.find((display) => display.isMain) ?? displays[0];
    // Six pixels wide and thirteen high per character in xterm's default font: more than the display.
    const columns = Math.ceil(main.width / 6) + 2;
    const rows = Math.ceil(main.height / 13) + 2;
    const colour = `#${desktopColour.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
    const terminal = spawn("xterm", ["-bg", colour, "-fg", colour, "-cr", colour, "-geometry", `${columns}x${rows}+${main.x}+${main.y}`, "-e", "sleep", "600"], {
      stdio: "ignore",
    });
    try {
      // A window that goes away while xdotool walks the tree makes it fail with BadWindow: look again.
      let terminalId = "";
      const terminalShown = () => {
        try {
          terminalId = x11("xdotool", "search", "--onlyvisible", "--pid", String(terminal.pid)).trim().split("\n")[0];
          return terminalId !== "";
        } catch {
          return false;
        }
      };
      await waitUntil("the terminal appearing", async () => terminalShown());
      await waitUntil("the window manager managing the terminal", async () => /window state: Normal/.test(x11("xprop", "-id", terminalId, "WM_STATE")));
      x11("xdotool", "mousemove", String(main.x + 300), String(main.y + 300));
      const source = { kind: "display", displayId: main.id };
      await invoke("take_screenshot", { source, name: "First card" });
      await invoke("take_screenshot", { source, name: "Second card" });
      await invoke("show_recorder", { mode: "screenshot" });
      await waitUntil("the bar and the cards showing", async () => {
        const [bar, stack] = [await windowOf("recorder"), await windowOf("capture-stack")];
        return Boolean(bar?.visible && stack?.visible);
      });
      await desktop.waitFor("capture-stack", `return document.querySelectorAll(".stack-card").length >= 2`);
      // The bar's window takes the size of the bar of this mode (the window manager may move it first).
      let barWindow: Box | undefined;
      let barSize: Box | undefined;
      await waitUntil("the bar window taking the bar's size", async () => {
        [barWindow, barSize] = await barWindowAndSize();
        return barWindow.width === barSize.width && barWindow.height === barSize.height;
      }).catch((error: Error) => {
        throw new Error(`${error.message}: the window at ${JSON.stringify(barWindow)}, the bar ${JSON.stringify(barSize)}`);
      });
      // Where our windows are once they have settled (the cards' pictures load and the stack grows).
      const own = ["recorder", "capture-stack"];
      const boxes = new Map<string, Box>();
      let before = "";
      await waitUntil("our windows settling", async () => {
        for (const label of own) boxes.set(label, screenBox((await windowOf(label))!.xid));
        const now = JSON.stringify([...boxes]);
        const settled = now === before;
        before = now;
        if (!settled) await new Promise((resolve) => setTimeout(resolve, 400));
        return settled;
      });

      // Shown again after a recording and in another mode, the bar is where it stood: centred above the
      // bottom edge it had, whatever size it had when it was hidden.
      const bar = boxes.get("recorder")!;
      expect(Math.abs(bar.x + bar.width / 2 - (main.x + main.width / 2)), `the bar at ${JSON.stringify(bar)}`).toBeLessThanOrEqual(1);
      if (barPlace) expect(bar.y + bar.height, `the bar at ${JSON.stringify(bar)}`).toBe(barPlace.y + barPlace.height);

      // The stack's window is its column of cards, with nothing around it to show black.
      const column = await desktop.evaluate<Box>("capture-stack", `const b = document.querySelector(".stack-column").getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }`);
      expect(boxes.get("capture-stack")).toMatchObject({ width: Math.ceil(column.width), height: Math.ceil(column.height) });

      const shot = await invoke<{ path: string }>("take_screenshot", { source, name: "With our windows" });
      // The terminal fills the display where none of our windows is.
      const away = pixelsOf(shot.path, { x: 40, y: Math.round(main.height / 2), width: 40, height: 40 });
      expect(countPixels(away, isDesktop)).toBe(1600);
      for (const [label, box] of boxes) {
        expect(boxInside(box, main), `${label} at ${JSON.stringify(box)} inside the display at ${JSON.stringify(main)}`).toBe(true);
        const part = { x: box.x - main.x, y: box.y - main.y, width: box.width, height: box.height };
        const rgb = pixelsOf(shot.path, part);
        const area = part.width * part.height;
        expect(countPixels(rgb, isBlack), `black pixels where ${label} was`).toBe(0);
        expect(countPixels(rgb, isDesktop), `pixels of the desktop where ${label} was (the others: ${strayPixels(rgb, part.width)})`).toBe(area);
      }
    } finally {
      terminal.kill();
    }
  });
});
