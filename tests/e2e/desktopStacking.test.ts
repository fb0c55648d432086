// Which of the program's windows is on top, as the window manager stacks them
// (_NET_CLIENT_LIST_STACKING under the test X server): the bar and its Stop control above the masks
// that dim the displays not recorded, the screenshot editor above the bar, and the capture cards
// drawing the cards alone on a desktop without a compositing manager.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { colourDistance, colouredTerminal, commonestColour, pixelsOf, pointAt, screenBox, screenshot, selected, startWithRecorderBar, until, x11, type Box, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";

const hasDisplay = Boolean(process.env.DISPLAY);
const composited = process.env.TOVRENIC_TEST_COMPOSITOR === "1";
const twoMonitors = process.env.TOVRENIC_TEST_MONITORS === "2";
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

interface DisplayInfo extends Box {
  id: number;
  isMain: boolean;
}

// The window manager's stacking order, bottom first.
function stacking(): number[] {
  const line = x11("xprop", "-root", "_NET_CLIENT_LIST_STACKING");
  return (line.split("#")[1] ?? "").split(",").map((id) => Number.parseInt(id.trim(), 16)).filter(Number.isFinite);
}

const keptAbove = (xid: number) => x11("xprop", "-id", String(xid), "_NET_WM_STATE").includes("_NET_WM_STATE_ABOVE");
const above = (upper: number, lower: number) => {
  const order = stacking();
  return order.includes(upper) && order.includes(lower) && order.indexOf(upper) > order.indexOf(lower);
};

