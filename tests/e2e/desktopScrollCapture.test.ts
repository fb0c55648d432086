// A scrolling capture on the test X server, made as a person makes one: a tall text view of
// numbered lines in a program of another process, an area over it so tall that the controls sit
// inside it, Auto-scroll and Done clicked on the controls. The saved picture,
// read back with Tesseract, holds every line once and in order, and not one pixel of the controls
// or the outline.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { buildDir } from "./support/host";
import { boxInside, clickOn, screenBox, selected, startWithRecorderBar, until, type Box, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { pngProblems } from "./support/media";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const lineCount = 60;

interface DisplayInfo extends Box {
  id: number;
  isMain: boolean;
}

// Starts the text view of numbered lines and answers its visible box on the screen.
async function numberedText(at: Box): Promise<{ program: ChildProcess; box: Box }> {
  const program = spawn(
    join(buildDir, "tovrenic_gtk_numbered_text"),
    [at.x, at.y, at.width, at.height, lineCount].map(String),
    { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, NO_AT_BRIDGE: "1" } },
  );
  let output = "";
  program.stdout!.on("data", (chunk: Buffer) => (output += chunk.toString()));
  const line = await until("the text view showing", () => /ready (-?\d+) (-?\d+) (\d+) (\d+)/.exec(output), 15_000);
  const [x, y, width, height] = line.slice(1).map(Number);
  return { program, box: { x, y, width, height } };
}

// The RGB bytes of a whole PNG file and its size, read with ImageMagick.
function pictureOf(file: string): { width: number; height: number; rgb: Buffer } {
  const size = spawnSync("identify", ["-format", "%w %h", file], { encoding: "utf8" });
  const [width, height] = size.stdout.trim().split(" ").map(Number);
  const rgb = spawnSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 256 * 1024 * 1024 }).stdout;
  return { width, height, rgb };
}

describe.skipIf(!hasDisplay)("a scrolling capture of a tall text view", () => {
  let release: (() => Promise<void>) | undefined;
  let desktop: RunningDesktop;
  let text: ChildProcess | undefined;

  const invoke = <T = unknown>(command: string, args: unknown = {}) =>
    desktop.evaluate<T>("recorder", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const windowOf = async (label: string) => (await desktop.windows()).find((window) => window.label === label);
  // A real click of the first mouse button at the middle of a page element.
  const clickElement = (label: string, selector: string) => clickOn(desktop, label, selected(selector));
  const controlsSay = (words: string) =>
    desktop.waitFor("scroll-capture", `return document.querySelector("[role=status]")?.textContent === ${JSON.stringify(words)}`, 60_000);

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

  test("holds every line once, in order, and nothing of our windows", { timeout: 300_000 }, async () => {
    const displays = await invoke<DisplayInfo[]>("list_displays");
    const main = displays.find((display) => display.isMain) ?? displays[0];
    const shown = await numberedText({ x: main.x + 300, y: main.y, width: 760, height: main.height });
    text = shown.program;
    const view = shown.box;

    // The area: well inside the text view and its scroll bar, and so tall that the
    // controls find room neither below nor above it and sit inside it.
    const area: Box = { x: view.x + 40, y: main.y + 60, width: view.width - 110, height: main.height - 120 };
    // What the recorder bar does with the area the picker answers: it hides itself and starts.
    await invoke("hide_recorder");
    await invoke("start_scroll_capture", {
      source: { kind: "area", displayId: main.id, x: area.x - main.x, y: area.y - main.y, width: area.width, height: area.height },
    });

    await desktop.waitForWindow("scroll-capture", (window) => window.visible && window.xid !== 0);
    await desktop.waitFor("scroll-capture", `${bridgeReady} && document.querySelector(".scroll-panel") !== null`);
    // The first progress events may come before the page listens; the last one is sent again, so the
    // controls catch up before anything scrolls, with the first picture taken and Done offered.
    await desktop.waitFor("scroll-capture", `return /Scroll down to add more/.test(document.querySelector("[role=status]")?.textContent ?? "") && document.querySelector("button.scroll-done")?.disabled === false`);
    // The window manager places the controls a moment after they are shown.
    const controlsBox = async () => screenBox((await windowOf("scroll-capture"))!.xid);
    await until("the controls standing inside the area", async () => boxInside(await controlsBox(), area)).catch(() => undefined);
    const controls = await controlsBox();
    expect(boxInside(controls, area), `the controls at ${JSON.stringify(controls)} lie inside the area ${JSON.stringify(area)}`).toBe(true);

    // The program scrolls the page itself, with the pointer still on the controls after the click.
    await clickElement("scroll-capture", "button.scroll-auto");
    await controlsSay("Reached the end");
    await clickElement("scroll-capture", "button.scroll-done");
    await until("the controls closing", async () => !(await windowOf("scroll-capture")), 30_000);

    const folder = join(desktop.home, "Videos", "Tovrenic", "Screenshots");
    const saved = await until("the screenshot file", () => existsSync(folder) && readdirSync(folder).find((name) => name.endsWith(".png")));
    const file = join(folder, saved);
    expect(pngProblems(file)).toBe("");
    const picture = pictureOf(file);
    expect(picture.width).toBe(area.width);
    expect(picture.height).toBeGreaterThan(area.height * 2);

    const read = spawnSync("tesseract", [file, "stdout", "--psm", "4"], { encoding: "utf8", maxBuffer: 16 * 1024 * 1024 });
    expect(read.status, read.stderr).toBe(0);
    const numbers = [...read.stdout.matchAll(/Line\s+(\d{3})/g)].map((match) => Number(match[1]));
    expect(numbers).toEqual(Array.from({ length: lineCount }, (_, i) => i + 1));
    expect(read.stdout).not.toMatch(/Auto-scroll|Done|Reached|Scroll/);

    // The view is black on white with grey smoothing: a coloured pixel (the controls' blue and
    // their tinted dark panel, the outline's blue) is one of ours.
    let coloured = 0;
    for (let i = 0; i + 2 < picture.rgb.length; i += 3) {
      const [r, g, b] = [picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 3) coloured++;
    }
    expect(coloured).toBe(0);
  });
});
