// The sections of the settings screen, in the order of its navigation list and of its cards.

export const SETTINGS_SECTIONS = [
  { id: "general", label: "General", icon: "⚙" },
  { id: "self-timer", label: "Self-timer", icon: "⏱" },
  { id: "capture-stack", label: "Preview stack", icon: "▤" },
  { id: "shortcuts", label: "Keyboard shortcuts", icon: "⌨" },
  { id: "transcription", label: "Transcription", icon: "✎" },
  { id: "keystrokes", label: "Keystrokes", icon: "⌥" },
  { id: "sop", label: "SOP capture", icon: "☰" },
  { id: "agents", label: "AI agents", icon: "✦" },
  { id: "ai-voice", label: "AI voice", icon: "♪" },
  { id: "account", label: "Account", icon: "☺" },
  { id: "server", label: "Server", icon: "⇅" },
  { id: "about", label: "About", icon: "ⓘ" },
] as const;

export type SettingsSectionId = (typeof SETTINGS_SECTIONS)[number]["id"];

/** A section the screen can be opened at: a section id, or "storage" (a block of "account"). */
export type SettingsTarget = SettingsSectionId | "storage";

const ids = new Set<string>(SETTINGS_SECTIONS.map((section) => section.id));

/** The section to pass on to the settings screen: a known one, or none. */
export function settingsTarget(value: unknown): SettingsTarget | undefined {
  if (typeof value !== "string") return undefined;
  return ids.has(value) || value === "storage" ? (value as SettingsTarget) : undefined;
}

export const sectionOfTarget = (target: SettingsTarget | undefined): SettingsSectionId =>
  target === undefined ? "general" : target === "storage" ? "account" : target;

export const cardId = (name: string) => `settings-${name}`;
