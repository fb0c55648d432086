import { afterEach, describe, expect, it, vi } from "vitest";
import { parseBarPrefs, defaultBarPrefs, type BarPrefs } from "./barPrefs";
import { barWindowSize } from "./barSize";
import { Countdown } from "./countdown";
import { elapsedMs, elapsedText } from "./elapsed";
import { nextKeyLevel } from "./keystrokes";
import { defaultRecordMode, defaultView, enterKeyMode, modeHints, studioHelpText, type EnterKey } from "./modes";
import { generatedName } from "./names";
import type { DisplayInfo, WindowEntry } from "./records";
import { parseSelfTimer, selfTimerShotSeconds, timerChoices } from "./selfTimer";
import { shortcutReaction, type BarActivity } from "./shortcutReaction";
import { desktopChosenWindow, displayLabel, matchWindow, rememberWindow, resolveSource, sourceSizeText } from "./source";
import { loadPlatformInfo } from "../../shell/platform";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import { startOptions } from "./startOptions";

const display = (id: number, extra: Partial<DisplayInfo> = {}): DisplayInfo => ({
  id,
  x: 0,
  y: 0,
  width: 1920,
  height: 1080,
  isMain: false,
  isBuiltin: false,
  hasPointer: false,
  ...extra,
});

const win = (id: number, appName: string, title = ""): WindowEntry => ({ id, appName, title, width: 800, height: 600 });

describe("generated names", () => {
  it.each([
    ["Recording", new Date(2025, 2, 4, 10, 11, 12), "Tovrenic Recording 2025-03-04 at 10.11.12"],
    ["GIF", new Date(2025, 11, 31, 23, 5, 9), "Tovrenic GIF 2025-12-31 at 23.05.09"],
    ["Screenshot", new Date(2026, 0, 1, 0, 0, 0), "Tovrenic Screenshot 2026-01-01 at 00.00.00"],
  ] as const)("%s at %s is %s", (word, at, name) => {
    expect(generatedName(word, at)).toBe(name);
  });
});

describe("stored bar choices", () => {
  it.each([
    ["missing", null, defaultBarPrefs],
    ["not JSON", "{oops", defaultBarPrefs],
    ["an array", "[1]", defaultBarPrefs],
    [
      "a window kind without a window",
      JSON.stringify({ sourceKind: "window", window: { title: "x" } }),
      { ...defaultBarPrefs },
    ],
    [
      "a window kind with an application",
      JSON.stringify({ sourceKind: "window", window: { appName: "Files" } }),
      { ...defaultBarPrefs, sourceKind: "window", window: { appName: "Files", title: "" } },
    ],
    [
      "an area kind and devices",
      JSON.stringify({
        sourceKind: "area",
        area: { displayId: 2, x: 1, y: 2, width: 300, height: 200, pixelWidth: 600 },
        micId: "off",
        cameraId: "",
        systemAudio: true,
        clickHighlights: false,
        prompter: true,
      }),
      {
        sourceKind: "area",
        area: { displayId: 2, x: 1, y: 2, width: 300, height: 200, pixelWidth: 600 },
        window: null,
        micId: "off",
        cameraId: "",
        systemAudio: true,
        clickHighlights: false,
        prompter: true,
      },
    ],
    ["click highlights stored as text", JSON.stringify({ clickHighlights: "no" }), defaultBarPrefs],
  ])("%s", (_, text, expected) => {
    expect(parseBarPrefs(text)).toEqual(expected);
  });

  it("keeps the teleprompter off when its feature is off", () => {
    expect(parseBarPrefs(JSON.stringify({ prompter: true }), false).prompter).toBe(false);
  });
});

describe("self-timer", () => {
  it.each([
    [null, { record: 3, screenshot: 0 }],
    ["bad", { record: 3, screenshot: 0 }],
    [JSON.stringify({ record: 90, screenshot: -4 }), { record: 60, screenshot: 0 }],
    [JSON.stringify({ record: 2.6, screenshot: "5" }), { record: 3, screenshot: 0 }],
  ])("reads %s", (text, expected) => {
    expect(parseSelfTimer(text)).toEqual(expected);
  });

  it("offers the current value among the choices in order", () => {
    expect(timerChoices(7)).toEqual([0, 3, 5, 7, 10]);
    expect(timerChoices(3)).toEqual([0, 3, 5, 10]);
  });

  it("counts 5 seconds for the self-timer shot when the screenshot timer is 0", () => {
    expect(selfTimerShotSeconds({ record: 3, screenshot: 0 })).toBe(5);
    expect(selfTimerShotSeconds({ record: 3, screenshot: 10 })).toBe(10);
  });
});

