// The program's global shortcuts on the test X server: real key grabs, keys pressed with xdotool,
// the recorder bar's page read through the desktop host's test control.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { startDesktop, x11, type RunningDesktop } from "./support/desktop";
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
});
