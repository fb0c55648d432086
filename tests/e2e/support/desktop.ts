// Starts the program (or the bridge test host) with its desktop host and test control, and
// drives its real windows: list them, run script in their pages, load addresses, show them.
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { buildDir, readControlLine, removeTemporaryHome, temporaryHome, type HostWindow } from "./host";

// A window as the control address lists it, with its title and X11 window id as well.
export interface DesktopWindow extends HostWindow {
  title: string;
  // The X11 window id.
  xid: number;
}

export interface RunningDesktop {
  // The temporary HOME the program runs with.
  home: string;
  output(): { stdout: string; stderr: string };
  windows(): Promise<DesktopWindow[]>;
  waitForWindow(label: string, ready?: (window: DesktopWindow) => boolean): Promise<DesktopWindow>;
  // Runs `body` as an async function in the window's page; resolves to what it returns.
  evaluate<T = unknown>(label: string, body: string): Promise<T>;
  // Polls `body` until it returns something truthy.
  waitFor<T = unknown>(label: string, body: string, timeoutMs?: number): Promise<T>;
  load(label: string, url: string): Promise<void>;
  show(label: string): Promise<void>;
  stop(): Promise<number | null>;
}

async function control(url: string, init?: RequestInit): Promise<unknown> {
  const response = await fetch(url, init);
  const body = await response.json();
  if (!response.ok) throw new Error(typeof body === "string" ? body : JSON.stringify(body));
  return body;
}

export interface DesktopOptions {
  // Runs on the fresh home before the program starts (for example to write its settings);
  // answers more environment for the program, if any.
  prepare?(home: string): Record<string, string> | void;
}

export async function startDesktop(program: string, args: string[] = [], options: DesktopOptions = {}): Promise<RunningDesktop> {
  const { home, env } = temporaryHome();
  const extra = options.prepare?.(home) ?? {};
  const child = spawn(join(buildDir, program), args, {
    env: { ...process.env, ...env, ...extra, TOVRENIC_TEST_CONTROL: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = { stdout: "", stderr: "" };
  child.stderr!.on("data", (chunk: Buffer) => (output.stderr += chunk.toString()));
  const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
  const base = await readControlLine(child, output);
  const windows = async () => (await control(base + "windows")) as DesktopWindow[];
  const action = (label: string, name: string) => `${base}windows/${encodeURIComponent(label)}/${name}`;
  const evaluate = async <T>(label: string, body: string) =>
    (await control(action(label, "eval"), { method: "POST", body })) as T;

  return {
    home,
    output: () => output,
    windows,
    async waitForWindow(label, ready = () => true) {
      const deadline = Date.now() + 10_000;
      for (;;) {
        const found = (await windows()).find((candidate) => candidate.label === label);
        if (found && ready(found)) return found;
        if (Date.now() > deadline) throw new Error(`window ${label} did not become ready within 10 s`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    evaluate,
    async waitFor<T>(label: string, body: string, timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const value = await evaluate<T>(label, body).catch(() => undefined);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`${body} stayed false in ${label} for ${timeoutMs} ms`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async load(label, url) {
      await control(action(label, "load"), { method: "POST", body: url });
    },
    async show(label) {
      await control(action(label, "show"), { method: "POST" });
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      const code = await exited;
      await removeTemporaryHome(home);
      return code;
    },
  };
}

// Runs an X11 tool and answers its standard output.
export function x11(tool: string, ...args: string[]): string {
  const result = spawnSync(tool, args, { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`${tool} ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout;
}