describe("views and modes the bar opens with", () => {
  it.each([
    [null, "screenshot", "record"],
    ["screenshot", null, "screenshot"],
    ["video", null, "record"],
    ["last", "screenshot", "screenshot"],
    ["last", null, "record"],
    ["other", "screenshot", "record"],
  ])("default %s with last %s opens %s", (setting, last, view) => {
    expect(defaultView(setting, last)).toBe(view);
  });

  it.each([
    ["gif", "quick", "gif"],
    ["last", "quick", "quick"],
    ["odd", null, "studio"],
  ])("default record mode %s with last %s preselects %s", (setting, last, mode) => {
    expect(defaultRecordMode(setting, last)).toBe(mode);
  });
});

describe("Enter in the record view", () => {
  const enter = (change: Partial<EnterKey> = {}): EnterKey => ({
    key: "Enter",
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    metaKey: false,
    repeat: false,
    isComposing: false,
    ...change,
  });

  it.each([
    ["plain", enter(), null, "quick"],
    ["plain with record armed in studio", enter(), "studio", "studio"],
    ["Alt", enter({ altKey: true }), null, "gif"],
    ["Ctrl", enter({ ctrlKey: true }), "gif", "studio"],
    ["Alt and Ctrl", enter({ altKey: true, ctrlKey: true }), null, null],
    ["Shift", enter({ shiftKey: true }), null, null],
    ["Super", enter({ metaKey: true }), null, null],
    ["auto-repeat", enter({ repeat: true }), null, null],
    ["composing", enter({ isComposing: true }), null, null],
    ["another key", enter({ key: "a" }), null, null],
  ] as const)("%s starts %s", (_, key, armed, mode) => {
    expect(enterKeyMode(key, armed)).toBe(mode);
  });

  it("falls back to studio when quick is not offered", () => {
    expect(enterKeyMode(enter(), null, ["studio", "gif"])).toBe("studio");
  });

  it("moves the plain Enter hint to the armed mode", () => {
    expect(modeHints(null)).toEqual({ studio: "Ctrl+Enter", quick: "Enter", gif: "Alt+Enter" });
    expect(modeHints("gif")).toEqual({ studio: "Ctrl+Enter", quick: null, gif: "Enter" });
    expect(modeHints("studio")).toEqual({ studio: "Enter", quick: null, gif: "Alt+Enter" });
  });

  it("names the studio shortcut with Ctrl where keys are named so", () => {
    expect(studioHelpText(true)).toMatch(/Shortcut: Ctrl\+Enter\.$/);
    expect(studioHelpText(false)).toMatch(/Shortcut: ⌘↩\.$/);
  });
});

describe("the global-shortcut reaction", () => {
  const idle: BarActivity = { recording: false, stopping: false, finishing: false, busy: false, countdown: false, armed: null };
  const recording = { ...idle, recording: true };
  const stopping = { ...idle, stopping: true, busy: true };
  const starting = { ...idle, busy: true };
  const finishing = { ...idle, finishing: true, busy: true };
  const counting = { ...idle, countdown: true };

  it.each([
    ["toggle-recorder", true, recording, "ignore"],
    ["toggle-recorder", false, stopping, "ignore"],
    ["toggle-recorder", false, finishing, "ignore"],
    ["toggle-recorder", false, starting, "ignore"],
    ["toggle-recorder", false, counting, "ignore"],
    ["toggle-recorder", false, { ...idle, armed: "capture-area" }, "close"],
    ["record", true, starting, "ignore"],
    ["record", true, stopping, "ignore"],
    ["record", true, recording, "stop"],
    ["record", false, counting, "cancel-countdown"],
    ["record", false, { ...idle, armed: "record" }, "start-selected"],
    ["record", false, { ...idle, armed: "capture-area" }, "arm"],
    ["record", false, idle, "arm"],
    ["record", true, idle, "show-and-start"],
    ["capture-area", true, counting, "cancel-countdown"],
    ["capture-screen", true, idle, "run"],
    ["capture-window", false, recording, "run"],
    ["self-timer", false, stopping, "run"],
    ["scroll-capture", false, finishing, "run"],
    ["capture-previous-area", false, starting, "run"],
    ["capture-area", false, { ...idle, armed: "capture-area" }, "confirm"],
    ["capture-area", false, { ...idle, armed: "capture-screen" }, "arm"],
    ["self-timer", false, idle, "arm"],
    ["capture-text", true, idle, "ignore"],
  ] as const)("%s (immediate %s) in %j: %s", (action, immediate, bar, reaction) => {
    expect(shortcutReaction(action, immediate, bar)).toBe(reaction);
  });
});

