// What the window manager is told of each window, read with xprop under the test X server: the
// helper windows around a capture declare what they are (palette, overlay, notice, splash, dialog)
// rather than being document windows, stay above and out of the task list, and every window
// carries the program's icon.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, until, x11, type RunningDesktop } from "./support/desktop";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

// One property of a window as xprop prints it, without the "NAME(TYPE) = " part.
function property(xid: number, name: string): string {
  const line = x11("xprop", "-id", String(xid), name);
  return line.includes("=") ? line.slice(line.indexOf("=") + 1).trim() : "";
}

// The sizes of the pictures in the window's _NET_WM_ICON, as xprop draws them ("Icon (32 x 32):").
function iconSizes(xid: number): string[] {
  return [...x11("xprop", "-id", String(xid), "_NET_WM_ICON").matchAll(/Icon \((\d+) x (\d+)\)/g)].map((found) => `${found[1]}x${found[2]}`);
}

interface Expected {
  label: string;
  type: string;
  // Kept above other windows and off the task list.
  floating: boolean;
  open: string[];
  close?: [string, unknown];
}

describe.skipIf(!hasDisplay)("window types and icons", () => {
  let desktop: RunningDesktop;
  let display = 0;

  const invoke = <T = unknown>(command: string, args: unknown = {}) =>
    desktop.evaluate<T>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  beforeAll(async () => {
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    await desktop.waitFor("recorder", bridgeReady);
    const displays = await invoke<{ id: number; isMain: boolean }[]>("list_displays");
    display = (displays.find((entry) => entry.isMain) ?? displays[0]).id;
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
  });

  // Reads the window once the window manager has taken it (it writes _NET_WM_STATE then).
  async function managed(label: string): Promise<number> {
    const window = await desktop.waitForWindow(label, (found) => found.xid !== 0 && found.visible);
    await until(`the window manager taking ${label}`, () => x11("xprop", "-root", "_NET_CLIENT_LIST").includes(`0x${window.xid.toString(16)}`));
    return window.xid;
  }

  function expectWindow(xid: number, { label, type, floating }: Pick<Expected, "label" | "type" | "floating">) {
    expect(property(xid, "_NET_WM_WINDOW_TYPE"), label).toBe(type);
    const state = property(xid, "_NET_WM_STATE");
    expect(state.includes("_NET_WM_STATE_ABOVE"), `${label} kept above: ${state}`).toBe(floating);
    expect(state.includes("_NET_WM_STATE_SKIP_TASKBAR"), `${label} off the task list: ${state}`).toBe(floating);
    expect(iconSizes(xid), `${label}'s icon`).toEqual(expect.arrayContaining(["16x16", "32x32", "48x48"]));
  }

  test("the library and the recorder bar", async () => {
    await invoke("show_main", { projectId: null });
    expectWindow(await managed("main"), { label: "main", type: "_NET_WM_WINDOW_TYPE_NORMAL", floating: false });
    await invoke("show_recorder", { mode: null });
    expectWindow(await managed("recorder"), { label: "recorder", type: "_NET_WM_WINDOW_TYPE_UTILITY", floating: true });
    await invoke("hide_recorder");
  });

  test.each<Expected>([
    { label: "countdown", type: "_NET_WM_WINDOW_TYPE_SPLASH", floating: true, open: ["show_countdown", '{"source":null,"seconds":30}'], close: ["hide_countdown", {}] },
    { label: "camera-preview", type: "_NET_WM_WINDOW_TYPE_UTILITY", floating: true, open: ["show_camera_preview", '{"deviceId":null}'], close: ["hide_camera_preview", {}] },
    { label: "teleprompter", type: "_NET_WM_WINDOW_TYPE_UTILITY", floating: true, open: ["show_teleprompter", '{"focus":false}'], close: ["hide_teleprompter", {}] },
    { label: "window-picker", type: "_NET_WM_WINDOW_TYPE_DIALOG", floating: false, open: ["open_window_picker", "{}"] },
    { label: "sop-pill", type: "_NET_WM_WINDOW_TYPE_UTILITY", floating: true, open: ["start_sop_capture", '{"withoutAccessibility":true}'], close: ["discard_sop_capture", {}] },
  ])("$label is $type", async (expected) => {
    await invoke(expected.open[0], JSON.parse(expected.open[1]));
    const xid = await managed(expected.label);
    if (expected.label === "window-picker") {
      // A dialog of the program: above other windows, and in the task list like any dialog without a parent.
      expect(property(xid, "_NET_WM_WINDOW_TYPE")).toBe(expected.type);
      expect(property(xid, "_NET_WM_STATE")).toContain("_NET_WM_STATE_ABOVE");
      expect(iconSizes(xid)).toEqual(expect.arrayContaining(["16x16", "32x32", "48x48"]));
      await desktop.waitFor(expected.label, `${bridgeReady} && document.querySelector("main[data-view=window-picker]") !== null`);
      await desktop.evaluate(expected.label, `setTimeout(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })), 100); return true`);
    } else {
      expectWindow(xid, expected);
    }
    if (expected.close) await invoke(expected.close[0], expected.close[1]);
    await until(`${expected.label} going`, async () => !(await desktop.windows()).some((window) => window.label === expected.label && window.visible));
  });

  test("the area picker, the masks and the scrolling capture's controls, and a capture card", async () => {
    await invoke("open_area_picker", { current: null, purpose: "screenshot" });
    const picker = `area-picker-${display}`;
    expectWindow(await managed(picker), { label: picker, type: "_NET_WM_WINDOW_TYPE_DOCK", floating: true });
    await desktop.waitFor(picker, `${bridgeReady} && document.querySelector("[data-view=area-picker]") !== null`);
    await desktop.evaluate(picker, `setTimeout(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })), 100); return true`);
    await until("the picker closing", async () => !(await desktop.windows()).some((window) => window.label === picker));

    await invoke("start_scroll_capture", { source: { kind: "area", displayId: display, x: 200, y: 200, width: 400, height: 300 } });
    try {
      const mask = `recording-mask-${display}`;
      expectWindow(await managed(mask), { label: mask, type: "_NET_WM_WINDOW_TYPE_DOCK", floating: true });
      expectWindow(await managed("scroll-capture"), { label: "scroll-capture", type: "_NET_WM_WINDOW_TYPE_UTILITY", floating: true });
    } finally {
      await invoke("cancel_scroll_capture");
    }

    await desktop.evaluate("recorder", `return await window.__TOVRENIC__.invoke("take_screenshot", { source: null, name: "Typed card" })`);
    expectWindow(await managed("capture-stack"), { label: "capture-stack", type: "_NET_WM_WINDOW_TYPE_NOTIFICATION", floating: true });
  });
});
