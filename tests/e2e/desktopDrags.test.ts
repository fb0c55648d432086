// The program's small floating windows under the test X server, moved with the mouse the way a
// person moves them: a press on the part of the window its page lets one hold, a move, a release.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { dragWindowBy, screenBox, startDesktop, until, x11, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

interface Draggable {
  label: string;
  open: [string, unknown];
  close: [string, unknown];
  // What the person takes hold of: an element of the page that is no control.
  grip: string;
}

describe.skipIf(!hasDisplay)("dragging the floating windows on the desktop", () => {
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;

  const invoke = (command: string, args: unknown = {}) =>
    desktop.evaluate("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  beforeAll(async () => {
    release = await holdKeyboard();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    // The windows open on the display under the pointer, away from its edges.
    x11("xdotool", "mousemove", "--sync", "400", "300");
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    await release?.();
  });

  test.each<Draggable>([
    { label: "camera-preview", open: ["show_camera_preview", { deviceId: null }], close: ["hide_camera_preview", {}], grip: ".camera-circle" },
    { label: "teleprompter", open: ["show_teleprompter", { focus: false }], close: ["hide_teleprompter", {}], grip: ".tp-header .tp-title" },
  ])("$label moves by as much as the pointer moved while held on $grip", { timeout: 60_000 }, async ({ label, open, close, grip }) => {
    await invoke(open[0], open[1]);
    const { xid } = await desktop.waitForWindow(label, (window) => window.visible && window.xid !== 0);
    await desktop.waitFor(label, `${bridgeReady} && document.querySelector(${JSON.stringify(grip)}) !== null`);
    const point = await desktop.evaluate<{ x: number; y: number }>(
      label,
      `const r = document.querySelector(${JSON.stringify(grip)}).getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`,
    );
    // Where the window manager put the window, once the program has heard it.
    const placed = async () => (await desktop.windows()).find((found) => found.label === label);
    const start = await until(`${label} being placed`, async () => {
      const [window, box] = [await placed(), screenBox(xid)];
      return window && window.x === box.x && window.y === box.y ? box : undefined;
    });

    await dragWindowBy(xid, point, 120, 90);
    expect(screenBox(xid)).toEqual({ ...start, x: start.x + 120, y: start.y + 90 });
    // The program hears where the window went.
    await until(`${label}'s new place reaching the program`, async () => {
      const window = await placed();
      return window && window.x === start.x + 120 && window.y === start.y + 90;
    });

    await invoke(close[0], close[1]);
    await until(`${label} going`, async () => !(await desktop.windows()).some((window) => window.label === label && window.visible));
  });
});