describe("the recorded source", () => {
  const prefs = (change: Partial<BarPrefs>): BarPrefs => ({ ...defaultBarPrefs, ...change });
  const displays = [display(1, { isMain: true }), display(2, { hasPointer: true, x: 1920, width: 1280, height: 720 })];

  it.each([
    ["the chosen display", prefs({ displayId: 1 }), { source: { kind: "display", displayId: 1 }, title: "Screen recording" }],
    ["the display with the pointer", prefs({}), { source: { kind: "display", displayId: 2 }, title: "Screen recording" }],
    ["a gone display falls back to the pointer", prefs({ displayId: 9 }), { source: { kind: "display", displayId: 2 }, title: "Screen recording" }],
    [
      "an area",
      prefs({ sourceKind: "area", area: { displayId: 2, x: 5, y: 6, width: 100, height: 50 } }),
      { source: { kind: "area", displayId: 2, x: 5, y: 6, width: 100, height: 50 }, title: "Area recording" },
    ],
  ])("%s", (_, chosen, expected) => {
    expect(resolveSource(chosen, displays, null)).toEqual(expected);
  });

  it("leaves the display to the native side when none is known", () => {
    expect(resolveSource(prefs({}), [], null)).toEqual({ title: "Screen recording" });
  });

  it("takes the main display, then the first, when no display has the pointer", () => {
    expect(resolveSource(prefs({}), [display(3), display(4, { isMain: true })], null).source).toEqual({ kind: "display", displayId: 4 });
    expect(resolveSource(prefs({}), [display(3), display(5)], null).source).toEqual({ kind: "display", displayId: 3 });
  });

  it("names a window recording after its application", () => {
    expect(resolveSource(prefs({ sourceKind: "window" }), displays, win(77, "Files"))).toEqual({
      source: { kind: "window", windowId: 77 },
      title: "Files recording",
    });
  });

  it.each([
    [prefs({ sourceKind: "window" }), "Choose a window to record"],
    [prefs({ sourceKind: "area" }), "Select an area to record"],
  ])("asks for what is missing", (chosen, message) => {
    expect(() => resolveSource(chosen, displays, null)).toThrow(message);
  });

  it("finds the remembered window by application and title, else by application", () => {
    const open = [win(1, "Files", "Home"), win(2, "Editor", "a.txt"), win(3, "Editor", "b.txt")];
    expect(matchWindow({ appName: "Editor", title: "b.txt" }, open)?.id).toBe(3);
    expect(matchWindow({ appName: "Editor", title: "c.txt" }, open)?.id).toBe(2);
    expect(matchWindow({ appName: "Mail", title: "" }, open)).toBeNull();
  });

  it("remembers a window the desktop's dialog chose, and finds it again while the desktop still offers windows", async () => {
    const remembered = rememberWindow(desktopChosenWindow);
    expect(parseBarPrefs(JSON.stringify({ ...defaultBarPrefs, window: remembered })).window).toEqual(remembered);
    expect(matchWindow(remembered, [win(1, desktopChosenWindow.appName)])).toBeNull();
    const native = installScriptedBridge();
    native.answer("platform_info", { value: { os: "linux", features: {}, session: "wayland", windows: "portal" } });
    await loadPlatformInfo();
    try {
      expect(matchWindow(remembered, [])).toBe(desktopChosenWindow);
      expect(resolveSource(prefs({ sourceKind: "window" }), displays, desktopChosenWindow)).toEqual({
        source: { kind: "window", windowId: 0 },
        title: "Window recording",
      });
      // Its size is known only once the desktop shares it.
      expect(sourceSizeText(prefs({ sourceKind: "window" }), displays, desktopChosenWindow)).toBeNull();
    } finally {
      native.answer("platform_info", { reject: "gone" });
      await loadPlatformInfo();
      removeBridge();
    }
  });

  it("shows the recorded size and labels displays", () => {
    const area = { displayId: 1, x: 0, y: 0, width: 640, height: 360 };
    expect(sourceSizeText(prefs({ sourceKind: "area", area }), displays, null)).toBe("640 × 360");
    expect(sourceSizeText(prefs({ sourceKind: "area", area: { ...area, pixelWidth: 1280, pixelHeight: 720 } }), displays, null)).toBe(
      "1280 × 720",
    );
    expect(sourceSizeText(prefs({}), displays, null)).toBe("1280 × 720");
    expect(displayLabel(displays[0], 0)).toBe("Main display · 1920 × 1080");
    expect(displayLabel(display(8, { isBuiltin: true, isMain: true }), 0)).toBe("Built-in display · 1920 × 1080");
    expect(displayLabel(displays[1], 1)).toBe("Display 2 · 1280 × 720");
  });
});

