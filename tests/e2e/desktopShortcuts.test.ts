// The program's global shortcuts on the test X server: real key grabs, keys pressed with xdotool,
// the recorder bar's page read through the desktop host's test control.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { startDesktop, until, x11, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const heard = "return window.heardShortcuts";

function keys(action: "key" | "keydown" | "keyup", combination: string): void {
  x11("xdotool", action, "--delay", "20", combination);
}

describe.skipIf(!hasDisplay)("global shortcuts on the desktop", () => {
  let release: (() => Promise<void>) | undefined;
  let desktop: RunningDesktop;

  const shown = async (label: string) => (await desktop.windows()).find((window) => window.label === label)?.visible;
  const waitForBar = async (visible: boolean) => {
    const deadline = Date.now() + 10_000;
    while ((await shown("recorder")) !== visible) {
      if (Date.now() > deadline) throw new Error(`the recorder bar did not become ${visible ? "shown" : "hidden"}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  const hideBar = async () => {
    await desktop.evaluate("recorder", "await window.__TOVRENIC__.invoke('hide_recorder'); return true");
    await waitForBar(false);
  };
  // Waits until the bar's page has heard `action` and answers every shortcut it heard.
  const waitForHeard = (action: string) =>
    desktop.waitFor<unknown[]>("recorder", `return window.heardShortcuts.some((p) => p.action === "${action}") && window.heardShortcuts`);

  beforeAll(async () => {
    release = await holdKeyboard();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    await desktop.waitFor("recorder", `${bridgeReady} && document.querySelector("main[data-view=recorder]") !== null`);
    await desktop.evaluate(
      "recorder",
      "window.heardShortcuts = []; await window.__TOVRENIC__.listen('global-shortcut', (event) => window.heardShortcuts.push(event.payload)); return true",
    );
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    await release?.();
  });

  beforeEach(async () => {
    await hideBar();
    await desktop.evaluate("recorder", "window.heardShortcuts = []; return true");
  });

  afterEach(async () => {
    // Drops what the shortcuts armed, so that no later press confirms it.
    await desktop.evaluate("recorder", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true");
  });

  test("the capture-screen keys bring up the bar with the full-screen capture armed", async () => {
    keys("key", "ctrl+alt+shift+3");
    await waitForBar(true);
    expect(await desktop.waitFor("recorder", `return document.querySelector(".bar-target strong")?.textContent`)).toBe("Fullscreen");
    expect(await desktop.evaluate("recorder", heard)).toEqual([{ action: "capture-screen", immediate: false }]);
  });

  test("the toggle keys show the hidden bar without telling its page, and letting go does nothing", async () => {
    await desktop.show("main");
    keys("keydown", "ctrl+shift+2");
    await waitForBar(true);
    expect(await shown("main")).toBe(false);
    keys("keyup", "ctrl+shift+2");
    // Had the release run the toggle too, the shown bar's page would have heard it before this one.
    keys("key", "ctrl+alt+shift+5");
    expect(await waitForHeard("record")).toEqual([{ action: "record", immediate: false }]);
  });

  test("suspended shortcuts do nothing until they are resumed", async () => {
    await desktop.evaluate("main", "return await window.__TOVRENIC__.invoke('suspend_shortcuts', { suspended: true })");
    keys("key", "ctrl+alt+shift+3");
    await desktop.evaluate("main", "return await window.__TOVRENIC__.invoke('suspend_shortcuts', { suspended: false })");
    // Had the suspended press run, the page would have heard it before this one.
    keys("key", "ctrl+alt+shift+5");
    expect(await waitForHeard("record")).toEqual([{ action: "record", immediate: false }]);
    expect(await shown("recorder")).toBe(true);
  });

  test("the bar a shortcut brings up takes the keyboard from the terminal the person was typing in", async () => {
    const folder = mkdtempSync(join(tmpdir(), "tovrenic-terminal-"));
    const typed = join(folder, "typed");
    // What reaches the terminal lands in a file at once (raw mode, no echo).
    const terminal = spawn("xterm", ["-title", "Work terminal", "-geometry", "80x20+40+40", "-e", "sh", "-c", `stty raw -echo; exec cat > '${typed}'`], {
      stdio: "ignore",
    });
    try {
      const id = x11("xdotool", "search", "--sync", "--name", "^Work terminal$").trim().split("\n")[0];
      // The file comes once the terminal is in raw mode: keys typed before would wait for a line end.
      await until("the terminal reading its keys", () => existsSync(typed));
      // The person used the bar, which stays on the screen, then clicked into the terminal and typed there.
      await desktop.show("recorder");
      await waitForBar(true);
      const bar = (await desktop.windows()).find((window) => window.label === "recorder")!;
      x11("xdotool", "mousemove", "--window", String(bar.xid), "3", "3", "click", "1");
      await until("the bar has the keyboard after the click", () => Number(x11("xdotool", "getwindowfocus").trim()) === bar.xid);
      x11("xdotool", "mousemove", "--window", id, "60", "60", "click", "1");
      await until("the terminal has the keyboard", () => x11("xdotool", "getwindowfocus").trim() === id);
      keys("key", "x");
      await until("the terminal reads what is typed", () => readFileSync(typed, "utf8") === "x");
      await desktop.evaluate("recorder", "window.heardKeys = []; window.addEventListener('keydown', (e) => window.heardKeys.push(e.key), true); return true");

      // Held as a person holds them: the bar appears while the keys are down.
      keys("keydown", "ctrl+alt+shift+3");
      await desktop.waitFor("recorder", `return document.querySelector(".bar-target strong")?.textContent === "Fullscreen"`);
      keys("keyup", "ctrl+alt+shift+3");
      await until("the bar has the keyboard", () => Number(x11("xdotool", "getwindowfocus").trim()) === bar.xid);
      keys("key", "q");
      expect(await desktop.waitFor("recorder", "return window.heardKeys.includes('q') && window.heardKeys")).toContain("q");
      expect(readFileSync(typed, "utf8")).toBe("x");
    } finally {
      terminal.kill();
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
