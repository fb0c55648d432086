// The helper windows a person moves with the mouse, in the desktop host: the camera bubble by any
// place of it and the teleprompter by its header. Only the page's own press handler starts the
// move, so the window follows the pointer only when that handler and the native move both work.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { screenBox, startDesktop, until, x11, type Box, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const interactive = "button, a[href], input, select, textarea";

interface DisplayInfo extends Box {
  isMain: boolean;
}

describe.skipIf(!hasDisplay)("dragging the helper windows on the desktop", () => {
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let main: DisplayInfo;

  const invoke = <T = unknown>(label: string, command: string, args: unknown = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const boxOf = async (label: string) => screenBox((await desktop.waitForWindow(label, (window) => window.visible && window.xid !== 0)).xid);

  beforeAll(async () => {
    release = await holdKeyboard();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("recorder", bridgeReady);
    const displays = await invoke<DisplayInfo[]>("recorder", "list_displays");
    main = displays.find((display) => display.isMain) ?? displays[0];
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    await release?.();
  });

  test.each([
    { label: "camera-preview", open: ["show_camera_preview", { deviceId: null }], grip: "main[data-view=camera-preview]", ready: ".camera-circle" },
    { label: "teleprompter", open: ["show_teleprompter", { focus: false }], grip: ".tp-header", ready: ".tp-header" },
  ] as const)("$label follows the pointer while the button is held on it", { timeout: 60_000 }, async ({ label, open, grip, ready }) => {
    await invoke("recorder", open[0], open[1]);
    await desktop.waitFor(label, `${bridgeReady} && document.querySelector(${JSON.stringify(ready)}) !== null`);
    const start = await boxOf(label);
    // Towards the middle of the display, away from the edges the window manager holds windows at.
    const sx = start.x + start.width / 2 < main.x + main.width / 2 ? 1 : -1;
    const sy = start.y + start.height / 2 < main.y + main.height / 2 ? 1 : -1;
    // A place of the drag area that is no control, in the window's own coordinates.
    const point = await desktop.evaluate<{ x: number; y: number } | null>(
      label,
      `const r = document.querySelector(${JSON.stringify(grip)}).getBoundingClientRect();
      for (let y = r.top + 4; y < r.bottom - 4; y += 2)
        for (let x = r.left + 4; x < r.right - 4; x += 2) {
          const at = document.elementFromPoint(x, y);
          if (at && at.closest(${JSON.stringify(grip)}) && !at.closest(${JSON.stringify(interactive)})) return { x: Math.round(x), y: Math.round(y) };
        }
      return null`,
    );
    expect(point, "a place to take hold of").not.toBeNull();
    x11("xdotool", "mousemove", "--sync", String(start.x + point!.x), String(start.y + point!.y), "mousedown", "1");
    let pointer: string;
    try {
      // The page asks for the move once the press reaches it; until then the pointer moves alone.
      // One pixel at a time until the window follows, then the rest of the way.
      let moved = 0;
      await until(`${label} starting to follow the pointer`, async () => {
        x11("xdotool", "mousemove_relative", "--sync", "--", String(sx), String(sy));
        moved++;
        const now = await boxOf(label);
        return now.x !== start.x || now.y !== start.y;
      });
      const target = { dx: 150, dy: 120 };
      while (moved < target.dx) {
        const step = Math.min(10, target.dx - moved);
        x11("xdotool", "mousemove_relative", "--sync", "--", String(sx * step), String(sy * Math.round((step * target.dy) / target.dx)));
        moved += step;
      }
      pointer = x11("xdotool", "getmouselocation", "--shell");
    } finally {
      x11("xdotool", "mouseup", "1");
    }
    const at = Object.fromEntries(pointer.trim().split("\n").map((line) => line.split("=")));
    // The place taken hold of stays under the pointer.
    const expected = { x: Number(at.X) - point!.x, y: Number(at.Y) - point!.y };
    const ended = await until(`${label} ending where the pointer left it`, async () => {
      const now = await boxOf(label);
      return now.x === expected.x && now.y === expected.y ? now : undefined;
    });
    expect({ width: ended.width, height: ended.height }).toEqual({ width: start.width, height: start.height });
    await invoke("recorder", open[0] === "show_camera_preview" ? "hide_camera_preview" : "hide_teleprompter");
  });
});
