// A text capture on the test X server, made as a person makes one: OCR on the screenshot bar, an
// area dragged with the mouse over a window of another program showing known lines, Capture Text
// clicked. The clipboard, read by another program, holds the lines in order, and the toast at the
// top right of the primary display says how many lines were copied.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, onTestFailed, test } from "vitest";
import { buildDir } from "./support/host";
import {
  describeWindows,
  pointAt,
  screenBox,
  selected,
  startWithRecorderBar,
  until,
  x11,
  type Box,
  type RunningDesktop,
} from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const lineCount = 5;
const shownLines = Array.from({ length: lineCount }, (_, i) => `Line ${String(i + 1).padStart(3, "0")}`);
// The toast's width and its distance from the right and top edges of the work area.
const toastWidth = 360;
const toastMargin = 24;
const toastTop = 48;

interface DisplayInfo extends Box {
  id: number;
  isMain: boolean;
}

// Starts the text view of numbered lines (black DejaVu Sans Mono of 30 pixels on white, the first
// line 120 pixels below the view's top, 40 pixels in) and answers its visible box on the screen.
async function numberedText(at: Box): Promise<{ program: ChildProcess; box: Box }> {
  const program = spawn(join(buildDir, "tovrenic_gtk_numbered_text"), [at.x, at.y, at.width, at.height, lineCount].map(String), {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, NO_AT_BRIDGE: "1" },
  });
  let output = "";
  program.stdout!.on("data", (chunk: Buffer) => (output += chunk.toString()));
  const line = await until("the text view showing", () => /ready (-?\d+) (-?\d+) (\d+) (\d+)/.exec(output), 15_000);
  const [x, y, width, height] = line.slice(1).map(Number);
  return { program, box: { x, y, width, height } };
}

// What the clipboard holds as text, asked as any other program asks.
function clipboardText(): string | undefined {
  const read = spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10_000 });
  return read.status === 0 ? read.stdout : undefined;
}

// The work area of the window manager on the root window: x, y, width, height.
function workArea(): Box | undefined {
  const found = /=\s*(-?\d+), (-?\d+), (\d+), (\d+)/.exec(x11("xprop", "-root", "_NET_WORKAREA"));
  if (!found) return undefined;
  const [x, y, width, height] = found.slice(1).map(Number);
  return { x, y, width, height };
}

function intersection(a: Box, b: Box): Box {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  return { x, y, width: Math.min(a.x + a.width, b.x + b.width) - x, height: Math.min(a.y + a.height, b.y + b.height) - y };
}

// The window under the pointer: "its own window" when it is `xid` or the frame the window manager
// put around it, or else that window's tree as xwininfo shows it.
function windowUnder(xid: number): string {
  const under = Number(/WINDOW=(\d+)/.exec(x11("xdotool", "getmouselocation", "--shell"))![1]);
  for (let at = xid; at; ) {
    if (at === under) return "its own window";
    const tree = x11("xwininfo", "-tree", "-id", String(at));
    const parent = Number(/Parent window id: (0x[0-9a-f]+)/.exec(tree)?.[1] ?? 0);
    if (/Root window id: (0x[0-9a-f]+)/.exec(tree)?.[1] === `0x${parent.toString(16)}`) break;
    at = parent;
  }
  return x11("xwininfo", "-tree", "-id", String(under)).trim().split("\n").slice(0, 8).join(" / ");
}