describe("start_recording options per mode", () => {
  const at = new Date(2025, 2, 4, 10, 11, 12);
  const resolved = { source: { kind: "display" as const, displayId: 1 }, title: "Screen recording" };
  const base = { ...defaultBarPrefs, micId: "mic-2", cameraId: "", systemAudio: true, clickHighlights: false };

  it.each([
    [
      "studio",
      base,
      {
        source: resolved.source,
        title: "Screen recording",
        microphone: true,
        microphoneDeviceId: "mic-2",
        systemAudio: true,
        camera: true,
        clickHighlights: false,
        quick: false,
      },
    ],
    [
      "quick",
      { ...base, micId: "" },
      {
        source: resolved.source,
        title: "Tovrenic Recording 2025-03-04 at 10.11.12",
        microphone: true,
        systemAudio: true,
        camera: true,
        clickHighlights: false,
        quick: true,
      },
    ],
    [
      "gif",
      { ...base, micId: "off", cameraId: null },
      {
        source: resolved.source,
        title: "Tovrenic GIF 2025-03-04 at 10.11.12",
        microphone: false,
        systemAudio: true,
        camera: false,
        clickHighlights: false,
        quick: true,
      },
    ],
  ] as const)("%s", (mode, prefs, expected) => {
    expect(startOptions(mode, prefs, resolved, at)).toEqual(expected);
  });

  it("sends no source when the native side chooses the display", () => {
    expect(startOptions("studio", defaultBarPrefs, { title: "Screen recording" }, at)).not.toHaveProperty("source");
  });
});

describe("bar window size", () => {
  it.each([
    [368, 352, { width: 368, height: 352 }],
    [283.2, 55.1, { width: 284, height: 56 }],
    [0.4, 10, { width: 1, height: 10 }],
    [0, 40, null],
    [300, 0, null],
    [-3, 40, null],
  ])("content %s × %s gives %j", (width, height, size) => {
    expect(barWindowSize(width, height)).toEqual(size);
  });
});

describe("elapsed time and keystroke levels", () => {
  it("leaves out the paused time and stands still while paused", () => {
    expect(elapsedMs({ startedAt: 1000, pausedMs: 2000, pausedAt: null }, 68000)).toBe(65000);
    expect(elapsedMs({ startedAt: 1000, pausedMs: 0, pausedAt: 6000 }, 90000)).toBe(5000);
    expect(elapsedText(65000)).toBe("1:05");
    expect(elapsedText(999)).toBe("0:00");
  });

  it.each([
    ["all", null, "off"],
    ["shortcuts", "all", "off"],
    ["off", "all", "all"],
    ["off", "shortcuts", "shortcuts"],
    ["off", null, "shortcuts"],
  ] as const)("from %s with %s last on goes to %s", (current, last, next) => {
    expect(nextKeyLevel(current, last)).toBe(next);
  });
});

describe("countdown", () => {
  afterEach(() => vi.useRealTimers());

  function countdownWith() {
    const log: string[] = [];
    const countdown = new Countdown({
      show: async (seconds) => log.push(`show ${seconds}`),
      tick: (value) => log.push(`tick ${value}`),
      hide: async () => log.push("hide"),
      changed: () => {},
      failed: () => log.push("failed"),
    });
    return { log, countdown, action: () => log.push("action") };
  }

  it("ticks once a second and runs the action 120 ms after hiding", async () => {
    vi.useFakeTimers();
    const { log, countdown, action } = countdownWith();
    countdown.run(3, action);
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(["show 3"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(["show 3", "tick 2"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(["show 3", "tick 2", "tick 1"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(["show 3", "tick 2", "tick 1", "hide"]);
    expect(countdown.running).toBe(false);
    await vi.advanceTimersByTimeAsync(119);
    expect(log).not.toContain("action");
    await vi.advanceTimersByTimeAsync(1);
    expect(log.at(-1)).toBe("action");
  });

  it("runs at once with no seconds", () => {
    const { log, countdown, action } = countdownWith();
    countdown.run(0, action);
    expect(log).toEqual(["action"]);
  });

  it("cancels: hides the window and never runs the action", async () => {
    vi.useFakeTimers();
    const { log, countdown, action } = countdownWith();
    countdown.run(2, action);
    await vi.advanceTimersByTimeAsync(1500);
    countdown.cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(log).toEqual(["show 2", "tick 1", "hide"]);
  });
});
