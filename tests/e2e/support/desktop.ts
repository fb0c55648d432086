// Starts the program (or the bridge test host) with its desktop host and test control, and
// drives its real windows: list them, run script in their pages, load addresses, show them.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir, readControlLine, removeTemporaryHome, temporaryHome, type HostWindow } from "./host";

// A window as the control address lists it, with its title and X11 window id as well.
export interface DesktopWindow extends HostWindow {
  title: string;
  // The X11 window id.
  xid: number;
}

export interface RunningDesktop {
  // The temporary home the program runs in (HOME and the XDG folders point inside it).
  home: string;
  output(): { stdout: string; stderr: string };
  windows(): Promise<DesktopWindow[]>;
  waitForWindow(label: string, ready?: (window: DesktopWindow) => boolean): Promise<DesktopWindow>;
  // Runs `body` as an async function in the window's page; resolves to what it returns. The
  // program waits `seconds` for it (30 by default) before answering that it did not finish.
  evaluate<T = unknown>(label: string, body: string, seconds?: number): Promise<T>;
  // Polls `body` until it returns something truthy.
  waitFor<T = unknown>(label: string, body: string, timeoutMs?: number): Promise<T>;
  load(label: string, url: string): Promise<void>;
  show(label: string): Promise<void>;
  hide(label: string): Promise<void>;
  stop(): Promise<number | null>;
  // Settles with the program's exit code once it has ended by itself or been stopped.
  exited: Promise<number | null>;
}

// A request sent on a kept-alive connection just as the program's control server closed it for
// idleness never reached the program; it is sent once more on a new connection.
async function send(url: string, init?: RequestInit): Promise<Response> {
  try {
    return await fetch(url, init);
  } catch (error) {
    const code = (error as { cause?: { code?: string } }).cause?.code;
    if (code !== "UND_ERR_SOCKET" && code !== "ECONNRESET") throw error;
    return fetch(url, init);
  }
}

// How long one poll of `waitFor` lets its script run.
const pollSeconds = 10;

async function control(url: string, init?: RequestInit): Promise<unknown> {
  const response = await send(url, init);
  const body = await response.json();
  if (!response.ok) throw new Error(typeof body === "string" ? body : JSON.stringify(body));
  return body;
}

export interface DesktopOptions {
  // Runs on the fresh home before the program starts (for example to write its settings);
  // answers more environment for the program, if any.
  prepare?(home: string, env: Record<string, string>): Record<string, string> | void;
  // Starts the program through this command instead (its standard output must be the
  // program's, as with xdg-open running a launcher).
  via?: string[];
}

