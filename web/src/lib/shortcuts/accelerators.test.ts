import { describe, expect, it } from "vitest";
import { acceleratorFromKeyEvent, acceleratorLabel, type KeyPress } from "./accelerators";

const press = (code: string, held: Partial<Omit<KeyPress, "code">> = {}): KeyPress => ({
  code,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...held,
});

describe("accelerator from a key press", () => {
  it.each<[string, KeyPress, string | null]>([
    ["Ctrl+Shift+2", press("Digit2", { ctrlKey: true, shiftKey: true }), "Cmd+Shift+Digit2"],
    ["Ctrl+Alt+Shift+4", press("Digit4", { ctrlKey: true, altKey: true, shiftKey: true }), "Alt+Cmd+Shift+Digit4"],
    ["Alt+Shift+F9", press("F9", { altKey: true, shiftKey: true }), "Alt+Shift+F9"],
    ["Super+KeyA", press("KeyA", { metaKey: true }), "Super+KeyA"],
    ["F7 alone", press("F7"), "F7"],
    ["F24 alone", press("F24"), "F24"],
    ["a plain letter", press("KeyA"), null],
    ["a plain Space", press("Space"), null],
    ["Shift alone", press("ShiftLeft", { shiftKey: true }), null],
    ["Ctrl alone", press("ControlRight", { ctrlKey: true }), null],
    ["Super alone", press("MetaLeft", { metaKey: true }), null],
    ["a key that cannot be recorded", press("CapsLock", { ctrlKey: true }), null],
    ["Ctrl+Backspace", press("Backspace", { ctrlKey: true }), "Cmd+Backspace"],
    ["Ctrl+Numpad3", press("Numpad3", { ctrlKey: true }), "Cmd+Numpad3"],
  ])("%s", (_, given, accelerator) => {
    expect(acceleratorFromKeyEvent(given)).toBe(accelerator);
  });
});

describe("accelerator labels", () => {
  it.each([
    ["Cmd+Shift+Digit2", "Ctrl+Shift+2"],
    ["Alt+Cmd+Shift+Digit4", "Ctrl+Alt+Shift+4"],
    [" cmd + shift + Digit2", "Ctrl+Shift+2"],
    ["CmdOrCtrl+Option+KeyA", "Ctrl+Alt+A"],
    ["Ctrl+Control+KeyB", "Ctrl+B"],
    ["Super+Shift+Numpad3", "Shift+Super+Num 3"],
    ["Win+F5", "Super+F5"],
    ["Meta+Backquote", "Super+`"],
    ["Alt+Backslash", "Alt+\\"],
    ["Cmd+PageDown", "Ctrl+PgDn"],
    ["Cmd+Delete", "Ctrl+Del"],
    ["Cmd+Escape", "Ctrl+Esc"],
    ["Cmd+ArrowUp", "Ctrl+Up"],
    ["F5", "F5"],
  ])("%s shows as %s", (text, label) => {
    expect(acceleratorLabel(text)).toBe(label);
  });
});