describe.skipIf(!hasDisplay)("a text capture of a window showing known lines", () => {
  let release: (() => Promise<void>) | undefined;
  let desktop: RunningDesktop;
  let text: ChildProcess | undefined;

  const invoke = <T = unknown>(command: string, args: unknown = {}) =>
    desktop.evaluate<T>("recorder", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const windowOf = async (label: string) => (await desktop.windows()).find((window) => window.label === label);
  // A real click of the first mouse button at the middle of an element of the window's page, once
  // the window stands still on the screen and the element in it (a bar changing its tools is
  // resized and laid out anew a moment after it shows them).
  const clickAt = async (label: string, find: string) => {
    const { xid } = await desktop.waitForWindow(label, (w) => w.visible && w.xid !== 0);
    const { x, y } = await pointAt(desktop, label, find);
    lastClick = { label, x, y, under: windowUnder(xid) };
    x11("xdotool", "click", "1");
  };
  // What a click that came to nothing was given to.
  let lastClick: { label: string; x: number; y: number; under: string } | undefined;
  const clickElement = async (label: string, selector: string) => clickAt(label, selected(selector));
  const clickButton = async (label: string, name: string) =>
    clickAt(label, `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(name)}) ?? null`);

  beforeAll(async () => {
    // The native suites that press keys or move the pointer hold this lock too.
    release = await holdKeyboard();
    desktop = await startWithRecorderBar();
  }, 60_000);

  afterAll(async () => {
    text?.kill();
    await desktop?.stop();
    await release?.();
  });

  test("copies the lines in order and says so in the toast at the top right", { timeout: 120_000 }, async () => {
    // Where the program stood when a step came to nothing.
    onTestFailed(async () => {
      const open = await desktop.windows().catch(() => []);
      const text = (label: string) => desktop.evaluate<string>(label, `return document.body.innerText`).catch(() => "");
      const bar = await text("recorder");
      const toast = await text("text-toast");
      const click = lastClick && `the last click, at ${lastClick.x}, ${lastClick.y} for ${lastClick.label}, went to ${lastClick.under}`;
      console.error(
        [
          `open: ${describeWindows(open)}`,
          click,
          `the bar reads: ${bar.replace(/\s+/g, " ")}`,
          `the toast reads: ${toast.replace(/\s+/g, " ")}`,
          `the program's last output: ${desktop.output().stderr.slice(-3000)}`,
        ].join("\n"),
      );
    });
    const displays = await invoke<DisplayInfo[]>("list_displays");
    const main = displays.find((display) => display.isMain) ?? displays[0];
    const shown = await numberedText({ x: main.x + 200, y: main.y + 150, width: 600, height: 700 });
    text = shown.program;
    const view = shown.box;
    // Something else on the clipboard first, so that an old text cannot pass.
    // xclip stays behind to serve the text: its output is not waited for.
    spawnSync("xclip", ["-selection", "clipboard"], { input: "nothing read yet", stdio: ["pipe", "ignore", "ignore"] });
    await until("the clipboard holding the old text", () => clipboardText() === "nothing read yet");

    // The bar's screenshot tools, with the bar on the primary display, away from the text.
    x11("xdotool", "mousemove", "--sync", String(main.x + main.width - 300), String(main.y + main.height - 300));
    await invoke("show_recorder", { mode: "screenshot" });
    await desktop.waitFor("recorder", `return [...document.querySelectorAll(".bar button")].some((b) => b.textContent.trim() === "OCR")`);
    await until("the bar showing", async () => (await windowOf("recorder"))?.visible);
    await clickButton("recorder", "OCR");

    const picker = `area-picker-${main.id}`;
    await desktop.waitForWindow(picker, (window) => window.visible && window.xid !== 0);
    await desktop.waitFor(picker, `${bridgeReady} && document.querySelector("[data-view=area-picker]") !== null`);
    // The window manager places the picker over the whole display a moment after it is shown.
    await until("the picker covering the display", async () => {
      const box = screenBox((await windowOf(picker))!.xid);
      return box.x === main.x && box.y === main.y && box.width === main.width && box.height === main.height;
    });

    // An area a little larger than the lines: from 20 pixels left of them and 30 above the first
    // to past the last, well inside the view.
    const from = { x: view.x + 20, y: view.y + 90 };
    const to = { x: view.x + 420, y: view.y + 120 + lineCount * 44 + 40 };
    x11("xdotool", "mousemove", "--sync", String(from.x), String(from.y), "mousedown", "1");
    for (let step = 1; step <= 10; step++)
      x11("xdotool", "mousemove", "--sync", String(from.x + ((to.x - from.x) * step) / 10), String(from.y + ((to.y - from.y) * step) / 10));
    x11("xdotool", "mouseup", "1");
    await desktop.waitFor(picker, `return document.querySelector(".area-picker-confirm") !== null`);
    const chosen = await desktop.evaluate<Box>(
      picker,
      `const r = document.querySelector(".area-picker-rect").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }`,
    );
    expect(Math.abs(chosen.width - (to.x - from.x))).toBeLessThanOrEqual(2);
    expect(Math.abs(chosen.height - (to.y - from.y))).toBeLessThanOrEqual(2);

    // Capture Text; then the pointer rests where the toast comes, so that it stays while it is read.
    const area = intersection(main, workArea() ?? main);
    const toastAt = { x: area.x + area.width - toastMargin - toastWidth, y: area.y + toastTop };
    await clickElement(picker, ".area-picker-confirm");
    x11("xdotool", "mousemove", "--sync", String(toastAt.x + toastWidth / 2), String(toastAt.y + 30));

    const copied = await until("the clipboard taking the text", () => {
      const now = clipboardText();
      return now !== undefined && now !== "nothing read yet" ? now : undefined;
    }, 60_000);
    expect(copied).toBe(shownLines.join("\n"));

    const toast = await desktop.waitForWindow("text-toast", (window) => window.visible && window.xid !== 0);
    // Moved over the toast once it is there, the pointer holds it open.
    const hold = setInterval(() => {
      spawnSync("xdotool", ["mousemove_relative", "--", "1", "0"]);
      spawnSync("xdotool", ["mousemove_relative", "--", "-1", "0"]);
    }, 200);
    try {
      const headline = await desktop.waitFor<string>("text-toast", `return document.querySelector(".text-toast h1")?.textContent ?? ""`);
      expect(headline).toBe(`Copied ${lineCount} lines`);
      const preview = await desktop.evaluate<string>("text-toast", `return document.querySelector(".text-toast-preview")?.textContent ?? ""`);
      expect(preview).toBe(shownLines.join(" ⏎ "));
      // At the top right of the primary display's work area, as high as what it shows.
      const height = await desktop.evaluate<number>("text-toast", `return Math.ceil(document.querySelector(".text-toast").getBoundingClientRect().height)`);
      let box = screenBox(toast.xid);
      await until("the toast taking its place and height", () => {
        box = screenBox(toast.xid);
        return box.x === toastAt.x && box.y === toastAt.y && box.width === toastWidth && box.height === height;
      }).catch(() => undefined);
      expect(box).toEqual({ x: toastAt.x, y: toastAt.y, width: toastWidth, height });
      // What the toast's page was told.
      const stored = await desktop.evaluate<{ copied: string | null; error: string | null; result: { lines: unknown[] } | null }>(
        "text-toast",
        `return await window.__TOVRENIC__.invoke("text_capture_result", {})`,
      );
      expect(stored.copied).toBe("text");
      expect(stored.error).toBeNull();
      expect(stored.result?.lines).toHaveLength(lineCount);
    } finally {
      clearInterval(hold);
    }

    // Closed on its button, the toast goes; the picker went before it.
    await clickElement("text-toast", "button.text-toast-close");
    await until("the toast closing", async () => !(await windowOf("text-toast")));
    expect(await windowOf(picker)).toBeUndefined();
  });
});