export async function startDesktop(program: string, args: string[] = [], options: DesktopOptions = {}): Promise<RunningDesktop> {
  const { home, env } = temporaryHome();
  const extra = options.prepare?.(home, env) ?? {};
  const [command, ...commandArgs] = options.via ?? [join(buildDir, program), ...args];
  const child = spawn(command, commandArgs, {
    env: { ...process.env, ...env, ...extra, TOVRENIC_TEST_CONTROL: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = { stdout: "", stderr: "" };
  child.stderr!.on("data", (chunk: Buffer) => (output.stderr += chunk.toString()));
  const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
  const base = await readControlLine(child, output);
  const windows = async () => (await control(base + "windows")) as DesktopWindow[];
  const action = (label: string, name: string) => `${base}windows/${encodeURIComponent(label)}/${name}`;
  const evaluate = async <T>(label: string, body: string, seconds?: number) =>
    (await control(action(label, "eval"), {
      method: "POST",
      body,
      headers: seconds === undefined ? undefined : { "X-Script-Seconds": String(seconds) },
    })) as T;

  return {
    home,
    exited,
    output: () => output,
    windows,
    async waitForWindow(label, ready = () => true) {
      const deadline = Date.now() + 30_000;
      for (;;) {
        const open = await windows();
        const found = open.find((candidate) => candidate.label === label);
        if (found && ready(found)) return found;
        if (Date.now() > deadline) {
          throw new Error(
            `window ${label} did not become ready within 30 s; open: ${describeWindows(open)}; the program's last output: ${output.stderr.slice(-1500)}`,
          );
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    evaluate,
    async waitFor<T>(label: string, body: string, timeoutMs = 30_000) {
      const deadline = Date.now() + timeoutMs;
      let last = "";
      for (;;) {
        // A script sent just as the page is replaced may never be answered: each poll is given a
        // limit of its own, so that such a loss costs one poll and not the whole wait.
        const seconds = Math.max(1, Math.min(pollSeconds, Math.ceil((deadline - Date.now()) / 1000)));
        const started = Date.now();
        const value = await evaluate<T>(label, body, seconds).catch((error: Error) => {
          last = `failed after ${Date.now() - started} ms: ${error.message}`;
          return undefined;
        });
        if (value) return value;
        if (value !== undefined) last = `answered ${JSON.stringify(value)}`;
        if (Date.now() > deadline) throw new Error(`${body} stayed false in ${label} for ${timeoutMs} ms; the last poll ${last}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async load(label, url) {
      await control(action(label, "load"), { method: "POST", body: url });
    },
    async show(label) {
      await control(action(label, "show"), { method: "POST" });
    },
    async hide(label) {
      await control(action(label, "hide"), { method: "POST" });
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      const code = await exited;
      // A program started through another command (xdg-open) is not our child: end it by its home.
      if (options.via) await endProgramsOf(home);
      await removeTemporaryHome(home);
      return code;
    },
  };
}

// The processes whose HOME is `home`.
function processesOf(home: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

async function endProgramsOf(home: string): Promise<void> {
  for (const pid of processesOf(home)) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // Already gone.
    }
  }
  const deadline = Date.now() + 15_000;
  while (processesOf(home).length > 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  for (const pid of processesOf(home)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

// The program in its desktop host, once the recorder bar's page has its bridge and shows the bar.
export async function startWithRecorderBar(): Promise<RunningDesktop> {
  const desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
  await desktop.waitFor(
    "recorder",
    `return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete' && document.querySelector("main[data-view=recorder] .bar") !== null`,
  );
  return desktop;
}

// Runs an X11 tool and answers its standard output.
export function x11(tool: string, ...args: string[]): string {
  const result = spawnSync(tool, args, { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`${tool} ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Where the X server really shows a window: its position on the screen and its size in pixels.
export function screenBox(xid: number, info = x11("xwininfo", "-id", String(xid))): Box {
  const number = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)![1]);
  return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
}

// The windows of a program as a failure names them: label, whether shown, X11 id.
export function describeWindows(windows: DesktopWindow[]): string {
  return windows.map((window) => `${window.label} (${window.visible ? "visible" : "hidden"}, x ${window.xid})`).join(", ") || "none";
}

export function boxInside(box: Box, outer: Box): boolean {
  return box.x >= outer.x && box.y >= outer.y && box.x + box.width <= outer.x + outer.width && box.y + box.height <= outer.y + outer.height;
}

// A page element's box in the window's own coordinates.
export function elementBox(desktop: RunningDesktop, label: string, selector: string): Promise<Box> {
  return desktop.evaluate<Box>(
    label,
    `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }`,
  );
}

// The whole screen as the X server shows it, in a PNG file.
export function screenshot(file: string): string {
  x11("import", "-window", "root", file);
  return file;
}

export type Rgb = [number, number, number];

// The RGB pixels of a rectangle of a PNG file, read with ImageMagick.
export function pixelsOf(file: string, box: Box): Rgb[] {
  const result = spawnSync(
    "convert",
    [file, "-crop", `${Math.round(box.width)}x${Math.round(box.height)}+${Math.round(box.x)}+${Math.round(box.y)}`, "+repage", "-depth", "8", "rgb:-"],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  if (result.status !== 0) throw new Error(`convert failed: ${result.stderr.toString()}`);
  const pixels: Rgb[] = [];
  for (let i = 0; i + 2 < result.stdout.length; i += 3) pixels.push([result.stdout[i], result.stdout[i + 1], result.stdout[i + 2]]);
  return pixels;
}

export const colourDistance = (a: Rgb, b: Rgb) => Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]));

// The colour most pixels have.
export function commonestColour(pixels: Rgb[]): Rgb {
  const counts = new Map<string, { colour: Rgb; count: number }>();
  for (const pixel of pixels) {
    const key = pixel.join(",");
    const entry = counts.get(key) ?? { colour: pixel, count: 0 };
    entry.count++;
    counts.set(key, entry);
  }
  return [...counts.values()].sort((a, b) => b.count - a.count)[0].colour;
}

// A plain terminal of one colour over the whole of a display, for a desktop whose pixels are known.
export function colouredTerminal(display: Box, colour: Rgb): ChildProcess {
  // Six pixels wide and thirteen high per character in xterm's default font: more than the display.
  const columns = Math.ceil(display.width / 6) + 2;
  const rows = Math.ceil(display.height / 13) + 2;
  const hex = `#${colour.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
  return spawn("xterm", ["-bg", hex, "-fg", hex, "-cr", hex, "-geometry", `${columns}x${rows}+${display.x}+${display.y}`, "-e", "sleep", "600"], {
    stdio: "ignore",
  });
}

// Polls `check` until it answers something truthy.
export async function until<T>(what: string, check: () => T | undefined | null | false | Promise<T | undefined | null | false>, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A page expression for the first element that `selector` matches.
export const selected = (selector: string) => `document.querySelector(${JSON.stringify(selector)})`;

// Puts the pointer over a page element of a window as a person aims before a click: the window's
// place on the screen and the element's box are read again, and the pointer moved there again,
// until the page feels the pointer over the element (a window still being placed, resized or laid
// out, or an input shape not yet set, moves what the pointer lands on). `find` is a page expression
// for the element. Answers the point on the screen.
export async function pointAt(desktop: RunningDesktop, label: string, find: string): Promise<{ x: number; y: number }> {
  const { xid } = await desktop.waitForWindow(label, (window) => window.visible && window.xid !== 0);
  let last = "the element was not in the page";
  let point = { x: 0, y: 0 };
  await until(`the pointer over ${find} in ${label}`, async () => {
    const element = await desktop.evaluate<(Box & { pageWidth: number }) | null>(
      label,
      `const e = ${find}; if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height, pageWidth: innerWidth }`,
    );
    if (!element || element.width === 0 || element.height === 0) return false;
    const window = screenBox(xid);
    // Page pixels to screen pixels, where the window is scaled.
    const scale = element.pageWidth > 0 ? window.width / element.pageWidth : 1;
    point = {
      x: Math.round(window.x + (element.x + element.width / 2) * scale),
      y: Math.round(window.y + (element.y + element.height / 2) * scale),
    };
    // Moved off and back, so that the page hears a motion even when the pointer was there already.
    x11("xdotool", "mousemove", "--sync", String(point.x + 2), String(point.y));
    x11("xdotool", "mousemove", "--sync", String(point.x), String(point.y));
    last = `the pointer at ${point.x}, ${point.y} (${x11("xdotool", "getmouselocation").trim()}), the window at ${JSON.stringify(window)}, the element at ${JSON.stringify(element)}`;
    return desktop.evaluate<boolean>(label, `const e = ${find}; return e !== null && e.matches(":hover")`);
  }).catch((error: Error) => {
    throw new Error(`${error.message}: ${last}`);
  });
  return point;
}

// Clicks a page element of a window with the first mouse button once the page feels the pointer over it.
export async function clickOn(desktop: RunningDesktop, label: string, find: string): Promise<void> {
  await pointAt(desktop, label, find);
  x11("xdotool", "click", "1");
}

// Does `act` until `done` holds, again only after a few seconds in which `done` did not hold.
async function actUntil(what: string, act: () => void | Promise<void>, done: () => boolean | Promise<boolean>, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    await act();
    const acted = Date.now();
    while (Date.now() - acted < 3_000) {
      if (await done()) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
  }
}

// Presses a key (as xdotool names it) until `done` holds: a key pressed just as a window comes to
// the front, or as a menu opens, can come before that window takes the keyboard. The window `xid`,
// when given, is brought to the front first; the key is pressed again only after a few seconds in
// which `done` did not hold.
export async function pressUntil(what: string, key: string, done: () => boolean | Promise<boolean>, xid?: number | string, timeoutMs = 30_000): Promise<void> {
  const press = () => {
    if (xid !== undefined) spawnSync("xdotool", ["windowactivate", "--sync", String(xid)], { timeout: 5_000 });
    x11("xdotool", "key", "--clearmodifiers", key);
  };
  await actUntil(`${what} after pressing ${key}`, press, done, timeoutMs);
}

// Clicks a page element (as `clickOn` does) until `done` holds: the element can move just as it is
// clicked, for example when a notice appears above it and the window grows. Answers where the last
// click was, on the screen.
export async function clickUntil(
  what: string,
  desktop: RunningDesktop,
  label: string,
  find: string,
  done: () => boolean | Promise<boolean>,
  timeoutMs = 30_000,
): Promise<{ x: number; y: number }> {
  let at = { x: 0, y: 0 };
  const click = async () => {
    at = await pointAt(desktop, label, find);
    x11("xdotool", "click", "1");
  };
  await actUntil(`${what} after clicking ${find} in ${label}`, click, done, timeoutMs);
  return at;
}

// Clicks the recorder bar's Stop until the bar no longer offers it (the recording is stopping or stopped).
// Answers where the last click was, on the screen.
export function clickBarStop(desktop: RunningDesktop): Promise<{ x: number; y: number }> {
  const offered = selected("[data-testid=compact-bar] .bar-stop:not([disabled])");
  const pressed = () => desktop.evaluate<boolean>("recorder", `return ${offered} === null`);
  return clickUntil("the bar taking the click on Stop", desktop, "recorder", selected("[data-testid=compact-bar] .bar-stop"), pressed);
}

// Drags a window as a person does: presses the first mouse button at `grip` (a point in the
// window), moves the pointer by (dx, dy) while it is held, and lets go once the window has come
// along. The window's page starts the move when it sees the press; on a busy machine the window
// manager takes the pointer only a while after the motions, so the pointer is nudged there and back
// until the window stands where the pointer puts it.
export async function dragWindowBy(xid: number, grip: { x: number; y: number }, dx: number, dy: number): Promise<void> {
  const start = screenBox(xid);
  const from = { x: start.x + grip.x, y: start.y + grip.y };
  const to = { x: from.x + dx, y: from.y + dy };
  x11("xdotool", "mousemove", String(from.x), String(from.y), "mousedown", "1");
  try {
    const steps = 10;
    for (let i = 1; i <= steps; i++)
      x11("xdotool", "mousemove", String(Math.round(from.x + (dx * i) / steps)), String(Math.round(from.y + (dy * i) / steps)));
    await until("the window following the pointer", () => {
      const now = screenBox(xid);
      if (now.x === start.x + dx && now.y === start.y + dy) return true;
      x11("xdotool", "mousemove", String(to.x + 1), String(to.y), "mousemove", String(to.x), String(to.y));
      return false;
    });
  } finally {
    x11("xdotool", "mouseup", "1");
  }
}

// The process that shows an X11 window.
export function processOfWindow(xid: number): number {
  const found = /=\s*(\d+)/.exec(x11("xprop", "-id", String(xid), "_NET_WM_PID"));
  if (!found) throw new Error(`window ${xid} names no process`);
  return Number(found[1]);
}

// The visible X11 windows of a process; none while the search meets a window that is going away.
export function visibleWindowsOf(pid: number): number[] {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8", timeout: 20_000 });
  return found.status === 0 ? found.stdout.split("\n").filter(Boolean).map(Number) : [];
}
