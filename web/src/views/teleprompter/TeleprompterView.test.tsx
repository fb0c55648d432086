import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { teleprompterStorageKey } from "../../lib/teleprompter/storedState";
import { splitScript } from "../../lib/teleprompter/script";
import { TeleprompterView } from "./TeleprompterView";

let native: ScriptedBridge;
const words = (count: number) => Array.from({ length: count }, (_, index) => `word${index}`).join(" ");

// jsdom lays nothing out: the scroll area gets a fixed size and each line sits 50 px below the last.
const layout = { viewport: 200, content: 1400 };
let scrollTops = new WeakMap<Element, number>();
const restore: (() => void)[] = [];

function stubLayout() {
  const define = (name: string, get: (this: HTMLElement) => number, set?: (this: HTMLElement, value: number) => void) => {
    const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, name) ?? Object.getOwnPropertyDescriptor(Element.prototype, name);
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get, set });
    restore.push(() => (original ? Object.defineProperty(HTMLElement.prototype, name, original) : delete (HTMLElement.prototype as never)[name]));
  };
  define("clientHeight", function () {
    return this.classList.contains("tp-scroll") ? layout.viewport : 0;
  });
  define("scrollHeight", function () {
    return this.classList.contains("tp-scroll") ? layout.content : 0;
  });
  define(
    "scrollTop",
    function () {
      return scrollTops.get(this) ?? 0;
    },
    function (value) {
      scrollTops.set(this, value);
    },
  );
  define("offsetTop", function () {
    return this.classList.contains("tp-line") ? [...this.parentElement!.children].indexOf(this) * 50 : 0;
  });
}

// Animation frames run only when the test says, with the time it gives.
let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
function runFrame(time: number) {
  const due = [...frames.values()];
  frames = new Map();
  act(() => due.forEach((frame) => frame(time)));
}

function store(state: object) {
  window.localStorage.setItem(teleprompterStorageKey, JSON.stringify(state));
}

async function open() {
  const view = render(<TeleprompterView />);
  await act(async () => {});
  return view;
}

function status(value: string) {
  act(() => native.deliver("teleprompter-status", { status: value }));
}

const scrollArea = () => document.querySelector(".tp-scroll")!;
const position = () => scrollArea().scrollTop;
const key = (name: string, options: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: name, ...options });

