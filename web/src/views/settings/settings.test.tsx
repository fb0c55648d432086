import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { clearToasts } from "../../shell/toast";
import { DEFAULT_SHORTCUT_SETTINGS, type ShortcutSettings } from "../../lib/shortcuts/settings";
import { loadPlatformInfo } from "../../shell/platform";
import { MainView } from "../main/MainView";
import { SettingsView } from "./SettingsView";
import { settingsTarget } from "./sections";

let native: ScriptedBridge;
// What the native side holds; save_shortcuts replaces it unless a refusal is scripted.
let held: { settings: ShortcutSettings; errors: Record<string, string> };

beforeEach(async () => {
  native = installScriptedBridge();
  native.answer("platform_info", { value: { os: "linux", features: {} } });
  await loadPlatformInfo();
  native.calls.length = 0;
  held = { settings: { ...DEFAULT_SHORTCUT_SETTINGS }, errors: {} };
  native.answer("get_shortcuts", () => held);
  native.answer("save_shortcuts", (payload) => {
    held = { settings: (payload as { settings: ShortcutSettings }).settings, errors: {} };
    return held;
  });
  native.answer("library_dir", { value: "/home/user/Videos/Tovrenic" });
  native.answer("get_settings", { value: { webUrl: "https://tovrenic.example", convexUrl: "", organizations: false } });
  native.answer("local_mcp_status", {
    value: { enabled: false, port: 47823, running: false, url: "http://127.0.0.1:47823/mcp", error: null, tokens: [] },
  });
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  localStorage.clear();
});

function open(section?: string, onLeave = vi.fn()) {
  render(
    <>
      <SettingsView section={settingsTarget(section)} onLeave={onLeave} />
      <Toaster />
    </>,
  );
  return onLeave;
}

const row = (action: string) => document.querySelector<HTMLElement>(`[data-shortcut="${action}"]`)!;
const field = (action: string) => row(action).querySelector<HTMLButtonElement>(".shortcut-field")!;
const saves = () => native.calls.filter((call) => call.name === "save_shortcuts").map((call) => call.payload);
const suspensions = () =>
  native.calls.filter((call) => call.name === "suspend_shortcuts").map((call) => (call.payload as { suspended: boolean }).suspended);

async function shortcutsShown() {
  await waitFor(() => expect(row("toggle-recorder")).toBeTruthy());
}

function key(code: string, held: { ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean; metaKey?: boolean } = {}) {
  const key = code === "Escape" ? "Escape" : code === "Backspace" ? "Backspace" : code.replace(/^(Key|Digit)/, "");
  fireEvent.keyDown(document.activeElement ?? window, { code, key, ...held });
}

