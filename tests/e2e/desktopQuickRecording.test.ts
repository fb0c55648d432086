// A quick recording on the test X server, made as a person makes one: Record Video on the bar,
// the library's settings opened meanwhile with one of their menus dropped down, Stop on the bar.
// The finished file in the project's exports is the recording copied as it is, plays for as long
// as the recording ran, and shows the desktop beneath the program's windows: the bar, the main
// window and the menu's popup, a window without a title, are all left out of the picture; only
// the camera bubble, titled "Camera", stays in it.
import { spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  clickOn,
  colourDistance,
  colouredTerminal,
  commonestColour,
  pixelsOf,
  processOfWindow,
  screenBox,
  startWithRecorderBar,
  until,
  visibleWindowsOf,
  x11,
  type Box,
  type Rgb,
  type RunningDesktop,
} from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { decodeErrors, probe, streamOf } from "./support/media";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
// What is on the recorded display: a terminal of one colour.
const desktopColour: Rgb = [0x2a, 0x6e, 0xb4];
// How long the recording runs, by the program's own clock, after the popup has opened.
const recordedAfterPopupMs = 2500;

interface DisplayInfo extends Box {
  id: number;
  isMain: boolean;
}

interface RecordingState {
  projectId: string;
  elapsedMs: number;
}

// The title X11 clients are shown with: _NET_WM_NAME, else WM_NAME; empty when there is none.
function windowTitle(xid: number): string {
  for (const property of ["_NET_WM_NAME", "WM_NAME"]) {
    const read = spawnSync("xprop", ["-id", String(xid), property], { encoding: "utf8" });
    const found = /=\s*"(.*)"\s*$/.exec(read.stdout.trim());
    if (found) return found[1];
  }
  return "";
}

// The program name a window's class gives (its instance name), which the toolkit also uses as the
// title of a window given none.
function programName(xid: number): string {
  const found = /=\s*"([^"]*)"/.exec(x11("xprop", "-id", String(xid), "WM_CLASS"));
  if (!found) throw new Error(`window ${xid} has no class`);
  return found[1];
}

function intersection(a: Box, b: Box): Box {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  return { x, y, width: Math.min(a.x + a.width, b.x + b.width) - x, height: Math.min(a.y + a.height, b.y + b.height) - y };
}

// One picture of the video at `seconds` from its start, as a PNG file.
// The last picture of the video from `seconds` on: on a loaded machine the recording leaves pictures out, and
// its last one may lie before any given time near the end.
function lastFrameFrom(file: string, seconds: number, out: string): string {
  const run = spawnSync("ffmpeg", ["-v", "error", "-y", "-ss", Math.max(0, seconds).toFixed(3), "-i", file, "-update", "1", out], { encoding: "utf8" });
  if (run.status !== 0 || !existsSync(out)) throw new Error(`ffmpeg could not take a picture from ${seconds} s on: ${run.stderr}`);
  return out;
}