beforeEach(() => {
  vi.useFakeTimers();
  frames = new Map();
  vi.stubGlobal("requestAnimationFrame", (frame: FrameRequestCallback) => {
    frames.set(nextFrame, frame);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  scrollTops = new WeakMap();
  stubLayout();
  native = installScriptedBridge("teleprompter");
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  removeBridge();
  restore.splice(0).forEach((undo) => undo());
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("teleprompter", () => {
  it("tells the recorder bar it has loaded once it follows the status", async () => {
    await open();
    expect(native.listeners("teleprompter-status")).toBe(1);
    expect(native.listeners("teleprompter-save")).toBe(1);
    expect(native.emitted).toEqual([{ label: "recorder", event: "teleprompter-notice", payload: { kind: "loaded" } }]);
  });

  it("opens the editor for an empty script and keeps it while the user types", async () => {
    await open();
    const editor = screen.getByRole("textbox", { name: "Script" });
    fireEvent.change(editor, { target: { value: "# Intro" } });
    expect(screen.getByRole("textbox", { name: "Script" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.getByRole("button", { name: "Script" }).title).toBe("Edit the script and settings");
  });

  it("writes the script and settings 700 ms after the last change", async () => {
    await open();
    const editor = screen.getByRole("textbox", { name: "Script" });
    fireEvent.change(editor, { target: { value: "Hello" } });
    act(() => vi.advanceTimersByTime(500));
    fireEvent.change(editor, { target: { value: "Hello there" } });
    act(() => vi.advanceTimersByTime(699));
    expect(window.localStorage.getItem(teleprompterStorageKey)).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    const stored = JSON.parse(window.localStorage.getItem(teleprompterStorageKey)!);
    expect(stored.script).toBe("Hello there");
    expect(stored.settings.wordsPerMinute).toBe(140);
  });

  it("makes a pending write when the view goes away", async () => {
    const view = await open();
    fireEvent.change(screen.getByRole("textbox", { name: "Script" }), { target: { value: "Last words" } });
    view.unmount();
    expect(JSON.parse(window.localStorage.getItem(teleprompterStorageKey)!).script).toBe("Last words");
  });

  it("reads a stored speed of 300 as 260", async () => {
    store({ settings: { wordsPerMinute: 300 }, script: "" });
    await open();
    expect(screen.getByText(/words · about/).textContent).toBe("0 words · about 0s at 260 wpm");
  });

  it("shows 140 words at 140 wpm as 1m 00s while editing and 1:00 left in the prompter", async () => {
    store({ settings: {}, script: words(140) });
    await open();
    expect(screen.getByTitle("Reading time left at this speed").textContent).toBe("1:00 left");
    fireEvent.click(screen.getByRole("button", { name: "Script" }));
    expect(screen.getByText(/words · about/).textContent).toBe("140 words · about 1m 00s at 140 wpm");
  });

  it.each([
    [140, ["ArrowRight"], "145 wpm"],
    [140, ["ArrowLeft", "ArrowLeft"], "130 wpm"],
    [255, ["ArrowRight", "ArrowRight"], "260 wpm"],
    [65, ["ArrowLeft", "ArrowLeft"], "60 wpm"],
  ])("from %d wpm, %j gives %s", async (wordsPerMinute, keys, shown) => {
    store({ settings: { wordsPerMinute }, script: "Some words" });
    await open();
    for (const name of keys) key(name);
    expect(screen.getByLabelText("Scroll speed").textContent).toBe(shown);
  });

  it("leaves keys alone with Ctrl held or in a field", async () => {
    store({ settings: {}, script: "Some words" });
    await open();
    key("ArrowRight", { ctrlKey: true });
    expect(screen.getByLabelText("Scroll speed").textContent).toBe("140 wpm");
    fireEvent.click(screen.getByRole("button", { name: "Script" }));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Script" }), { key: "ArrowRight" });
    expect(screen.getByText(/words · about/).textContent).toContain("at 140 wpm");
  });

  it("toggles scrolling with Space, but not when Space presses a button", async () => {
    store({ settings: {}, script: "Some words" });
    await open();
    key(" ");
    expect(screen.getByRole("button", { name: "Pause scrolling" }).title).toBe("Pause scrolling (Space)");
    fireEvent.keyDown(screen.getByRole("button", { name: "Back to the start" }), { key: " " });
    expect(screen.getByRole("button", { name: "Pause scrolling" })).toBeTruthy();
  });

  it("has no Space toggle, speed group or play button in manual mode", async () => {
    store({ settings: { scrollMode: "manual" }, script: "Some words" });
    await open();
    key(" ");
    expect(screen.queryByRole("button", { name: /scrolling/ })).toBeNull();
    expect(screen.queryByLabelText("Scroll speed")).toBeNull();
  });

  it("scrolls with the recording, at most 100 ms per frame, and holds still while paused", async () => {
    // 1200 px to scroll for 12 words at 120 wpm: 200 px a second.
    store({ settings: { wordsPerMinute: 120 }, script: words(12) });
    await open();
    status("recording");
    expect(screen.getByText("Recording")).toBeTruthy();
    runFrame(1000);
    runFrame(1050);
    expect(position()).toBeCloseTo(10);
    runFrame(6050);
    expect(position()).toBeCloseTo(30);

    status("paused");
    expect(screen.getByText("Paused")).toBeTruthy();
    expect(frames.size).toBe(0);
    status("recording");
    runFrame(9000);
    runFrame(9100);
    expect(position()).toBeCloseTo(50);
  });

  it("stops playing at the end of the script", async () => {
    store({ settings: { wordsPerMinute: 260 }, script: words(1) });
    await open();
    key(" ");
    runFrame(0);
    for (let time = 100; frames.size > 0 && time < 10_000; time += 100) runFrame(time);
    expect(position()).toBe(1200);
    expect(screen.getByRole("button", { name: "Start scrolling" })).toBeTruthy();
  });

  it("steps one line of fontSize × lineHeight and goes back to the start", async () => {
    store({ settings: { fontSize: 40, lineHeight: 1.5, scrollMode: "manual" }, script: words(3) });
    await open();
    key("ArrowDown");
    key("ArrowDown");
    expect(position()).toBe(120);
    key("ArrowUp");
    expect(position()).toBe(60);
    key("Home");
    expect(position()).toBe(0);
    key("ArrowUp");
    expect(position()).toBe(0);
  });

  it("saves the script, the ticked items and the cue times, then resets the take", async () => {
    const script = "First line\nSecond line\nThird line";
    const lines = splitScript(script);
    store({ settings: { scrollMode: "manual", splitMode: "lines" }, script });
    await open();
    act(() => vi.advanceTimersByTime(1000));
    status("recording");
    act(() => vi.advanceTimersByTime(2500));
    key("ArrowDown"); // 36 × 1.45 = 52.2 px: the second line (at 50 px) reaches the marker.
    fireEvent.click(screen.getByRole("button", { name: "Checklist" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Third line" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "First line" }));
    status("stopped");

    native.answer("save_project_script", () => {
      throw "The project is gone.";
    });
    await act(async () => native.deliver("teleprompter-save", { projectId: "p1" }));
    const saved = native.calls.find((call) => call.name === "save_project_script");
    expect(saved?.payload).toEqual({
      id: "p1",
      script: {
        text: script,
        splitMode: "lines",
        checkedKeys: [lines[2].key, lines[0].key],
        cueTimes: [
          { key: lines[0].key, ms: 0 },
          { key: lines[1].key, ms: 2500 },
        ],
      },
    });
    expect(native.emitted.at(-1)).toEqual({ label: "recorder", event: "teleprompter-saved", payload: { projectId: "p1" } });
    expect(position()).toBe(0);
    expect((screen.getByRole("checkbox", { name: "Third line" }) as HTMLInputElement).checked).toBe(false);
  });

  it("answers a save with an empty script without saving", async () => {
    store({ settings: {}, script: "  \n " });
    await open();
    await act(async () => native.deliver("teleprompter-save", { projectId: "p2" }));
    expect(native.calls.some((call) => call.name === "save_project_script")).toBe(false);
    expect(native.emitted.at(-1)).toEqual({ label: "recorder", event: "teleprompter-saved", payload: { projectId: "p2" } });
  });

  it("asks for a script to be written after the recording when there is none", async () => {
    await open();
    status("recording");
    expect(screen.getByText("No script for this recording. Stop recording to write one.")).toBeTruthy();
    status("stopped");
    expect(screen.getByRole("textbox", { name: "Script" })).toBeTruthy();
  });

  it("locks the editor while a recording is paused", async () => {
    store({ settings: {}, script: "Words" });
    await open();
    status("paused");
    const edit = screen.getByRole("button", { name: "Script" }) as HTMLButtonElement;
    expect([edit.disabled, edit.title]).toEqual([true, "Stop recording to edit the script"]);
  });

  it("hides itself and tells the bar when closed", async () => {
    native.answer("hide_teleprompter", { reject: "gone" });
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Close teleprompter" }));
    await act(async () => {});
    expect(native.calls.some((call) => call.name === "hide_teleprompter")).toBe(true);
    expect(native.emitted.at(-1)).toEqual({ label: "recorder", event: "teleprompter-notice", payload: { kind: "closed" } });
  });
});