describe("keyboard shortcuts", () => {
  it.each([
    ["an X11 desktop", { os: "linux", features: {} }, false],
    ["a Wayland desktop", { os: "linux", features: {}, session: "wayland" }, true],
  ])("on %s says how far the shortcuts reach only where they fall short", async (_, answer, said) => {
    native.answer("platform_info", { value: answer });
    await loadPlatformInfo();
    open("shortcuts");
    await shortcutsShown();
    const note = screen.queryByText(
      "On this Wayland desktop the shortcuts act only while a window of an X11 program, such as Tovrenic's own, has the keyboard.",
    );
    expect(note !== null).toBe(said);
  });

  it("on a Wayland desktop whose portal holds the shortcuts says so instead", async () => {
    native.answer("platform_info", { value: { os: "linux", features: {}, session: "wayland", shortcuts: "portal" } });
    await loadPlatformInfo();
    open("shortcuts");
    await shortcutsShown();
    expect(screen.getByRole("note").textContent).toBe(
      "On this Wayland desktop the shortcuts are held by the desktop's own shortcut service, whichever window has the keyboard; the desktop may ask to confirm them, and its settings can change their keys.",
    );
  });

  it("shows the accelerators in this system's key names", async () => {
    open("shortcuts");
    await shortcutsShown();
    expect(field("toggle-recorder").textContent).toBe("Ctrl+Shift+2");
    expect(field("capture-area").textContent).toBe("Ctrl+Alt+Shift+4");
    expect(field("self-timer").textContent).toBe("None");
    expect(document.body.textContent).toContain("Click a shortcut and press the new keys. Backspace clears it, Esc keeps it.");
    expect(document.body.textContent).toContain(
      "Off: a capture shortcut opens the toolbar with the last area and settings; Enter or its button captures, Esc cancels.",
    );
    expect(document.body.textContent).not.toMatch(/[⌘⌫↩]/);
  });

  it("records Ctrl+Shift+2 as Cmd+Shift+Digit2, with the shortcuts suspended only while recording", async () => {
    held.settings = { ...held.settings, toggleRecorder: "Alt+Shift+F9" };
    open("shortcuts");
    await shortcutsShown();
    expect(field("toggle-recorder").textContent).toBe("Alt+Shift+F9");
    fireEvent.click(field("toggle-recorder"));
    expect(field("toggle-recorder").textContent).toBe("Press keys…");
    await waitFor(() => expect(suspensions()).toEqual([true]));
    key("KeyA");
    key("ShiftLeft", { shiftKey: true });
    expect(field("toggle-recorder").textContent).toBe("Press keys…");
    expect(saves()).toEqual([]);
    key("Digit2", { ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(field("toggle-recorder").textContent).toBe("Ctrl+Shift+2"));
    expect(saves()).toEqual([{ settings: { ...DEFAULT_SHORTCUT_SETTINGS } }]);
    expect(suspensions()).toEqual([true, false]);
  });

  it("keeps the value and the view on Escape", async () => {
    const onLeave = open("shortcuts");
    await shortcutsShown();
    fireEvent.click(field("capture-area"));
    key("Escape");
    expect(field("capture-area").textContent).toBe("Ctrl+Alt+Shift+4");
    expect(onLeave).not.toHaveBeenCalled();
    expect(saves()).toEqual([]);
    await waitFor(() => expect(suspensions()).toEqual([true, false]));
    key("Escape");
    expect(onLeave).toHaveBeenCalledTimes(1);
  });

  it("clears with Backspace, shows None and offers the defaults", async () => {
    open("shortcuts");
    await shortcutsShown();
    expect(screen.queryByRole("button", { name: /Defaults/ })).toBeNull();
    fireEvent.click(field("toggle-recorder"));
    key("Backspace");
    await waitFor(() => expect(field("toggle-recorder").textContent).toBe("None"));
    expect(saves()).toEqual([{ settings: { ...DEFAULT_SHORTCUT_SETTINGS, toggleRecorder: null } }]);
    expect(row("toggle-recorder").querySelector('[title="Clear"]')).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Defaults/ }));
    await waitFor(() => expect(field("toggle-recorder").textContent).toBe("Ctrl+Shift+2"));
    expect(screen.queryByRole("button", { name: /Defaults/ })).toBeNull();
  });

  it("records Ctrl+Backspace instead of clearing, and clears with the clear button", async () => {
    open("shortcuts");
    await shortcutsShown();
    fireEvent.click(field("record"));
    key("Backspace", { ctrlKey: true });
    await waitFor(() => expect(field("record").textContent).toBe("Ctrl+Backspace"));
    fireEvent.click(row("capture-text").querySelector('[title="Clear"]')!);
    await waitFor(() => expect(field("capture-text").textContent).toBe("None"));
    expect(saves().map((payload) => (payload as { settings: ShortcutSettings }).settings)).toMatchObject([
      { record: "Cmd+Backspace", captureText: "Alt+Cmd+Shift+Digit7" },
      { record: "Cmd+Backspace", captureText: null },
    ]);
  });

  it("shows a refused save as a toast and keeps the old value", async () => {
    native.answer("save_shortcuts", { reject: "Capture area and Self-timer use the same shortcut" });
    open("shortcuts");
    await shortcutsShown();
    fireEvent.click(field("self-timer"));
    key("Digit4", { ctrlKey: true, altKey: true, shiftKey: true });
    expect((await screen.findByRole("alert")).textContent).toContain("Capture area and Self-timer use the same shortcut");
    expect(field("self-timer").textContent).toBe("None");
    expect(suspensions()).toEqual([true, false]);
  });

  it("shows the desktop's refusal under the row's label and as the field's tooltip", async () => {
    held.errors = { "capture-screen": "The desktop did not accept this shortcut" };
    open("shortcuts");
    await shortcutsShown();
    const hint = row("capture-screen").querySelector(".shortcut-row-hint")!;
    expect(hint.textContent).toBe("The desktop did not accept this shortcut");
    expect(hint.classList.contains("refused")).toBe(true);
    expect(field("capture-screen").title).toBe("The desktop did not accept this shortcut");
    expect(field("capture-screen").classList.contains("refused")).toBe(true);
    expect(row("capture-window").querySelector(".shortcut-row-hint")!.textContent).toBe("Screenshot of a window");
  });

  it("hides Defaults at the default accelerators whatever the two switches say, and Defaults keeps them", async () => {
    held.settings = { ...held.settings, enabled: false, captureImmediately: true };
    open("shortcuts");
    await shortcutsShown();
    expect(screen.queryByRole("button", { name: /Defaults/ })).toBeNull();
    expect(document.querySelector(".shortcut-rows.off")).not.toBeNull();

    fireEvent.click(screen.getByLabelText("Use from any app"));
    await waitFor(() => expect(document.querySelector(".shortcut-rows.off")).toBeNull());
    fireEvent.click(field("capture-sop"));
    key("F8");
    await waitFor(() => expect(screen.getByRole("button", { name: /Defaults/ })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: /Defaults/ }));
    await waitFor(() => expect(saves()).toHaveLength(3));
    expect(saves()[2]).toEqual({ settings: { ...DEFAULT_SHORTCUT_SETTINGS, enabled: true, captureImmediately: true } });
  });

  it("stops recording and gives the shortcuts back when the field loses the focus or the view goes", async () => {
    open("shortcuts");
    await shortcutsShown();
    fireEvent.click(field("capture-window"));
    fireEvent.blur(field("capture-window"));
    expect(field("capture-window").textContent).toBe("Ctrl+Alt+Shift+9");
    await waitFor(() => expect(suspensions()).toEqual([true, false]));

    fireEvent.click(field("capture-window"));
    cleanup();
    await waitFor(() => expect(suspensions()).toEqual([true, false, true, false]));
  });

  it("shows nothing when the shortcuts cannot be read", async () => {
    native.answer("get_shortcuts", { reject: "Command get_shortcuts not allowed by ACL" });
    open("shortcuts");
    await waitFor(() => expect(native.calls.map((call) => call.name)).toContain("get_shortcuts"));
    expect(document.querySelector("#settings-shortcuts [data-shortcut]")).toBeNull();
    expect(document.querySelector("#settings-shortcuts h2")).toBeNull();
  });
});

