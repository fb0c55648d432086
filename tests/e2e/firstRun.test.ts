// The program started the way a new user starts it: with no flags it picks its host by the
// display it finds, and what it prints lets a person go on.
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { buildDir, removeTemporaryHome, temporaryHome } from "./support/host";

const program = join(buildDir, "tovrenic");

interface Started {
  lines: string[];
  stderr: string;
  stop(): Promise<void>;
}

let running: Started | undefined;

afterEach(async () => {
  await running?.stop();
  running = undefined;
});

// Starts the program with `display` as DISPLAY (none when undefined) and waits for `count` lines.
async function start(display: string | undefined, count: number, args: string[] = []): Promise<Started> {
  const { home, env } = temporaryHome();
  const environment: Record<string, string | undefined> = { ...process.env, ...env, TOVRENIC_TEST_CONTROL: "1" };
  delete environment.WAYLAND_DISPLAY;
  if (display === undefined) delete environment.DISPLAY;
  else environment.DISPLAY = display;
  const child = spawn(program, args, { env: environment, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  const lines = await new Promise<string[]>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`fewer than ${count} lines within 20 s: ${stdout}; stderr: ${stderr}`)), 20_000);
    child.stdout!.on("data", (chunk: Buffer) => {
      stdout += chunk.toString();
      const complete = stdout.split("\n").slice(0, -1);
      if (complete.length >= count) {
        clearTimeout(timer);
        resolve(complete);
      }
    });
  });
  const started: Started = {
    lines,
    get stderr() {
      return stderr;
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
      await removeTemporaryHome(home);
    },
  };
  running = started;
  return started;
}

describe("the first run", () => {
  test("--help prints the usage and ends", () => {
    const result = spawnSync(program, ["--help"], { encoding: "utf8", timeout: 20_000 });
    expect(result.status).toBe(0);
    expect(result.stdout).toMatch(/^Usage: tovrenic /);
    for (const option of ["--host desktop", "--host browser", "--port N", "--version"]) expect(result.stdout).toContain(option);
  });

  test.each([
    ["without a display", undefined, ""],
    ["with a display that cannot be opened", ":4919", "The display :4919 could not be opened; serving the windows to a browser instead."],
  ])("%s, it serves the windows to a browser and prints the main window's address", async (_, display, said) => {
    const started = await start(display, 2);
    const [control, main] = started.lines;
    expect(control).toMatch(/^control: http:\/\/127\.0\.0\.1:\d+\/control\/[^/]+\/$/);
    expect(main).toMatch(/^main: http:\/\/127\.0\.0\.1:\d+\/w\/[^/]+\/$/);
    expect(started.stderr).toContain(said);

    // The main window's address is a page a browser opens, with the bridge in it.
    const page = await fetch(main.slice("main: ".length));
    expect(page.status).toBe(200);
    expect(page.headers.get("content-type")).toContain("text/html");
    expect(await page.text()).toContain("__TOVRENIC__");
    // The control address, opened in a browser, is a page that links to it.
    const root = await fetch(control.slice("control: ".length));
    expect(root.headers.get("content-type")).toBe("text/html; charset=utf-8");
    expect(await root.text()).toContain(`href="${main.slice("main: ".length)}"`);
  });

  test.skipIf(!process.env.DISPLAY)("with a display and no flags, it opens real windows", async () => {
    const started = await start(process.env.DISPLAY, 1);
    const control = started.lines[0].slice("control: ".length);
    const deadline = Date.now() + 20_000;
    let windows: { label: string; xid: number }[] = [];
    while (!windows.some((window) => window.label === "main" && window.xid !== 0)) {
      if (Date.now() > deadline) throw new Error(`no X11 window for main: ${JSON.stringify(windows)}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
      windows = (await (await fetch(control + "windows")).json()) as typeof windows;
    }
    expect(started.lines.some((line) => line.startsWith("main: "))).toBe(false);
  });
});
