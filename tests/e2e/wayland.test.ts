// The program in a headless Wayland session of ./dev with-services --wayland [gnome], with its browser host:
// it says it runs on Wayland, lists the session's display, and records and screenshots that display
// through the desktop portal while a native Wayland window of one colour fills it.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, onTestFinished, test } from "vitest";
import { dragWindowBy, screenBox, startDesktop, until, x11, type Box, type RunningDesktop } from "./support/desktop";
import { buildDir, closeBrowser, startHost, type RunningHost } from "./support/host";
import { pngProblems, probe, streamOf } from "./support/media";

const pattern: [number, number, number] = [0x1e, 0x90, 0xc8];
// The session's one display.
const [width, height] = (process.env.TOVRENIC_TEST_WAYLAND_SIZE ?? "1280x720").split("x").map(Number);
const patternProgram = join(buildDir, "tests", "native", "platform", "wayland", "tovrenic_wayland_pattern");

interface DisplayInfo {
  id: number;
  width: number;
  height: number;
  isMain: boolean;
}

let host: RunningHost;
let main: Page;
let patternWindow: ChildProcess | undefined;

function invoke(command: string, args: unknown = {}): Promise<any> {
  return main.evaluate(
    async ([name, payload]) => {
      try {
        return await (window as any).__TOVRENIC__.invoke(name, payload);
      } catch (error) {
        return { rejected: String((error as { message?: string })?.message ?? error) };
      }
    },
    [command, args] as const,
  );
}

// The pattern window, shown once it says it has painted.
function showPattern(args = ["#1E90C8"]): Promise<ChildProcess> {
  return new Promise((resolve, reject) => {
    const child = spawn(patternProgram, args, { stdio: ["pipe", "pipe", "inherit"] });
    child.stdout!.on("data", (chunk: Buffer) => {
      if (chunk.toString().includes("drawn")) resolve(child);
    });
    child.on("exit", (code) => reject(new Error(`the pattern window ended (${code})`)));
  });
}

// Every pixel of a picture file, as RGB.
function rgbPixels(file: string, width: number, height: number, at = "0"): Buffer {
  const result = spawnSync("ffmpeg", ["-v", "error", "-ss", at, "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], {
    maxBuffer: width * height * 3 + 1024,
  });
  if (result.status !== 0) throw new Error(`ffmpeg failed: ${result.stderr.toString()}`);
  return result.stdout;
}

function countOf(pixels: Buffer, colour: number[], tolerance = 0): number {
  let count = 0;
  for (let i = 0; i + 2 < pixels.length; i += 3) {
    if (colour.every((value, c) => Math.abs(pixels[i + c] - value) <= tolerance)) count++;
  }
  return count;
}