describe("self-timer", () => {
  const choice = (kind: string) => document.getElementById(`timer-${kind}`) as HTMLSelectElement;

  it("opens a stored 7 as a custom value and turns Off into 15 when Custom… is chosen", () => {
    localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 7, screenshot: 0 }));
    open("self-timer");
    expect(choice("record").value).toBe("custom");
    expect((screen.getByLabelText("Before recording, seconds") as HTMLInputElement).value).toBe("7");
    expect(choice("screenshot").value).toBe("0");
    fireEvent.change(choice("screenshot"), { target: { value: "custom" } });
    expect((screen.getByLabelText("Before a screenshot, seconds") as HTMLInputElement).value).toBe("15");
    expect(JSON.parse(localStorage.getItem("tovrenic-self-timer")!)).toEqual({ record: 7, screenshot: 15 });
  });

  it("keeps 5 when switched to custom, clamps typed seconds and ignores a non-number", () => {
    localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 5, screenshot: 3 }));
    open("self-timer");
    fireEvent.change(choice("record"), { target: { value: "custom" } });
    const seconds = screen.getByLabelText("Before recording, seconds") as HTMLInputElement;
    expect(seconds.value).toBe("5");
    fireEvent.change(seconds, { target: { value: "75" } });
    expect(JSON.parse(localStorage.getItem("tovrenic-self-timer")!)).toEqual({ record: 60, screenshot: 3 });
    fireEvent.change(seconds, { target: { value: "" } });
    expect(JSON.parse(localStorage.getItem("tovrenic-self-timer")!)).toEqual({ record: 60, screenshot: 3 });
    fireEvent.change(choice("record"), { target: { value: "10" } });
    expect(screen.queryByLabelText("Before recording, seconds")).toBeNull();
    expect(JSON.parse(localStorage.getItem("tovrenic-self-timer")!)).toEqual({ record: 10, screenshot: 3 });
  });

  it.each<[string, string | null, string, string]>([
    ["nothing stored", null, "3", "0"],
    ["a broken text", "{record:", "3", "0"],
    ["out-of-range and odd members", JSON.stringify({ record: -4, screenshot: "5" }), "0", "0"],
    ["a fraction", JSON.stringify({ record: 6.6, screenshot: 2.6 }), "custom", "3"],
  ])("reads %s", (_, stored, record, screenshot) => {
    if (stored !== null) localStorage.setItem("tovrenic-self-timer", stored);
    open("self-timer");
    expect(choice("record").value).toBe(record);
    expect(choice("screenshot").value).toBe(screenshot);
  });
});

