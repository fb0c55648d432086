// The program in its desktop host (WebKitGTK) walked with keys typed on the test X server: the
// menus, tabs and dialogs of the main window answer the keyboard as in a browser; and on this
// desktop, which runs no status-notifier host (openbox has no tray), the main window says so,
// offers the tray's menu with Quit, and Ctrl+Q ends the program.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { pressUntil, startDesktop, until, type RunningDesktop } from "./support/desktop";
import { buildDir } from "./support/host";
import { holdKeyboard } from "./support/keyboardLock";
import { writeRecordingProject } from "./support/recordingProject";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const title = "Desktop keyboard walk";

describe.skipIf(!hasDisplay)("the keyboard in the desktop host", () => {
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let mainXid: number;

  const focused = () => desktop.evaluate<string>("main", "return document.activeElement?.innerText?.trim() ?? ''");
  const focusedIn = (selector: string) =>
    desktop.evaluate<boolean>("main", `return document.querySelector(${JSON.stringify(selector)})?.contains(document.activeElement) ?? false`);
  const focus = (script: string) => desktop.evaluate("main", `${script}.focus(); return true`);
  const press = (key: string, done: () => Promise<boolean>) => pressUntil(`the page answering ${key}`, key, done, mainXid);
  const button = (text: string) => `[...document.querySelectorAll("button")].find((b) => b.innerText.trim() === ${JSON.stringify(text)})`;
  const isFocused = (script: string) => desktop.evaluate<boolean>("main", `return ${script} === document.activeElement`);

  beforeAll(async () => {
    release = await holdKeyboard();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
      prepare: (home) => void writeRecordingProject(home, { title, seconds: 2 }),
    });
    await desktop.waitFor("main", bridgeReady);
    await desktop.show("main");
    mainXid = (await desktop.waitForWindow("main", (window) => window.visible && window.xid !== 0)).xid;
    await desktop.waitFor("main", `return document.querySelector("li[data-project-id]") !== null`);
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    await release?.();
  });

  test("the New recording menu, a card's Delete, and the editor's Export panel, tabs and Share dialog", { timeout: 90_000 }, async () => {
    await focus(`document.querySelector(".new-recording-button")`);
    await press("Down", async () => /^Start a recording/.test(await focused()));
    await press("End", async () => /^Start an SOP capture/.test(await focused()));
    await press("Escape", () => isFocused(`document.querySelector(".new-recording-button")`));

    await focus(`document.querySelector("li[data-project-id] [data-card-delete]")`);
    await press("Return", async () => (await focused()) === "Keep");
    await press("Escape", () => isFocused(`document.querySelector("li[data-project-id] [data-card-delete]")`));

    await desktop.evaluate("main", `document.querySelector("li[data-project-id] .project-actions button").click(); return true`);
    await desktop.waitFor("main", `return document.querySelector("section[aria-label='Editor'] [role=tab]") !== null`);
    await focus(button("Export…"));
    await press("Return", () => focusedIn("[role=dialog][aria-label='Export']"));
    await press("Escape", () => isFocused(button("Export…")));

    await focus(`document.querySelector("[role=tab][aria-selected=true]")`);
    const second = await desktop.evaluate<string>("main", `return document.querySelectorAll("[role=tab]")[1].innerText.trim()`);
    await press("Right", async () => (await focused()) === second);
    expect(await desktop.evaluate<string>("main", `return document.querySelector("[role=tab][aria-selected=true]").innerText.trim()`)).toBe(second);

    await focus(button("Share"));
    await press("Return", () => focusedIn("[role=dialog][aria-label='Share on Tovrenic']"));
    for (let step = 0; step < 4; step++) {
      await press(step % 2 ? "shift+Tab" : "Tab", () => focusedIn("[role=dialog][aria-label='Share on Tovrenic']"));
    }
    await press("Escape", () => isFocused(button("Share")));
    await desktop.evaluate("main", `${button("Library")}.click(); return true`);
  });

  test("without a tray the main window says so and offers Quit, and Ctrl+Q ends the program", { timeout: 60_000 }, async () => {
    const status = await desktop.waitFor<{ shown: boolean; menu: { id: string }[] }>(
      "main",
      "const status = await window.__TOVRENIC__.invoke('tray_status'); return status.shown === null ? null : status",
    );
    expect(status.shown).toBe(false);
    expect(status.menu.map((row) => row.id)).toContain("quit");
    await desktop.waitFor("main", `return document.querySelector("[role=note][aria-label='No tray']")?.innerText.includes("Ctrl+Q")`);
    await desktop.evaluate("main", `${button("Tovrenic")}.click(); return true`);
    await desktop.waitFor("main", `return [...document.querySelectorAll("[role=menuitem]")].some((item) => item.innerText.startsWith("Quit Tovrenic"))`);
    await press("Escape", () => isFocused(button("Tovrenic")));

    await pressUntil("the program ending", "ctrl+q", async () => {
      const code = await Promise.race([desktop.exited, new Promise<"running">((resolve) => setTimeout(() => resolve("running"), 500))]);
      return code !== "running";
    }, mainXid);
    expect(await desktop.exited).toBe(0);
  });
});

// With a status-notifier host (a stand-in for KDE's watcher) the icon registers with it and the main
// window stays as it was: no notice, no menu of its own.
describe.skipIf(!hasDisplay)("the tray with a status-notifier host", () => {
  test("the icon registers and the main window offers no stand-in", { timeout: 60_000 }, async () => {
    const host = spawn(join(buildDir, "tests/native/shell/tray_indicator/tovrenic_tray_host_standin"), [], { stdio: ["ignore", "pipe", "inherit"] });
    let heard = "";
    host.stdout!.on("data", (chunk: Buffer) => (heard += chunk.toString()));
    let desktop: RunningDesktop | undefined;
    try {
      await until("the stand-in owning the watcher's name", () => heard.includes("owned"));
      desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
      await desktop.waitFor("main", bridgeReady);
      await until("the icon registering with the host", () => /^item /m.test(heard));
      const status = await desktop.waitFor<{ shown: boolean }>(
        "main",
        "const status = await window.__TOVRENIC__.invoke('tray_status'); return status.shown === null ? null : status",
      );
      expect(status.shown).toBe(true);
      await desktop.show("main");
      await desktop.waitFor("main", `return document.querySelector(".main-header") !== null`);
      expect(
        await desktop.evaluate("main", `return [document.querySelectorAll("[role=note][aria-label='No tray']").length, [...document.querySelectorAll("button")].filter((b) => b.innerText.trim() === "Tovrenic").length]`),
      ).toEqual([0, 0]);
    } finally {
      await desktop?.stop();
      host.kill("SIGTERM");
    }
  });
});
