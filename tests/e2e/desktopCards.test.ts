// The capture cards on the test X server: cards that close by themselves, a stack that never
// covers a file dialog or the screenshot editor, the editor's Text tool typed into with real keys,
// and the window picker closed with Escape.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { pressUntil, startDesktop, until, x11, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { pngProblems } from "./support/media";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const importTitle = "Choose a video to import";

interface Saved {
  path: string;
  width: number;
  height: number;
}

// Bounded, since a synchronous wait would stop the test's own timeout from firing.
function xdotool(...args: string[]): string {
  const run = spawnSync("xdotool", args, { encoding: "utf8", timeout: 20_000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${run.error?.message ?? run.stderr}`);
  return run.stdout;
}

function windowsTitled(title: string): number[] {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8", timeout: 20_000 });
  return found.status === 0 ? found.stdout.split("\n").filter(Boolean).map(Number) : [];
}

// The window manager's stacking order, bottom first.
function stacking(): number[] {
  const line = x11("xprop", "-root", "_NET_CLIENT_LIST_STACKING");
  return (line.split("#")[1] ?? "").split(",").map((id) => Number.parseInt(id.trim(), 16)).filter(Number.isFinite);
}

const keptAbove = (xid: number) => x11("xprop", "-id", String(xid), "_NET_WM_STATE").includes("_NET_WM_STATE_ABOVE");

// `lower` stacks below `upper`, and is not kept above other windows.
function expectBelow(lower: number, upper: number) {
  const order = stacking();
  expect(order).toContain(lower);
  expect(order).toContain(upper);
  expect(order.indexOf(lower)).toBeLessThan(order.indexOf(upper));
  expect(keptAbove(lower)).toBe(false);
}

describe.skipIf(!hasDisplay)("capture cards on the desktop", () => {
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let shots = 0;

  const invoke = <T = unknown>(label: string, command: string, args: Record<string, unknown> = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const setDismiss = (seconds: number) =>
    invoke("main", "save_capture_stack_settings", { settings: { corner: "bottom-right", autoDismissSeconds: seconds } });
  const screenshot = () => invoke<Saved>("recorder", "take_screenshot", { source: null, name: `Card ${++shots}` });
  const cardTitles = () =>
    desktop
      .evaluate<string[]>("capture-stack", "return [...document.querySelectorAll('article[aria-label]')].map((card) => card.getAttribute('aria-label'))")
      .catch(() => [] as string[]);
  const stackOpen = async () => (await desktop.windows()).some((window) => window.label === "capture-stack");
  const stackXid = async () => (await desktop.waitForWindow("capture-stack", (window) => window.xid !== 0)).xid;
  const closeStack = async () => {
    // Clicked after the script has answered: the last close takes the window away. The cards are
    // read again each round, so one that arrived while the others closed is closed too.
    await until("closing the stack", async () => {
      if (!(await stackOpen())) return true;
      for (const title of await cardTitles())
        await desktop
          .evaluate("capture-stack", `setTimeout(() => document.querySelector('article[aria-label="${title}"] button[aria-label=Close]')?.click()); return true`)
          .catch(() => undefined);
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      return !(await stackOpen());
    });
  };

  beforeAll(async () => {
    release = await holdKeyboard();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    await desktop.waitFor("recorder", bridgeReady);
    // Keeps the pointer off the cards, which stay while it is over them.
    xdotool("mousemove", "--sync", "5", "5");
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    await release?.();
  });

  test("after four captures, the unpinned cards close 10 s after they came and the pinned one stays", async () => {
    await setDismiss(10);
    await screenshot();
    await desktop.waitFor("capture-stack", bridgeReady);
    await until("showing the first card", async () => (await cardTitles()).length === 1);
    for (let i = 0; i < 3; i++) await screenshot();
    expect(await until("showing four cards", async () => ((await cardTitles()).length === 4 ? cardTitles() : undefined))).toEqual([
      "Card 1",
      "Card 2",
      "Card 3",
      "Card 4",
    ]);
    // Every card is on the page by now, so each has been waiting since this moment at the latest.
    const fourth = Date.now();
    await desktop.evaluate("capture-stack", `document.querySelector('article[aria-label="Card 2"] button[aria-label=Pin]').click(); return true`);
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, fourth + 11_000 - Date.now())));
    // By then the unpinned cards have timed out; a busy machine may take a moment longer to close them.
    expect(await until("closing the unpinned cards", async () => ((await cardTitles()).length === 1 ? cardTitles() : undefined))).toEqual([
      "Card 2",
    ]);
    await setDismiss(0);
    await closeStack();
  }, 90_000);

  test("an open file dialog is never covered by the stack, which is kept above again once it closes", async () => {
    await screenshot();
    const stack = await stackXid();
    await until("keeping the stack above", () => keptAbove(stack));
    await desktop.evaluate(
      "main",
      `window.answer = undefined;
      window.__TOVRENIC__.invoke("pick_video_file", { title: ${JSON.stringify(importTitle)} })
        .then((value) => (window.answer = { value }), (error) => (window.answer = { error: String(error) }));
      return true`,
    );
    const dialog = await until("showing the dialog", () => windowsTitled(importTitle)[0]);
    await until("lowering the stack", () => !keptAbove(stack) && stacking().indexOf(stack) < stacking().indexOf(dialog));
    expectBelow(stack, dialog);
    // A card that arrives meanwhile does not bring the stack back over the dialog.
    await screenshot();
    await new Promise((resolve) => setTimeout(resolve, 500));
    expectBelow(stack, dialog);
    await pressUntil("closing the dialog with Escape", "Escape", () => windowsTitled(importTitle).length === 0, dialog);
    expect(await desktop.waitFor("main", "return window.answer", 30_000)).toEqual({ value: null });
    await until("keeping the stack above again", () => keptAbove(stack));
    await closeStack();
  }, 90_000);

  test("the editor opens above the stack, and its Text tool keeps the letters typed into the box it places", async () => {
    const shot = await screenshot();
    const stack = await stackXid();
    await desktop.waitFor("capture-stack", bridgeReady);
    await invoke("capture-stack", "open_screenshot_editor", { path: shot.path });
    const editor = await desktop.waitForWindow("screenshot-editor", (window) => window.xid !== 0);
    await desktop.waitFor("screenshot-editor", `${bridgeReady} && document.querySelector("canvas[aria-label=Screenshot]") !== null`);
    await until("lowering the stack", () => !keptAbove(stack) && stacking().indexOf(stack) < stacking().indexOf(editor.xid));
    expectBelow(stack, editor.xid);

    // The key goes to the window that has the keyboard: pressed again until the editor, just
    // activated, has it.
    await until("choosing the Text tool by its key", async () => {
      xdotool("windowactivate", "--sync", String(editor.xid));
      xdotool("key", "--clearmodifiers", "t");
      return desktop
        .waitFor("screenshot-editor", `return [...document.querySelectorAll("button[aria-pressed=true]")].some((b) => b.textContent === "Text")`, 2_000)
        .then(() => true, () => false);
    });
    const box = await desktop.evaluate<{ left: number; top: number }>(
      "screenshot-editor",
      `const r = document.querySelector("canvas[aria-label=Screenshot]").getBoundingClientRect(); return { left: r.left, top: r.top }`,
    );
    const geometry = xdotool("getwindowgeometry", String(editor.xid));
    const [x, y] = (/Position: (-?\d+),(-?\d+)/.exec(geometry) ?? []).slice(1).map(Number);
    xdotool("mousemove", "--sync", String(Math.round(x + box.left + 30)), String(Math.round(y + box.top + 30)));
    xdotool("click", "1");
    await desktop.waitFor("screenshot-editor", `return document.activeElement?.getAttribute("aria-label") === "Text"`);
    // r, o, v and e are tool keys outside the box.
    xdotool("type", "--clearmodifiers", "--delay", "40", "Rover");
    expect(await desktop.waitFor("screenshot-editor", `const v = document.activeElement?.value; return v === "Rover" && v`)).toBe("Rover");
    expect(
      await desktop.evaluate("screenshot-editor", `return [...document.querySelectorAll("button[aria-pressed=true]")].map((b) => b.textContent)`),
    ).toEqual(["Text"]);
    xdotool("key", "--clearmodifiers", "Escape");
    await desktop.waitFor("screenshot-editor", `return document.querySelector("[aria-label=Text]") === null`);
    xdotool("mousemove", "--sync", "5", "5");
    await desktop.evaluate("screenshot-editor", `[...document.querySelectorAll("button")].find((b) => b.textContent === "Done").click(); return true`);

    const sidecar = shot.path.replace(/\.png$/, ".annotations.json");
    await until("keeping the annotations", () => existsSync(sidecar));
    const annotations = JSON.parse(readFileSync(sidecar, "utf8")).annotations;
    expect(annotations).toEqual([expect.objectContaining({ kind: "text", text: "Rover" })]);
    // The picture with the text drawn in replaces the screenshot, whose original is kept beside it.
    const original = shot.path.replace(/\.png$/, ".original.png");
    await until("keeping the original", () => existsSync(original));
    expect([pngProblems(shot.path), pngProblems(original)]).toEqual(["", ""]);
    await until("closing the editor", async () => !(await desktop.windows()).some((window) => window.label === "screenshot-editor"));
    await until("keeping the stack above again", () => keptAbove(stack));
    await closeStack();
  }, 90_000);

  test("Escape closes the window picker without a choice", async () => {
    await invoke("recorder", "open_window_picker");
    const picker = await desktop.waitForWindow("window-picker", (window) => window.xid !== 0);
    await desktop.waitFor("window-picker", `${bridgeReady} && document.querySelector("main[data-view=window-picker]") !== null`);
    // The picker takes the focus when it opens.
    await until("focusing the picker", async () => (await desktop.windows()).find((window) => window.label === "window-picker")?.focused);
    expect(picker.xid).not.toBe(0);
    xdotool("key", "--clearmodifiers", "Escape");
    await until("closing the picker", async () => !(await desktop.windows()).some((window) => window.label === "window-picker"));
  }, 60_000);
});