describe("general", () => {
  it("shows the library folder and reveals it in the file manager", async () => {
    open();
    await waitFor(() => expect(document.querySelector("[data-library-dir]")!.textContent).toBe("/home/user/Videos/Tovrenic"));
    fireEvent.click(screen.getByTitle("Show in file manager"));
    await waitFor(() =>
      expect(native.calls).toContainEqual({
        name: "framework:opener.reveal_item",
        payload: { path: "/home/user/Videos/Tovrenic" },
      }),
    );
  });

  it("tells why the library folder could not be shown", async () => {
    native.answer("framework:opener.reveal_item", {
      reject: "Could not show “Tovrenic” in the file manager: no application opens folders.",
    });
    open();
    await waitFor(() => expect((screen.getByTitle("Show in file manager") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByTitle("Show in file manager"));
    expect(await screen.findByText("Could not show “Tovrenic” in the file manager: no application opens folders.")).toBeTruthy();
  });

  it("reads the older 'video' as Video tools and stores the choices", () => {
    localStorage.setItem("tovrenic-default-mode", "video");
    localStorage.setItem("tovrenic-default-record-mode", "webcam");
    open();
    const mode = document.getElementById("default-mode") as HTMLSelectElement;
    const recordMode = document.getElementById("default-record-mode") as HTMLSelectElement;
    expect(mode.value).toBe("record");
    expect(recordMode.value).toBe("last");
    fireEvent.change(mode, { target: { value: "screenshot" } });
    fireEvent.change(recordMode, { target: { value: "gif" } });
    expect(localStorage.getItem("tovrenic-default-mode")).toBe("screenshot");
    expect(localStorage.getItem("tovrenic-default-record-mode")).toBe("gif");
  });
});

describe("preview stack", () => {
  const corner = () => document.getElementById("stack-corner") as HTMLSelectElement;
  const dismiss = () => document.getElementById("stack-auto-dismiss") as HTMLSelectElement;
  const optionTexts = () => [...dismiss().options].map((option) => option.textContent);
  const stackSaves = () => native.calls.filter((call) => call.name === "save_capture_stack_settings").map((call) => call.payload);

  it("keeps both choices disabled until the stored settings arrive, then sends the whole settings on each change", async () => {
    let answer: (value: unknown) => void = () => {};
    native.answer("capture_stack_settings", () => new Promise((resolve) => (answer = resolve)));
    open("capture-stack");
    expect(corner().disabled).toBe(true);
    expect(dismiss().disabled).toBe(true);
    await act(async () => answer({ corner: "bottom-left", autoDismissSeconds: 30 }));
    expect(corner().disabled).toBe(false);
    expect(corner().value).toBe("bottom-left");
    expect(dismiss().value).toBe("30");
    fireEvent.change(dismiss(), { target: { value: "10" } });
    fireEvent.change(corner(), { target: { value: "bottom-right" } });
    expect(stackSaves()).toEqual([
      { settings: { corner: "bottom-left", autoDismissSeconds: 10 } },
      { settings: { corner: "bottom-right", autoDismissSeconds: 10 } },
    ]);
    expect(document.body.textContent).toContain(
      "Up to four screenshots and recordings stack in that corner of the display they came from. Hover a card for Copy and Save; its corners close, pin, edit and share it. Drag a card out to drop the file, or down to tuck the stack away.",
    );
  });

  it.each<[string, unknown, string[]]>([
    ["the fixed times", { corner: "bottom-right", autoDismissSeconds: 0 }, []],
    ["a stored 90 among them", { corner: "bottom-right", autoDismissSeconds: 90 }, ["After 1.5 minutes"]],
    ["a stored 45 among them", { corner: "bottom-right", autoDismissSeconds: 45 }, ["After 45 seconds"]],
  ])("offers %s", async (_, stored, extra) => {
    native.answer("capture_stack_settings", { value: stored });
    open("capture-stack");
    await waitFor(() => expect(dismiss().disabled).toBe(false));
    const fixed = ["Never (close them yourself)", "After 10 seconds", "After 30 seconds", "After 1 minute", "After 2 minutes"];
    expect([...optionTexts()].sort()).toEqual([...fixed, ...extra].sort());
    expect(dismiss().value).toBe(String((stored as { autoDismissSeconds: number }).autoDismissSeconds));
  });

  it("starts from the bottom-right corner and never when the settings cannot be read, and ignores a failed save", async () => {
    native.answer("capture_stack_settings", { reject: "The preview stack is unavailable" });
    native.answer("save_capture_stack_settings", { reject: "The preview stack is unavailable" });
    open("capture-stack");
    await waitFor(() => expect(dismiss().disabled).toBe(false));
    expect(corner().value).toBe("bottom-right");
    expect(dismiss().value).toBe("0");
    fireEvent.change(dismiss(), { target: { value: "120" } });
    await waitFor(() => expect(stackSaves()).toEqual([{ settings: { corner: "bottom-right", autoDismissSeconds: 120 } }]));
    expect(dismiss().value).toBe("120");
  });
});

describe("keystrokes", () => {
  const select = (id: string) => document.getElementById(id) as HTMLSelectElement;
  const saved = () => native.calls.filter((call) => call.name === "save_keystroke_settings").map((call) => call.payload);
  const stored = { capture: "shortcuts", style: { theme: "light", size: "large", position: "top" } };

  it("shows the stored settings and saves the whole record on each change", async () => {
    native.answer("keystroke_settings", { value: { settings: stored, permission: true } });
    native.answer("save_keystroke_settings", (payload) => ({ settings: (payload as { settings: unknown }).settings, permission: true }));
    open("keystrokes");
    await waitFor(() => expect(select("keystrokes-capture").disabled).toBe(false));
    expect(["keystrokes-capture", "keystrokes-theme", "keystrokes-size", "keystrokes-position"].map((id) => select(id).value)).toEqual([
      "shortcuts",
      "light",
      "large",
      "top",
    ]);
    fireEvent.change(select("keystrokes-capture"), { target: { value: "all" } });
    await waitFor(() => expect(select("keystrokes-capture").value).toBe("all"));
    fireEvent.change(select("keystrokes-position"), { target: { value: "bottomLeft" } });
    await waitFor(() => expect(saved()).toHaveLength(2));
    expect(saved()).toEqual([
      { settings: { ...stored, capture: "all" } },
      { settings: { capture: "all", style: { ...stored.style, position: "bottomLeft" } } },
    ]);
  });

  it("keeps its choices off and saves nothing while the settings cannot be read", async () => {
    native.answer("keystroke_settings", { reject: "Settings are unavailable" });
    native.answer("save_keystroke_settings", (payload) => ({ settings: (payload as { settings: unknown }).settings, permission: true }));
    open("keystrokes");
    expect((await screen.findByRole("alert")).textContent).toBe("Settings are unavailable Retry");
    expect(select("keystrokes-capture").disabled).toBe(true);
    fireEvent.change(select("keystrokes-capture"), { target: { value: "all" } });
    expect(saved()).toEqual([]);
    native.answer("keystroke_settings", { value: { settings: stored, permission: true } });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(select("keystrokes-capture").disabled).toBe(false));
    expect(select("keystrokes-capture").value).toBe("shortcuts");
  });

  it("shows why a save was refused and goes back to what is stored", async () => {
    native.answer("keystroke_settings", { value: { settings: stored, permission: true } });
    native.answer("save_keystroke_settings", { reject: "File error: Permission denied (os error 13)" });
    open("keystrokes");
    await waitFor(() => expect(select("keystrokes-capture").disabled).toBe(false));
    fireEvent.change(select("keystrokes-size"), { target: { value: "small" } });
    expect((await screen.findByRole("alert")).textContent).toBe("File error: Permission denied (os error 13)");
    expect(select("keystrokes-size").value).toBe("large");
  });
});

describe("SOP capture", () => {
  const card = () => document.getElementById("settings-sop")!;
  const switchNamed = (name: string) => within(card()).getByRole("switch", { name }) as HTMLInputElement;
  const saved = () => native.calls.filter((call) => call.name === "save_sop_settings").map((call) => call.payload);

  it("shows the stored settings, each disabled until they arrive, and saves the whole record on each change", async () => {
    let answer: (value: unknown) => void = () => {};
    native.answer("sop_settings", () => new Promise((resolve) => (answer = resolve)));
    native.answer("save_sop_settings", (payload) => (payload as { settings: unknown }).settings);
    open("sop");
    expect(switchNamed("Turn typing into steps").disabled).toBe(true);
    await act(async () => answer({ captureTyping: false, showTypedText: true, screenshot: "window", suggestBlur: true }));
    expect(switchNamed("Turn typing into steps").checked).toBe(false);
    expect(switchNamed("Keep the typed text in the steps").checked).toBe(true);
    expect((document.getElementById("sop-screenshot") as HTMLSelectElement).value).toBe("window");
    fireEvent.click(switchNamed("Suggest blurring private details"));
    await waitFor(() => expect(switchNamed("Suggest blurring private details").checked).toBe(false));
    fireEvent.change(document.getElementById("sop-screenshot")!, { target: { value: "screen" } });
    await waitFor(() => expect(saved()).toHaveLength(2));
    expect(saved()).toEqual([
      { settings: { captureTyping: false, showTypedText: true, screenshot: "window", suggestBlur: false } },
      { settings: { captureTyping: false, showTypedText: true, screenshot: "screen", suggestBlur: false } },
    ]);
  });

  it("saves nothing while the settings cannot be read, and reads them again on Retry", async () => {
    native.answer("sop_settings", { reject: "File error: Permission denied (os error 13)" });
    native.answer("save_sop_settings", (payload) => (payload as { settings: unknown }).settings);
    open("sop");
    const alert = await within(card()).findByRole("alert");
    expect(alert.textContent).toBe("File error: Permission denied (os error 13) Retry");
    expect(switchNamed("Turn typing into steps").disabled).toBe(true);
    fireEvent.click(switchNamed("Turn typing into steps"));
    fireEvent.change(document.getElementById("sop-screenshot")!, { target: { value: "window" } });
    expect(saved()).toEqual([]);

    native.answer("sop_settings", { value: { captureTyping: false, showTypedText: true, screenshot: "window", suggestBlur: true } });
    fireEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(switchNamed("Turn typing into steps").disabled).toBe(false));
    expect(within(card()).queryByRole("alert")).toBeNull();
    expect(switchNamed("Turn typing into steps").checked).toBe(false);
    fireEvent.click(switchNamed("Suggest blurring private details"));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()).toEqual([{ settings: { captureTyping: false, showTypedText: true, screenshot: "window", suggestBlur: false } }]);
  });

  it("shows a refused save and goes back to what is stored", async () => {
    native.answer("sop_settings", { value: { captureTyping: true, showTypedText: false, screenshot: "screen", suggestBlur: true } });
    native.answer("save_sop_settings", { reject: "Settings are unavailable" });
    open("sop");
    await waitFor(() => expect(switchNamed("Turn typing into steps").disabled).toBe(false));
    fireEvent.click(switchNamed("Turn typing into steps"));
    expect((await within(card()).findByRole("alert")).textContent).toBe("Settings are unavailable");
    expect(switchNamed("Turn typing into steps").checked).toBe(true);
  });
});

