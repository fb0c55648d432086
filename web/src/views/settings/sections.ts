// The sections of the settings screen, in the order of its navigation list and of its cards.

import type { IconName } from "../common/icons";

export const SETTINGS_SECTIONS = [
  { id: "general", label: "General", icon: "settings" },
  { id: "self-timer", label: "Self-timer", icon: "timer" },
  { id: "capture-stack", label: "Preview stack", icon: "stack" },
  { id: "shortcuts", label: "Keyboard shortcuts", icon: "keyboard" },
  { id: "transcription", label: "Transcription", icon: "pencil" },
  { id: "keystrokes", label: "Keystrokes", icon: "type" },
  { id: "sop", label: "SOP capture", icon: "list" },
  { id: "agents", label: "AI agents", icon: "sparkle" },
  { id: "ai-voice", label: "AI voice", icon: "voice" },
  { id: "account", label: "Account", icon: "user" },
  { id: "library", label: "Cloud library", icon: "folder" },
  { id: "server", label: "Server", icon: "server" },
  { id: "about", label: "About", icon: "info" },
] as const satisfies readonly { id: string; label: string; icon: IconName }[];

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
