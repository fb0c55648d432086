// Starts the program (or the bridge test host) with its browser host, reads the control line,
// and opens windows' pages in Chromium. Every start gets its own temporary HOME and XDG folders.
import { spawn, type ChildProcess } from "node:child_process";
import { copyFileSync, mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { chromiumOptions } from "./browser";

export const buildDir = process.env.TOVRENIC_BUILD_DIR ?? fileURLToPath(new URL("../../../build", import.meta.url));

export interface HostWindow {
  label: string;
  url: string;
  visible: boolean;
  focused: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  alwaysOnTop: boolean;
  ignoreCursor: boolean;
}

export interface StartOptions {
  // The executable inside the build folder; "tovrenic" unless a test host is wanted.
  program?: string;
  // Arguments; the program gets "--host browser" in front of them.
  args?: string[];
  env?: Record<string, string>;
  // A command the program runs under (valgrind, say), and how long its start may then take.
  wrapper?: string[];
  startTimeoutMs?: number;
}

export interface OpenOptions {
  // Open the page in the host's shared browser context (pages then share storage, but Chromium
  // allows only six connections per address in one context, and each listening page holds one).
  shared?: boolean;
  // Open the page at this fragment ("#view?query") instead of the window's own, so that the
  // window's view never starts in it.
  fragment?: string;
}

export interface RunningHost {
  control: string;
  origin: string;
  home: string;
  output(): { stdout: string; stderr: string };
  windows(): Promise<HostWindow[]>;
  window(label: string): Promise<HostWindow | undefined>;
  waitForWindow(label: string, timeoutMs?: number): Promise<HostWindow>;
  closeWindow(label: string): Promise<void>;
  // The next file or folder dialog the program shows answers this path, or is cancelled for null.
  answerDialog(path: string | null): Promise<void>;
  open(label: string, options?: OpenOptions): Promise<Page>;
  stop(): Promise<number | null>;
}

let browser: Browser | undefined;

async function sharedBrowser(): Promise<Browser> {
  browser ??= await chromium.launch(chromiumOptions);
  return browser;
}

export async function closeBrowser(): Promise<void> {
  await browser?.close();
  browser = undefined;
}

export function readControlLine(child: ChildProcess, output: { stdout: string; stderr: string }, timeoutMs = 15_000): Promise<string> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no control line within ${timeoutMs / 1000} s; stderr: ${output.stderr}`)), timeoutMs);
    child.stdout!.on("data", (chunk: Buffer) => {
      output.stdout += chunk.toString();
      const line = output.stdout.split("\n").find((candidate) => candidate.startsWith("control: "));
      if (line) {
        clearTimeout(timer);
        resolve(line.slice("control: ".length).trim());
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the program ended with ${code} before its control line; stderr: ${output.stderr}`));
    });
  });
}

// The program's name on the session bus for a home of its own: the plain name with the FNV-1a mark
// of the home's path.
export function busNameOf(home: string): string {
  let hash = 14695981039346656037n;
  for (const byte of Buffer.from(home.replace(/\/+$/, ""))) hash = ((hash ^ BigInt(byte)) * 1099511628211n) & 0xffffffffffffffffn;
  return `com.tovrenic.desktop.home_${hash.toString(16).padStart(16, "0")}`;
}

// The environment that points a program at `home` and its XDG folders.
export function homeEnvironment(home: string): Record<string, string> {
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_VIDEOS_DIR: join(home, "Videos"),
    // The web processes outlive the program for a moment; with no shader cache they have
    // nothing left to write into the temporary home once it is being removed.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
}

// A temporary HOME with its XDG folders, and the environment that points at them. In a Wayland
// session whose portal asks before it shares the screen, the program's settings hold the
// permission the session stored as a remembered choice.
export function temporaryHome(): { home: string; env: Record<string, string> } {
  const home = mkdtempSync(join(tmpdir(), "tovrenic-home-"));
  for (const folder of [".config", ".local/share", ".cache", "Videos"]) mkdirSync(join(home, folder), { recursive: true });
  const grant = process.env.TOVRENIC_TEST_SCREEN_SHARING;
  if (grant) {
    mkdirSync(join(home, ".config", "com.tovrenic.desktop"), { recursive: true });
    copyFileSync(grant, join(home, ".config", "com.tovrenic.desktop", "screen-sharing.json"));
  }
  return { home, env: homeEnvironment(home) };
}

// Removes a temporary home. A web process that is still ending may write into it meanwhile,
// so this tries again for a few seconds and leaves what it cannot remove rather than failing
// the test that used it.
export async function removeTemporaryHome(home: string): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return;
    } catch (error) {
      if (attempt >= 20) {
        console.warn(`could not remove ${home}: ${(error as Error).message}`);
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }
}

export async function startHost(options: StartOptions = {}): Promise<RunningHost> {
  const { home, env } = temporaryHome();
  const program = join(buildDir, options.program ?? "tovrenic");
  const args = options.program && options.program !== "tovrenic" ? options.args ?? [] : ["--host", "browser", ...(options.args ?? [])];
  const [command, ...commandArgs] = [...(options.wrapper ?? []), program, ...args];
  const child = spawn(command, commandArgs, {
    env: { ...process.env, ...env, ...options.env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = { stdout: "", stderr: "" };
  child.stderr!.on("data", (chunk: Buffer) => (output.stderr += chunk.toString()));
  const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
  const control = await readControlLine(child, output, options.startTimeoutMs);
  const origin = new URL(control).origin;
  const contexts: BrowserContext[] = [];
  let shared: BrowserContext | undefined;

  const windows = async (): Promise<HostWindow[]> => {
    const response = await fetch(control + "windows");
    if (!response.ok) throw new Error(`listing windows failed: ${response.status}`);
    return (await response.json()) as HostWindow[];
  };
  const window = async (label: string) => (await windows()).find((candidate) => candidate.label === label);

  return {
    control,
    origin,
    home,
    output: () => output,
    windows,
    window,
    async waitForWindow(label, timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = await window(label);
        if (found) return found;
        if (Date.now() > deadline) throw new Error(`no window ${label} within ${timeoutMs} ms`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async closeWindow(label) {
      await fetch(`${control}windows/${encodeURIComponent(label)}/close`, { method: "POST" });
    },
    async answerDialog(path) {
      const response = await fetch(`${control}dialog-answers`, { method: "POST", body: JSON.stringify({ path }) });
      if (!response.ok) throw new Error(`the dialog answer was refused: ${await response.text()}`);
    },
    async open(label, openOptions = {}) {
      const found = await this.waitForWindow(label);
      const chromiumBrowser = await sharedBrowser();
      let context: BrowserContext;
      if (openOptions.shared) {
        shared ??= await chromiumBrowser.newContext();
        context = shared;
      } else {
        context = await chromiumBrowser.newContext();
        contexts.push(context);
      }
      const page = await context.newPage();
      await page.goto(openOptions.fragment ? found.url.split("#")[0] + openOptions.fragment : found.url);
      return page;
    },
    async stop() {
      for (const context of [...contexts, ...(shared ? [shared] : [])]) await context.close().catch(() => {});
      if (child.exitCode === null) child.kill("SIGTERM");
      const code = await exited;
      await removeTemporaryHome(home);
      return code;
    },
  };
}