describe.skipIf(!hasDisplay)("the stacking of the program's windows", () => {
  let desktop: RunningDesktop;
  let displays: DisplayInfo[];
  let folder: string;

  const invoke = <T = unknown>(label: string, command: string, args: unknown = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const xidOf = async (label: string) => (await desktop.waitForWindow(label, (window) => window.xid !== 0 && window.visible)).xid;

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), "tovrenic-stacking-"));
    desktop = await startWithRecorderBar();
    await desktop.waitFor("main", bridgeReady);
    displays = await invoke<DisplayInfo[]>("recorder", "list_displays");
    // Keeps the pointer off the cards, which stay while it is over them.
    x11("xdotool", "mousemove", "5", "5");
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test.skipIf(!twoMonitors)("while the second display is captured, the bar lies above the mask over the first", async () => {
    const main = displays.find((display) => display.isMain)!;
    const second = displays.find((display) => !display.isMain)!;
    await invoke("recorder", "show_recorder", { mode: null });
    const bar = await xidOf("recorder");
    await invoke("recorder", "start_scroll_capture", { source: { kind: "display", displayId: second.id } });
    try {
      const mask = await xidOf(`recording-mask-${main.id}`);
      await until("the bar coming above the mask", () => above(bar, mask));
      expect(keptAbove(bar)).toBe(true);
    } finally {
      await invoke("recorder", "cancel_scroll_capture");
    }
  });

  // As a person does it: the bar is open (it has the keyboard), a card's Annotate button is clicked.
  test("the editor opens above the bar, which is kept above other windows again once it closes", async () => {
    const release = await holdKeyboard();
    try {
      await invoke("recorder", "show_recorder", { mode: null });
      const bar = await xidOf("recorder");
      await until("the bar being kept above", () => keptAbove(bar));
      await invoke("recorder", "take_screenshot", { source: null, name: "Under the editor" });
      await desktop.waitFor("capture-stack", `${bridgeReady} && document.querySelector(".stack-card .stack-edit") !== null`);
      // The stack settles its size and shape as the card comes: the pointer goes to where the
      // button is now, until the card under it feels the pointer.
      const stackXid = await xidOf("capture-stack");
      await pointAt(desktop, "capture-stack", selected(".stack-card .stack-edit")).catch((error: Error) => {
        throw new Error(`${error.message}; stack ${x11("xwininfo", "-id", String(stackXid)).replace(/\s+/g, " ")} ${x11("xprop", "-id", String(stackXid), "_NET_WM_STATE")}`);
      });
      x11("xdotool", "click", "1");
      const editor = await xidOf("screenshot-editor");
      x11("xdotool", "mousemove", "--sync", "5", "5");
      await until("the editor above the bar", () => !keptAbove(bar) && above(editor, bar)).catch((error) => {
        throw new Error(`${error.message}: the bar ${keptAbove(bar) ? "is" : "is not"} kept above; stacking ${stacking().join(",")}, bar ${bar}, editor ${editor}`);
      });
      await desktop.waitFor("screenshot-editor", `${bridgeReady} && [...document.querySelectorAll("button")].some((b) => b.textContent === "Done")`);
      await desktop.evaluate("screenshot-editor", `setTimeout(() => [...document.querySelectorAll("button")].find((b) => b.textContent === "Done").click(), 50); return true`);
      await until("closing the editor", async () => !(await desktop.windows()).some((window) => window.label === "screenshot-editor"));
      await until("keeping the bar above again", () => keptAbove(bar));
      await invoke("recorder", "hide_recorder");
    } finally {
      await release();
    }
  });

  // The bar's × shows the library; a picture being marked up stays in front of it, whether the
  // library was open behind the editor or hidden.
  test.each([
    { library: "open behind the editor" },
    { library: "hidden" },
  ])("the bar's Close with the library $library keeps the annotation editor above the library", async ({ library }) => {
    await invoke("main", library === "hidden" ? "hide_main" : "show_main", library === "hidden" ? {} : { projectId: null });
    const saved = await invoke<{ path: string }>("recorder", "take_screenshot", { source: null, name: `Closing the bar, library ${library}` });
    await invoke("main", "open_screenshot_editor", { path: saved.path });
    try {
      const editor = await xidOf("screenshot-editor");
      await desktop.waitFor("screenshot-editor", `${bridgeReady} && [...document.querySelectorAll("button")].some((b) => b.textContent === "Done")`);
      await invoke("recorder", "show_recorder", { mode: null });
      await xidOf("recorder");
      await desktop.waitFor("recorder", `return document.querySelector(".bar-close") !== null`);
      await desktop.evaluate("recorder", `setTimeout(() => document.querySelector(".bar-close").click(), 50); return true`);
      const main = await xidOf("main");
      await until("the bar closing", async () => !(await desktop.windows()).find((window) => window.label === "recorder")?.visible);
      await until("the editor above the library", () => above(editor, main)).catch((error) => {
        throw new Error(`${error.message}: stacking ${stacking().join(",")}, library ${main}, editor ${editor}`);
      });
      // Whatever the window manager does last: the editor keeps the keyboard.
      await until("the editor holding the focus", async () => (await desktop.windows()).find((window) => window.label === "screenshot-editor")?.focused);
      expect(above(editor, main)).toBe(true);
    } finally {
      await desktop.evaluate("screenshot-editor", `setTimeout(() => [...document.querySelectorAll("button")].find((b) => b.textContent === "Done").click(), 50); return true`).catch(() => {});
      await until("closing the editor", async () => !(await desktop.windows()).some((window) => window.label === "screenshot-editor"));
      await invoke("main", "hide_main");
    }
  });

  test("four capture cards show the desktop between and around them", async () => {
    const main = displays.find((display) => display.isMain)!;
    const ground = [0x3c, 0x8c, 0x5a] as const;
    const terminal = colouredTerminal(main, [...ground] as [number, number, number]);
    try {
      await until("the coloured desktop", () => colourDistance(commonestColour(pixelsOf(screenshot(join(folder, "ground.png")), { x: main.x + 100, y: main.y + 100, width: 50, height: 50 })), [...ground]) <= 2);
      for (let i = 1; i <= 4; i++) await invoke("recorder", "take_screenshot", { source: null, name: `Card ${i}` });
      await desktop.waitFor("capture-stack", `${bridgeReady} && document.querySelectorAll(".stack-card").length === 4`);
      const stack = screenBox(await xidOf("capture-stack"));
      // The gap between the first two cards and the margin beside them, in the window's own units.
      const gaps = await desktop.evaluate<Box[]>(
        "capture-stack",
        `const cards = [...document.querySelectorAll(".stack-card")].map((card) => card.getBoundingClientRect());
         const [a, b] = cards;
         return [
           { x: a.left + 20, y: a.bottom + 3, width: a.width - 40, height: Math.max(1, b.top - a.bottom - 6) },
           { x: 1, y: a.top + 20, width: Math.max(1, a.left - 3), height: a.height - 40 },
         ];`,
      );
      // The window takes the shape of its cards once the page has laid out the last one.
      const seenInGaps = () => {
        const file = screenshot(join(folder, "cards.png"));
        return gaps.map((gap) =>
          commonestColour(pixelsOf(file, { x: stack.x + Math.round(gap.x), y: stack.y + Math.round(gap.y), width: Math.max(1, Math.floor(gap.width)), height: Math.max(1, Math.floor(gap.height)) })),
        );
      };
      // Without a compositor the window has no part there; with one the shadow darkens the desktop a little.
      const near = composited ? 80 : 2;
      await until("the desktop showing between the cards", () => seenInGaps().every((seen) => colourDistance(seen, [...ground]) <= near)).catch(() => {});
      for (const seen of seenInGaps())
        expect(colourDistance(seen, [...ground]), `the desktop between the cards, seen as ${seen}`).toBeLessThanOrEqual(near);
    } finally {
      terminal.kill();
    }
  });
});