describe.skipIf(!process.env.TOVRENIC_TEST_WAYLAND)("the program on a Wayland desktop", () => {
  beforeAll(async () => {
    patternWindow = await showPattern();
    host = await startHost();
    main = await host.open("main");
  });

  afterAll(async () => {
    await host?.stop();
    await closeBrowser();
    patternWindow?.stdin?.end();
  });

  test("says it runs on Wayland and lists the session's display", async () => {
    const info = await invoke("platform_info");
    expect(info).toMatchObject({ os: "linux", session: "wayland" });
    const displays = (await invoke("list_displays")) as DisplayInfo[];
    expect(displays).toHaveLength(1);
    expect(displays[0]).toMatchObject({ width, height, isMain: true });
  });

  test("takes a screenshot of the display that equals the pattern", async () => {
    const [display] = (await invoke("list_displays")) as DisplayInfo[];
    const shot = await invoke("take_screenshot", { source: { kind: "display", displayId: display.id }, name: "Wayland display" });
    expect(shot.rejected).toBeUndefined();
    expect([shot.width, shot.height]).toEqual([width, height]);
    const pixels = rgbPixels(shot.path, width, height);
    expect(countOf(pixels, pattern)).toBe(width * height);
  });

  test("records the display through the portal", { timeout: 90_000 }, async () => {
    const [display] = (await invoke("list_displays")) as DisplayInfo[];
    const started = await invoke("start_recording", {
      options: {
        source: { kind: "display", displayId: display.id },
        title: "Wayland recording",
        microphone: false,
        systemAudio: false,
        camera: false,
        clickHighlights: false,
        quick: false,
      },
    });
    expect(started?.rejected).toBeUndefined();
    await expect.poll(() => invoke("recording_state"), { timeout: 30_000 }).toMatchObject({ paused: false });
    const { projectId } = (await invoke("recording_state")) as { projectId: string };
    const folder = join(host.home, "Videos", "Tovrenic", `${projectId}.tovrenic`);
    // A second of recording: the file then holds frames well past its first.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const stopped = await invoke("stop_recording");
    expect(stopped?.rejected).toBeUndefined();
    await expect
      .poll(() => existsSync(join(folder, "project.json")) && JSON.parse(readFileSync(join(folder, "project.json"), "utf8")).status, {
        timeout: 30_000,
      })
      .toBe("ready");
    const video = probe(join(folder, "screen.mp4"));
    const picture = streamOf(video, "video") as { width?: number; height?: number; nb_read_frames?: string };
    expect([picture.width, picture.height]).toEqual([width, height]);
    expect(Number(picture.nb_read_frames)).toBeGreaterThan(0);
    // The encoder's colours come within a few steps of the pattern's.
    const pixels = rgbPixels(join(folder, "screen.mp4"), width, height);
    expect(countOf(pixels, pattern, 12)).toBeGreaterThan(width * height * 0.99);
  });
});

// GNOME's portal shares single windows; its dialog cannot be answered headless, so the test stores
// the record that sharing the window with "Remember this selection" leaves (its application id and
// title) and the program's token for it, as the session does for the display.
function rememberGnomeWindow(home: string, title: string): void {
  const app = spawnSync("gdbus", [
    "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.gnome.Shell.Eval",
    `(function () { const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === "${title}"); ` +
      "return w ? imports.gi.Shell.WindowTracker.get_default().get_window_app(w).get_id() : null; })()",
  ]).stdout.toString();
  const id = /^\(true, '"([^"]+)"'\)/.exec(app)?.[1];
  if (!id) throw new Error(`GNOME Shell named no application for the window: ${app}`);
  const token = readFileSync("/proc/sys/kernel/random/uuid", "utf8").trim();
  const stored = spawnSync("gdbus", [
    "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore", "-o", "/org/freedesktop/impl/portal/PermissionStore",
    "-m", "org.freedesktop.impl.portal.PermissionStore.Set", "screencast", "true", token, "{'': ['yes']}",
    `<('GNOME', uint32 1, <(int64 0, int64 0, [(uint32 0, uint32 2, <('${id}', '${title}')>)])>)>`,
  ]);
  if (stored.status !== 0) throw new Error(`the permission store refused the window: ${stored.stderr}`);
  const file = join(home, ".config", "com.tovrenic.desktop", "screen-sharing.json");
  const kept = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : { displays: {} };
  writeFileSync(file, JSON.stringify({ ...kept, window: token }));
}

