// Accelerator texts: "+"-separated modifier words and one key named by its UI Events `code`
// ("Alt+Cmd+Shift+Digit4"). The page records "Cmd" for the Ctrl key and "Super" for the Super
// (Windows) key; the native side reads the same words.

export interface KeyPress {
  code: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

const namedKeys = [
  "Backquote",
  "Backslash",
  "BracketLeft",
  "BracketRight",
  "Comma",
  "Equal",
  "Minus",
  "Period",
  "Quote",
  "Semicolon",
  "Slash",
  "Backspace",
  "Enter",
  "Space",
  "Tab",
  "Delete",
  "End",
  "Home",
  "PageDown",
  "PageUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "Escape",
];

const range = (prefix: string, from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, index) => `${prefix}${from + index}`);

const letters = Array.from({ length: 26 }, (_, index) => `Key${String.fromCharCode(65 + index)}`);

export const RECORDABLE_KEYS: ReadonlySet<string> = new Set([
  ...letters,
  ...range("Digit", 0, 9),
  ...range("F", 1, 24),
  ...range("Numpad", 0, 9),
  ...namedKeys,
]);

const KEY_LABELS: Readonly<Record<string, string>> = {
  Backquote: "`",
  Backslash: "\\",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Equal: "=",
  Minus: "-",
  Period: ".",
  Quote: "'",
  Semicolon: ";",
  Slash: "/",
  Backspace: "Backspace",
  Enter: "Enter",
  Space: "Space",
  Tab: "Tab",
  Delete: "Del",
  End: "End",
  Home: "Home",
  PageDown: "PgDn",
  PageUp: "PgUp",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  ArrowUp: "Up",
  Escape: "Esc",
};

const modifierKey = /^(Meta|OS|Alt|Control|Shift)(Left|Right)?$/;
const functionKey = /^F\d+$/;

/** The accelerator for the keys of a press, or null when they make none (a modifier alone, a plain letter). */
export function acceleratorFromKeyEvent(press: KeyPress): string | null {
  const { code } = press;
  if (modifierKey.test(code) || !RECORDABLE_KEYS.has(code)) return null;
  const modifiers: string[] = [];
  if (press.altKey) modifiers.push("Alt");
  if (press.ctrlKey) modifiers.push("Cmd");
  if (press.metaKey) modifiers.push("Super");
  if (press.shiftKey) modifiers.push("Shift");
  if (modifiers.length === 0 && !functionKey.test(code)) return null;
  return [...modifiers, code].join("+");
}

const modifierLabels: readonly (readonly [string, readonly string[]])[] = [
  ["Ctrl", ["ctrl", "control", "cmd", "command", "cmdorctrl", "commandorcontrol"]],
  ["Alt", ["alt", "option"]],
  ["Shift", ["shift"]],
  ["Super", ["super", "meta", "win"]],
];

function keyLabel(key: string): string {
  const named = KEY_LABELS[key];
  if (named !== undefined) return named;
  if (key.startsWith("Numpad")) return `Num ${key.slice("Numpad".length)}`;
  return key.replace(/^(Key|Digit)/, "");
}

/** How an accelerator is shown: "Cmd+Shift+Digit2" shows as "Ctrl+Shift+2". */
export function acceleratorLabel(text: string): string {
  const parts = text.split("+").map((part) => part.trim());
  const key = parts.pop() ?? "";
  const held = new Set(parts.map((part) => part.toLowerCase()));
  const labels = modifierLabels.filter(([, words]) => words.some((word) => held.has(word))).map(([label]) => label);
  return [...labels, keyLabel(key)].join("+");
}