describe.skipIf(!hasDisplay)("a quick recording of the desktop", () => {
  let release: (() => Promise<void>) | undefined;
  let desktop: RunningDesktop;
  let terminal: ChildProcess | undefined;
  let shots: string;

  const invoke = <T = unknown>(label: string, command: string, args: unknown = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const windowOf = async (label: string) => (await desktop.windows()).find((window) => window.label === label);
  const clickButton = (label: string, selector: string, text: RegExp) =>
    desktop.evaluate(label, `[...document.querySelectorAll(${JSON.stringify(selector)})].find((b) => ${text}.test(b.textContent ?? "")).click(); return true`);

  beforeAll(async () => {
    release = await holdKeyboard();
    shots = mkdtempSync(join(tmpdir(), "tovrenic-quick-recording-"));
    desktop = await startWithRecorderBar();
  }, 60_000);

  afterAll(async () => {
    terminal?.kill();
    await desktop?.stop();
    await release?.();
    if (shots && !process.env.TOVRENIC_KEEP_SHOTS) rmSync(shots, { recursive: true, force: true });
  });

  test("records the desktop without our windows, untitled popups included, and finishes an MP4", { timeout: 180_000 }, async () => {
    const displays = await invoke<DisplayInfo[]>("recorder", "list_displays");
    const main = displays.find((display) => display.isMain) ?? displays[0];
    terminal = colouredTerminal(main, desktopColour);
    await until("the terminal appearing", () => visibleWindowsOf(terminal!.pid!).length > 0);

    // The bar and the recording go to the display under the pointer.
    x11("xdotool", "mousemove", "--sync", String(main.x + 200), String(main.y + 200));
    await invoke("recorder", "show_recorder", { mode: "record" });
    await desktop.waitFor("recorder", `return [...document.querySelectorAll(".bar button")].some((b) => /Record Video/.test(b.textContent))`);
    const bar = await desktop.waitForWindow("recorder", (window) => window.visible && window.xid !== 0);
    const program = processOfWindow(bar.xid);
    // The camera bubble, which a quick recording keeps in the picture.
    await invoke("recorder", "show_camera_preview", { deviceId: null });
    const camera = await desktop.waitForWindow("camera-preview", (window) => window.visible && window.xid !== 0);
    await desktop.waitFor("camera-preview", `${bridgeReady} && document.querySelector(".camera-circle") !== null`);
    await clickButton("recorder", ".bar button", /Record Video/);
    await desktop.waitFor("recorder", `return document.querySelector("[data-testid=compact-bar] .bar-stop:not([disabled])") !== null`, 20_000);
    const started = await invoke<RecordingState>("recorder", "recording_state");

    // Meanwhile the library's settings, and one of their menus dropped down with a real click.
    await desktop.show("main");
    await desktop.waitForWindow("main", (window) => window.visible && window.xid !== 0);
    await desktop.waitFor("main", bridgeReady);
    await desktop.evaluate("main", `document.querySelector(".main-settings-button").click(); return true`);
    const firstMenu = `[...document.querySelectorAll("select")].find((s) => !s.disabled && s.getBoundingClientRect().width > 0)`;
    await desktop.waitFor(
      "main",
      `const s = ${firstMenu};
      if (!s) return false;
      s.scrollIntoView({ block: "center" });
      const r = s.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight`,
    );
    // The program's own windows (the library's among them, which the window system may show only now)
    // are not the popup.
    const before = new Set([...visibleWindowsOf(program), ...(await desktop.windows()).map((window) => window.xid)]);
    await clickOn(desktop, "main", firstMenu);
    const mainBox = screenBox((await windowOf("main"))!.xid);
    const popup = await until("the menu's popup showing", () => visibleWindowsOf(program).find((xid) => !before.has(xid)));
    // A window the program gave no title: the toolkit names it after the program, not "Camera".
    expect(x11("xprop", "-id", String(popup), "_NET_WM_WINDOW_TYPE")).toContain("_NET_WM_WINDOW_TYPE_COMBO");
    expect(windowTitle(popup)).toBe(programName(popup));
    const popupBox = screenBox(popup);
    const opened = await invoke<RecordingState>("recorder", "recording_state");

    // Recorded on with the popup open, then stopped on the bar. Stop is pressed in the page: a click
    // of the mouse outside the popup would first only close it.
    await until("the recording running on", async () => (await invoke<RecordingState>("recorder", "recording_state")).elapsedMs >= opened.elapsedMs + recordedAfterPopupMs, 60_000);
    expect(visibleWindowsOf(program), "the popup is still open").toContain(popup);
    const barBox = screenBox((await windowOf("recorder"))!.xid);
    await clickButton("recorder", "[data-testid=compact-bar] button", /Stop recording/);
    await until("the recording stopping", async () => (await invoke("recorder", "recording_state")) === null, 30_000);

    // The finished file, in the project's exports, recorded as the project's published file.
    const folder = join(desktop.home, "Videos", "Tovrenic", `${started.projectId}.tovrenic`);
    const exports = join(folder, "exports");
    const published = await until(
      "the finished file",
      () => {
        try {
          const project = JSON.parse(readFileSync(join(folder, "project.json"), "utf8"));
          return project.publishStatus === "ready" ? project.published : undefined;
        } catch {
          // Being written.
          return undefined;
        }
      },
      60_000,
    );
    expect(published.file).toMatch(/^exports\/Tovrenic-Recording-\d{4}-\d{2}-\d{2}-at-\d{2}\.\d{2}\.\d{2}\.mp4$/);
    expect(published.mimeType).toBe("video/mp4");
    const file = join(folder, published.file);
    expect(readdirSync(exports)).toEqual([published.file.slice("exports/".length)]);
    // Nothing was paused: the screen recording copied byte for byte.
    expect(readFileSync(file).equals(readFileSync(join(folder, "screen.mp4")))).toBe(true);

    expect(decodeErrors(file)).toBe("");
    const probed = probe(file);
    const video = streamOf(probed, "video");
    expect(video.codec_name).toBe("h264");
    const seconds = Number(probed.format.duration);
    // The bar's clock also counts the capture's set-up before the first picture; the video holds at
    // least what was recorded after the popup opened.
    expect(seconds).toBeGreaterThanOrEqual(recordedAfterPopupMs / 1000 - 0.1);
    expect(Math.abs(seconds * 1000 - published.durationMs)).toBeLessThanOrEqual(100);
    // Its card on the capture stack, under the recording's title.
    const card = await desktop.waitFor<string>("capture-stack", `${bridgeReady} && document.querySelector("article.stack-card")?.getAttribute("aria-label")`, 30_000);
    expect(card).toMatch(/^Tovrenic Recording \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}$/);

    // The last picture, taken while the popup was open over the main window: the desktop's
    // colour everywhere, where the bar, the main window and the popup were on the screen too.
    const picture = lastFrameFrom(file, seconds - 1.5, join(shots, "last.png"));
    const size = spawnSync("identify", ["-format", "%w %h", picture], { encoding: "utf8" }).stdout.trim().split(" ").map(Number);
    expect(size).toEqual([main.width, main.height]);
    const onFrame = (box: Box): Box => ({ x: box.x - main.x + 2, y: box.y - main.y + 2, width: box.width - 4, height: box.height - 4 });
    // Only the window titled "Camera" is in the picture: the middle of its bubble is not the desktop.
    const bubble = screenBox(camera.xid);
    const middle = { x: bubble.x + bubble.width / 2 - 30, y: bubble.y + bubble.height / 2 - 30, width: 60, height: 60 };
    const inBubble = pixelsOf(picture, onFrame(middle));
    expect(inBubble.filter((pixel) => colourDistance(pixel, desktopColour) <= 16).length / inBubble.length).toBeLessThan(0.1);
    expect(windowTitle(camera.xid)).toBe("Camera");
    const client = screenBox(visibleWindowsOf(terminal.pid!)[0]);
    const shownTerminal = intersection(client, main);
    // Every place but the bubble (whose window may overlap the others) shows the desktop.
    const outsideBubble = (box: Box) => {
      const pixels = pixelsOf(picture, onFrame(box));
      const width = Math.round(box.width - 4);
      return pixels.filter((_, i) => {
        const x = box.x + 2 + (i % width);
        const y = box.y + 2 + Math.floor(i / width);
        return x < bubble.x || x >= bubble.x + bubble.width || y < bubble.y || y >= bubble.y + bubble.height;
      });
    };
    for (const [what, box] of [
      ["the popup", popupBox],
      ["the main window", mainBox],
      ["the bar", barBox],
      ["the whole terminal, below its title bar", shownTerminal],
    ] as const) {
      const pixels = outsideBubble(box);
      const desktopShare = pixels.filter((pixel) => colourDistance(pixel, desktopColour) <= 16).length / pixels.length;
      expect(desktopShare, `${what} at ${JSON.stringify(box)}: commonest colour rgb(${commonestColour(pixels).join(", ")})`).toBeGreaterThan(0.99);
    }
  });
});