describe.skipIf(!process.env.TOVRENIC_TEST_WAYLAND)("a window of a Wayland program", () => {
  const gnome = process.env.TOVRENIC_TEST_DESKTOP === "gnome";
  let windowShown: ChildProcess | undefined;

  beforeAll(async () => {
    host = await startHost();
    main = await host.open("main");
  });

  afterAll(async () => {
    await host?.stop();
    await closeBrowser();
    windowShown?.stdin?.end();
  });

  test("is offered where the desktop's portal shares windows", async () => {
    expect(await invoke("platform_info")).toMatchObject({ session: "wayland", windows: gnome ? "portal" : "xwayland" });
  });

  test.skipIf(!gnome)("is recorded at its own size once the desktop chose it", { timeout: 90_000 }, async () => {
    windowShown = await showPattern(["#D86018", "640x400"]);
    const orange = [0xd8, 0x60, 0x18];
    await until("GNOME Shell to name the window's application", () => {
      try {
        rememberGnomeWindow(host.home, "Tovrenic test pattern");
        return true;
      } catch {
        return false;
      }
    });
    const started = await invoke("start_recording", {
      options: { source: { kind: "window", windowId: 0 }, title: "Window recording", microphone: false, systemAudio: false,
        camera: false, clickHighlights: false, quick: false },
    });
    expect(started?.rejected).toBeUndefined();
    await expect.poll(() => invoke("recording_state"), { timeout: 30_000 }).toMatchObject({ paused: false });
    const { projectId } = (await invoke("recording_state")) as { projectId: string };
    const folder = join(host.home, "Videos", "Tovrenic", `${projectId}.tovrenic`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    expect((await invoke("stop_recording"))?.rejected).toBeUndefined();
    await expect
      .poll(() => existsSync(join(folder, "project.json")) && JSON.parse(readFileSync(join(folder, "project.json"), "utf8")).status, {
        timeout: 30_000,
      })
      .toBe("ready");
    const picture = streamOf(probe(join(folder, "screen.mp4")), "video") as { width?: number; height?: number };
    expect([picture.width, picture.height]).toEqual([640, 400]);
    const pixels = rgbPixels(join(folder, "screen.mp4"), 640, 400);
    expect(countOf(pixels, orange, 12)).toBeGreaterThan(640 * 400 * 0.99);
    // Where the window lies is not known: no cursor track that would not match it.
    expect(existsSync(join(folder, "cursor.json"))).toBe(false);
  });
});

describe.skipIf(!process.env.TOVRENIC_TEST_WAYLAND)("the desktop host on a Wayland desktop", () => {
  let desktop: RunningDesktop;
  let patternShown: ChildProcess | undefined;
  const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
  const call = (command: string, args: unknown = {}) =>
    desktop.evaluate<any>(
      "main",
      `try { return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}); } catch (error) { return { rejected: String(error && error.message || error) }; }`,
    );

  beforeAll(async () => {
    patternShown = await showPattern();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitForWindow("main", (window) => window.xid !== 0);
    await desktop.waitFor("main", bridgeReady);
  });

  afterAll(async () => {
    await desktop?.stop();
    patternShown?.stdin?.end();
  });

  test("runs its windows through Xwayland and screenshots the display through the portal", async () => {
    expect(await call("platform_info")).toMatchObject({ os: "linux", session: "wayland" });
    const [display] = (await call("list_displays")) as DisplayInfo[];
    expect(display).toMatchObject({ width, height, isMain: true });
    const shot = await call("take_screenshot", { source: { kind: "display", displayId: display.id }, name: "Wayland display" });
    expect(shot.rejected).toBeUndefined();
    expect(countOf(rgbPixels(shot.path, width, height), pattern)).toBe(width * height);
  });

  // The desktop's window manager would centre a floating window that asks for its place (sway does).
  test("shows the capture cards in the corner chosen", { timeout: 60_000 }, async () => {
    await call("save_capture_stack_settings", { settings: { corner: "bottom-right", autoDismissSeconds: 0 } });
    const shot = await call("take_screenshot", { source: null, name: "Cornered" });
    expect(shot.rejected).toBeUndefined();
    const stack = await desktop.waitForWindow("capture-stack", (window) => window.xid !== 0 && window.visible);
    const box = await until("placing the cards", () => {
      const now = screenBox(stack.xid);
      return now.x + now.width > width - 80 && now.y + now.height > height - 80 ? now : undefined;
    }).catch(() => screenBox(stack.xid));
    expect(box.x).toBeGreaterThan(width / 2);
    expect(width - (box.x + box.width)).toBeLessThan(80);
    expect(height - (box.y + box.height)).toBeLessThan(80);
  });

  // sway leaves the floating windows to place themselves: the program moves the bar itself while it is dragged.
  test.skipIf(process.env.TOVRENIC_TEST_DESKTOP !== "sway")("the bar moves with the pointer while dragged and stays where dropped", { timeout: 60_000 }, async () => {
    await call("show_recorder", { mode: "studio" });
    const { xid } = await desktop.waitForWindow("recorder", (window) => window.visible && window.xid !== 0);
    await desktop.waitFor("recorder", `${bridgeReady} && document.querySelector(".bar") !== null`);
    const start = await until("the bar standing still", async () => {
      const before = screenBox(xid);
      await new Promise((resolve) => setTimeout(resolve, 300));
      const now = screenBox(xid);
      return JSON.stringify(before) === JSON.stringify(now) ? now : undefined;
    });
    // Held by the bar's own padding, left of its first control.
    const bar = await desktop.evaluate<Box>("recorder", `const r = document.querySelector(".bar").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }`);
    await dragWindowBy(xid, { x: Math.round(bar.x + 5), y: Math.round(bar.y + bar.height / 2) }, -150, -100);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    expect(screenBox(xid)).toEqual({ ...start, x: start.x - 150, y: start.y - 100 });
    await until("the bar's new place reaching the program", async () => {
      const window = (await desktop.windows()).find((found) => found.label === "recorder");
      return window && window.x === start.x - 150 && window.y === start.y - 100;
    });
    await call("hide_recorder");
  });
});

// What the program's pictures show where its own windows stand: a terminal filled with one bright
// colour covers the display beneath the bar and the capture cards, so the pixels there must be that
// colour in a screenshot of the display, never black. The desktop's own picture of its screen
// (GNOME Shell's screenshot interface, grim on sway) shows that the windows did stand there.
describe.skipIf(!process.env.TOVRENIC_TEST_WAYLAND)("the program's windows in its pictures on a Wayland desktop", () => {
  const bright: [number, number, number] = [0xff, 0xd7, 0x00];
  const brightHex = "#FFD700";
  let desktop: RunningDesktop;
  let terminal: ChildProcess | undefined;
  let terminalId = 0;
  let display: DisplayInfo & { x: number; y: number };
  const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
  const call = (command: string, args: unknown = {}) =>
    desktop.evaluate<any>(
      "main",
      `try { return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}); } catch (error) { return { rejected: String(error && error.message || error) }; }`,
    );
  const windowOf = async (label: string) => (await desktop.windows()).find((window) => window.label === label);
  const isBright = (pixels: Buffer, at: number) => bright.every((value, c) => Math.abs(pixels[at + c] - value) <= 24);
  const isBlack = (pixels: Buffer, at: number) => pixels[at] < 24 && pixels[at + 1] < 24 && pixels[at + 2] < 24;

  // The desktop's own picture of the whole display, in a PNG file.
  function desktopPicture(file: string): string {
    const result =
      process.env.TOVRENIC_TEST_DESKTOP === "gnome"
        ? spawnSync("gdbus", ["call", "--session", "-d", "org.gnome.Shell.Screenshot", "-o", "/org/gnome/Shell/Screenshot", "-m", "org.gnome.Shell.Screenshot.Screenshot", "false", "false", file], { encoding: "utf8" })
        : spawnSync("grim", [file], { encoding: "utf8" });
    if (result.status !== 0) throw new Error(`the desktop's screenshot failed: ${result.stderr}`);
    return file;
  }

  // The pixels of a box of a picture file (a PNG or a frame of a video `at` seconds in), as RGB.
  function boxPixels(file: string, box: Box, at?: number): Buffer {
    const seek = at === undefined ? [] : ["-ss", String(at)];
    const crop = `crop=${box.width}:${box.height}:${box.x}:${box.y}`;
    const result = spawnSync("ffmpeg", ["-v", "error", ...seek, "-i", file, "-frames:v", "1", "-vf", crop, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], {
      maxBuffer: box.width * box.height * 3 + 1024,
    });
    if (result.status !== 0) throw new Error(`ffmpeg failed: ${result.stderr.toString()}`);
    return result.stdout;
  }

  // How a box of a picture looks: how many of its pixels are the bright colour and how many black.
  function looks(pixels: Buffer): { bright: number; black: number; all: number } {
    let [brightCount, blackCount] = [0, 0];
    for (let i = 0; i + 2 < pixels.length; i += 3) {
      if (isBright(pixels, i)) brightCount++;
      if (isBlack(pixels, i)) blackCount++;
    }
    return { bright: brightCount, black: blackCount, all: pixels.length / 3 };
  }

  // The part of `box` (on the screen) inside `within` (on the screen), relative to `within`'s corner.
  function partIn(box: Box, within: Box): Box | undefined {
    const x = Math.max(box.x, within.x);
    const y = Math.max(box.y, within.y);
    const right = Math.min(box.x + box.width, within.x + within.width);
    const bottom = Math.min(box.y + box.height, within.y + within.height);
    return right > x && bottom > y ? { x: x - within.x, y: y - within.y, width: right - x, height: bottom - y } : undefined;
  }

  // The boxes of our windows, once the desktop's own picture of the screen shows each of them
  // drawn there (a window's page draws a moment after it is mapped) and they stand still.
  async function shownBoxes(labels: string[], name: string): Promise<Map<string, Box>> {
    let before = "";
    let last = "";
    const boxes = new Map<string, Box>();
    await until(`our windows (${labels.join(", ")}) drawn on the screen`, async () => {
      boxes.clear();
      for (const label of labels) {
        const window = await windowOf(label);
        if (window?.visible && window.xid) boxes.set(label, screenBox(window.xid));
      }
      if (boxes.size < labels.length) return false;
      const file = desktopPicture(join(desktop.home, `${name}-desktop.png`));
      const drawn = [...boxes].map(([label, box]) => {
        const seen = looks(boxPixels(file, { ...box, x: box.x - display.x, y: box.y - display.y }));
        return [label, seen.all - seen.bright] as const;
      });
      last = JSON.stringify([...boxes]) + " " + JSON.stringify(drawn);
      const now = JSON.stringify([...boxes]);
      const settled = now === before && drawn.every(([, count]) => count > 2000);
      before = now;
      if (!settled) await new Promise((resolve) => setTimeout(resolve, 300));
      return settled;
    }).catch((error: Error) => {
      throw new Error(`${error.message}: the windows and how many of their pixels were not the terminal: ${last}`);
    });
    return boxes;
  }

  // A window's box with the frame its window manager draws around it (GNOME's title bar).
  function frameOf(xid: number): Box {
    const box = screenBox(xid);
    const extents = /= (\d+), (\d+), (\d+), (\d+)/.exec(x11("xprop", "-id", String(xid), "_NET_FRAME_EXTENTS"));
    if (!extents) return box;
    const [left, right, top, bottom] = extents.slice(1).map(Number);
    return { x: box.x - left, y: box.y - top, width: box.width + left + right, height: box.height + top + bottom };
  }

  // Checks a picture where our windows stood over the terminal: the bright colour, no black.
  function expectBrightWhere(file: string, boxes: Map<string, Box>, within: Box, what: string, at?: number, scale = 1) {
    const terminalBox = screenBox(terminalId);
    for (const [label, whole] of boxes) {
      const box = partIn(whole, terminalBox);
      const part = box && partIn({ ...box, x: box.x + terminalBox.x, y: box.y + terminalBox.y }, within);
      if (!part) continue;
      const scaled = { x: Math.round(part.x * scale), y: Math.round(part.y * scale), width: Math.max(1, Math.floor(part.width * scale)), height: Math.max(1, Math.floor(part.height * scale)) };
      const seen = looks(boxPixels(file, scaled, at));
      expect(seen.black, `black pixels where ${label} stood in ${what}`).toBe(0);
      expect(seen.bright, `bright pixels where ${label} stood in ${what}`).toBeGreaterThanOrEqual(seen.all * 0.98);
    }
  }

  beforeAll(async () => {
    // An empty terminal over the whole display.
    // Bigger than the display, which the desktop makes it fill (sway tiles it, GNOME maximizes it).
    // Not full-screen: both desktops put a full-screen window that has the keyboard above every
    // other one, the program's floating windows included.
    const geometry = `${Math.ceil(width / 6) + 2}x${Math.ceil(height / 13) + 2}+0+0`;
    terminal = spawn("xterm", ["-geometry", geometry, "-bg", brightHex, "-fg", brightHex, "-cr", brightHex, "-xrm", "XTerm*scrollBar: false", "-e", "sleep", "600"], { stdio: "ignore" });
    terminalId = await until("the terminal showing", () => {
      const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(terminal!.pid)], { encoding: "utf8" });
      return found.status === 0 ? Number(found.stdout.trim().split("\n")[0]) : 0;
    });
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitForWindow("main", (window) => window.xid !== 0);
    await desktop.waitFor("main", bridgeReady);
    [display] = await call("list_displays");
    await call("hide_main_window").catch(() => undefined);
    await desktop.hide("main").catch(() => undefined);
    // The terminal in front, over the whole display, as the desktop itself shows it.
    await until("the terminal covering the display", () => {
      spawnSync("xdotool", ["windowactivate", String(terminalId)], { timeout: 5_000 });
      const seen = looks(boxPixels(desktopPicture(join(desktop.home, "terminal.png")), { x: 0, y: 0, width: display.width, height: display.height }));
      // GNOME's top bar stays above it, and GNOME gives it a title bar.
      return seen.bright > seen.all * 0.9;
    });
  }, 120_000);

  afterAll(async () => {
    await desktop?.stop();
    terminal?.kill();
  });

  test("a screenshot of the display shows the terminal where the bar and the cards stand", { timeout: 60_000 }, async () => {
    const source = { kind: "display", displayId: display.id };
    await call("save_capture_stack_settings", { settings: { corner: "bottom-right", autoDismissSeconds: 0 } });
    for (const name of ["First card", "Second card"]) expect((await call("take_screenshot", { source, name })).rejected).toBeUndefined();
    await call("show_recorder", { mode: "screenshot" });
    await desktop.waitFor("capture-stack", `return document.querySelectorAll(".stack-card").length >= 2`);
    const boxes = await shownBoxes(["recorder", "capture-stack"], "screenshot");
    const shot = await call("take_screenshot", { source, name: "Over the terminal" });
    expect(shot.rejected).toBeUndefined();
    expect([shot.width, shot.height]).toEqual([display.width, display.height]);
    expectBrightWhere(shot.path, boxes, { x: display.x, y: display.y, width: display.width, height: display.height }, "the screenshot");
    await call("hide_recorder");
  });

  interface Recorded {
    kind: "display" | "area" | "window";
  }
  // A display recording on sway can still show the pill for its first moments over a still screen,
  // when the portal sends no picture after the one the pill came in: there it is checked in the area.
  const recordings: Recorded[] = [{ kind: "display" }, { kind: "area" }, { kind: "window" }];
  test.each<Recorded>(recordings.filter(({ kind }) => kind !== "display" || process.env.TOVRENIC_TEST_DESKTOP !== "sway"))(
    "a recording of the $kind shows the terminal where the stop pill stands",
    { timeout: 90_000 },
    async ({ kind }) => {
      const screen = { x: display.x, y: display.y, width: display.width, height: display.height };
      // The area: the lower half of the display, where the bar stands; the window: the terminal.
      const area = { x: Math.round(width / 4), y: Math.round(height / 2), width: Math.round(width / 2), height: Math.round(height / 2) - 20 };
      const recorded = kind === "display" ? screen : kind === "area" ? { x: display.x + area.x, y: display.y + area.y, width: area.width, height: area.height } : frameOf(terminalId);
      const source =
        kind === "display"
          ? { kind, displayId: display.id }
          : kind === "area"
            ? { kind, displayId: display.id, ...area }
            : { kind, windowId: terminalId };
      const started = await call("start_recording", {
        options: { source, title: `Wayland ${kind}`, microphone: false, systemAudio: false, camera: false, clickHighlights: false, quick: false },
      });
      expect(started?.rejected).toBeUndefined();
      onTestFinished(async () => {
        if (await call("recording_state")) await call("stop_recording");
        await call("hide_recorder");
      });
      await until("the recording running", async () => (await call("recording_state"))?.paused === false, 30_000);
      // Shown while the recording runs, the bar is its stop pill.
      await call("show_recorder", { mode: "studio" });
      await desktop.waitFor("recorder", `return document.querySelector("[data-testid=compact-bar]") !== null`);
      const boxes = await shownBoxes(["recorder"], `recording-${kind}`);
      // A second of recording with the stop pill on the screen.
      await new Promise((resolve) => setTimeout(resolve, 1200));
      const { projectId } = await call("recording_state");
      expect((await call("stop_recording"))?.rejected).toBeUndefined();
      const folder = join(desktop.home, "Videos", "Tovrenic", `${projectId}.tovrenic`);
      await until(
        "the recording being ready",
        () => existsSync(join(folder, "project.json")) && JSON.parse(readFileSync(join(folder, "project.json"), "utf8")).status === "ready",
        30_000,
      );
      const file = join(folder, "screen.mp4");
      const picture = streamOf(probe(file), "video") as { width: number; height: number; duration: string };
      // The encoder takes even sizes.
      expect(Math.abs(picture.width - recorded.width), `the width of ${JSON.stringify(picture)} for ${JSON.stringify(recorded)}`).toBeLessThanOrEqual(1);
      expect(Math.abs(picture.height - recorded.height), `the height of ${JSON.stringify(picture)} for ${JSON.stringify(recorded)}`).toBeLessThanOrEqual(1);
      const scale = picture.width / recorded.width;
      // Frames of the last second, while the pill stood on the screen.
      const seconds = Number(picture.duration);
      for (const at of [seconds - 0.9, seconds - 0.3]) {
        expectBrightWhere(file, boxes, recorded, `the recording ${at} s in`, at, scale);
        // Away from our windows the terminal is all there is.
        const whole = looks(boxPixels(file, { x: 0, y: picture.height - 40, width: 40, height: 40 }, at));
        expect(whole.bright, `the terminal at the recording's bottom left corner ${at} s in`).toBe(whole.all);
      }
    },
  );

  test("a guide step's picture shows the terminal where the guide pill stands", { timeout: 60_000 }, async () => {
    await call("save_sop_settings", { settings: { captureTyping: false, showTypedText: false, screenshot: "screen", suggestBlur: false } });
    expect((await call("start_sop_capture", { withoutAccessibility: false }))?.rejected).toBeUndefined();
    try {
      await desktop.waitForWindow("sop-pill", (window) => window.visible && window.xid !== 0);
      await desktop.waitFor("sop-pill", `${bridgeReady} && document.querySelector(".sop-pill-buttons") !== null`);
      const boxes = await shownBoxes(["sop-pill"], "guide");
      // A click in the terminal, an X11 program, away from the pill.
      // Held for a moment: the program reads the button by polling the pointer here.
      x11("xdotool", "mousemove", "--sync", String(display.x + 100), String(display.y + Math.round(height / 2)), "mousedown", "1", "sleep", "0.4", "mouseup", "1");
      await until("the step", async () => (await call("sop_capture_state"))?.stepCount >= 1, 20_000);
      const sops = join(desktop.home, "Videos", "Tovrenic", "sops");
      const picture = await until("the step's picture", () => {
        for (const id of existsSync(sops) ? readdirSync(sops) : []) {
          const assets = join(sops, id, "assets");
          const found = existsSync(assets) && readdirSync(assets).find((name) => name.endsWith(".png"));
          if (found) return join(assets, found);
        }
        return undefined;
      }, 20_000);
      expect(pngProblems(picture)).toBe("");
      const size = spawnSync("ffprobe", ["-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height", "-of", "csv=p=0", picture], { encoding: "utf8" }).stdout.trim().split(",").map(Number);
      expect(size).toEqual([display.width, display.height]);
      expectBrightWhere(picture, boxes, { x: display.x, y: display.y, width: display.width, height: display.height }, "the step's picture");
    } finally {
      await call("discard_sop_capture");
    }
  });
});
