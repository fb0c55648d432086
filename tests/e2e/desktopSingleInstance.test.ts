// One running copy per desktop session: a later start of the program in the same home, with or
// without a tovrenic:// link, is handed to the running copy and ends; a copy started in another
// home (another fixture of the same test run, on the same session bus) runs on its own.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, until, type RunningDesktop } from "./support/desktop";
import { buildDir, busNameOf, homeEnvironment } from "./support/host";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

function gdbus(...args: string[]) {
  return spawnSync("gdbus", ["call", "--session", ...args], { encoding: "utf8", timeout: 10_000 });
}

// The environment startDesktop gives a program in `home`.
function environmentOf(home: string): Record<string, string> {
  return { ...(process.env as Record<string, string>), ...homeEnvironment(home), TOVRENIC_TEST_CONTROL: "1" };
}

describe.skipIf(!hasDisplay || !process.env.DBUS_SESSION_BUS_ADDRESS)("one running copy of the program", () => {
  let first: RunningDesktop;
  let other: RunningDesktop;

  const later = (home: string, ...args: string[]) =>
    spawnSync(join(buildDir, "tovrenic"), ["--host", "desktop", ...args], { env: environmentOf(home), encoding: "utf8", timeout: 30_000 });

  beforeAll(async () => {
    first = await startDesktop("tovrenic", ["--host", "desktop"]);
    await first.waitFor("main", bridgeReady, 20_000);
    // Another fixture's program in a home of its own starts and runs beside it.
    other = await startDesktop("tovrenic", ["--host", "desktop"]);
    await other.waitFor("main", bridgeReady, 20_000);
  }, 60_000);

  afterAll(async () => {
    await other?.stop();
    await first?.stop();
  });

  test("a link opened by a later start reaches the running copy's main window, and no second copy starts", async () => {
    const run = later(first.home, "tovrenic://edit/abc_123");
    expect(run.status, run.stderr).toBe(0);
    expect(run.stderr).toContain("already running");
    expect(run.stdout).not.toContain("control: ");
    const toast = await first.waitFor<string>("main", `return document.querySelector('[data-toast-id="desktop-link-abc_123"]')?.textContent ?? ""`, 20_000);
    expect(toast.length).toBeGreaterThan(0);
    expect((await first.windows()).find((window) => window.label === "main")?.visible).toBe(true);
    // The other home's program heard nothing of it.
    expect(await other.evaluate("main", `return document.querySelector('[data-toast-id="desktop-link-abc_123"]') !== null`)).toBe(false);
  });

  test("a plain later start brings the running copy's main window up, and no second copy starts", async () => {
    await first.hide("main");
    await until("the main window hidden", async () => (await first.windows()).find((window) => window.label === "main")?.visible === false);
    const run = later(first.home);
    expect(run.status, run.stderr).toBe(0);
    expect(run.stderr).toContain("already running");
    await until("the main window shown", async () => (await first.windows()).find((window) => window.label === "main")?.visible);
  });

  test("the name answers the desktop's application calls: a link by Open and a tray action by ActivateAction", async () => {
    const name = busNameOf(first.home);
    const path = "/" + name.replaceAll(".", "/");
    const open = gdbus("--dest", name, "--object-path", path, "--method", "org.freedesktop.Application.Open", "['tovrenic://edit/def_456']", "{}");
    expect(open.status, open.stderr).toBe(0);
    await first.waitFor("main", `return document.querySelector('[data-toast-id="desktop-link-def_456"]') !== null`, 20_000);
    await first.hide("main");
    await until("the main window hidden", async () => (await first.windows()).find((window) => window.label === "main")?.visible === false);
    const action = gdbus("--dest", name, "--object-path", path, "--method", "org.freedesktop.Application.ActivateAction", "open-library", "[]", "{}");
    expect(action.status, action.stderr).toBe(0);
    await until("the main window shown", async () => (await first.windows()).find((window) => window.label === "main")?.visible);
  });

  test("a stopped running copy is said not to answer within seconds, and no second copy starts on its library", async () => {
    const name = busNameOf(first.home);
    const owner = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name);
    const pid = Number(/uint32 (\d+)/.exec(owner.stdout)?.[1]);
    expect(pid, owner.stderr).toBeGreaterThan(0);
    process.kill(pid, "SIGSTOP");
    try {
      const began = Date.now();
      const run = later(first.home, "tovrenic://edit/ghi_789");
      expect(Date.now() - began).toBeLessThan(8_000);
      expect(run.status).toBe(1);
      expect(run.stderr).toContain(`the running copy of Tovrenic (process ${pid}) does not answer`);
      expect(run.stdout).not.toContain("control: ");
    } finally {
      process.kill(pid, "SIGCONT");
    }
    await first.waitFor("main", bridgeReady, 20_000);
  });
});