describe("settings frame", () => {
  const currentSection = () => document.querySelector('.settings-nav [aria-current="true"]')?.textContent;

  it("has one card per section, and asks for the library folder and the cloud settings", async () => {
    open();
    const cards = [...document.querySelectorAll("[data-settings-section]")];
    expect(cards.map((card) => card.id)).toEqual([
      "settings-general",
      "settings-self-timer",
      "settings-capture-stack",
      "settings-shortcuts",
      "settings-transcription",
      "settings-keystrokes",
      "settings-sop",
      "settings-agents",
      "settings-ai-voice",
      "settings-account",
      "settings-library",
      "settings-server",
      "settings-about",
    ]);
    // The cards of the settings kept on this computer hold more than their heading.
    for (const id of ["settings-keystrokes", "settings-sop", "settings-ai-voice"])
      expect(document.getElementById(id)!.querySelectorAll("select, input, button").length, id).toBeGreaterThan(0);
    expect(currentSection()).toContain("General");
    await waitFor(() => expect(native.calls.map((call) => call.name)).toEqual(expect.arrayContaining(["library_dir", "get_settings"])));
    expect(document.body.textContent).toContain(
      "Recordings and edits stay on this computer. Tovrenic is used only when you share a published video.",
    );
  });

  it.each<[string | undefined, string]>([
    ["shortcuts", "Keyboard shortcuts"],
    ["storage", "Account"],
    ["about", "About"],
    ["nowhere", "General"],
    [undefined, "General"],
  ])("opened at %s highlights %s", (section, label) => {
    open(section);
    expect(currentSection()).toContain(label);
  });

  it("highlights a section chosen in the list, and leaves with the Library button", () => {
    const onLeave = open();
    fireEvent.click(screen.getByRole("button", { name: /About/ }));
    expect(currentSection()).toContain("About");
    fireEvent.click(screen.getByRole("button", { name: /Library/ }));
    expect(onLeave).toHaveBeenCalledTimes(1);
  });

  it("leaves with Escape unless another handler took the key", () => {
    const onLeave = open();
    const taken = (event: KeyboardEvent) => event.preventDefault();
    document.body.addEventListener("keydown", taken);
    fireEvent.keyDown(document.body, { key: "Escape", code: "Escape" });
    document.body.removeEventListener("keydown", taken);
    expect(onLeave).not.toHaveBeenCalled();
    act(() => {
      fireEvent.keyDown(document.body, { key: "Escape", code: "Escape" });
    });
    expect(onLeave).toHaveBeenCalledTimes(1);
  });
});

describe("in the main window", () => {
  it("opens at the section of open-settings, goes back to the library, and keeps a put-off banner put off", async () => {
    native.answer("list_projects", { value: [] });
    native.answer("update_status", {
      value: { enabled: true, offReason: null, currentVersion: "0.1.1", phase: "ready", version: "0.2.0", notes: null, date: null, progress: null, error: null, lastCheckedAt: null },
    });
    render(<MainView />);
    await waitFor(() => expect(document.querySelector("[data-update-banner]")).not.toBeNull());
    fireEvent.click(screen.getByTitle("Later"));
    await waitFor(() => expect(native.listeners("open-settings")).toBe(1));
    act(() => native.deliver("open-settings", { section: "about" }));
    await waitFor(() => expect(document.querySelector("[data-view='settings'] [aria-current='true']")?.textContent).toContain("About"));
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Library/ }));
    expect(document.querySelector("[data-view='settings']")).toBeNull();
    // A banner made anew would ask for the status again and show the version once more.
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(document.querySelector("[data-view='settings'] [aria-current='true']")!.textContent).toContain("General");
  });
});
