// The keystroke toggle cycles between off and the level that was last on.

export type KeyLevel = "off" | "shortcuts" | "all";

export const lastKeyCaptureKey = "tovrenic-last-key-capture";

export const isKeyLevel = (value: unknown): value is KeyLevel => value === "off" || value === "shortcuts" || value === "all";

export function nextKeyLevel(current: KeyLevel, lastOn: string | null): KeyLevel {
  if (current !== "off") return "off";
  return lastOn === "all" ? "all" : "shortcuts";
}

export const keyLevelText: Record<KeyLevel, string> = {
  all: "Keystrokes: all keys (shown in Studio Mode)",
  shortcuts: "Keystrokes: shortcuts (shown in Studio Mode)",
  off: "Keystrokes off",
};
