// The platform record, asked once per page load. Linux windows name keys as on Windows (Ctrl, Super).
import type { PlatformFeatures } from "./replies";
import { invokeCommand } from "./invoke";

export type PlatformOs = "macos" | "windows" | "linux";

export interface PlatformInfo {
  os: PlatformOs;
  features: PlatformFeatures;
  /** "wayland" on a Wayland desktop, where the program sees only what reaches X11 windows. */
  session?: "wayland";
  /** On a Wayland desktop: global shortcuts held through the desktop portal, or through Xwayland. */
  shortcuts?: "portal" | "xwayland";
  /** On a Wayland desktop: windows of Wayland programs chosen in the portal's dialog, or only X11 windows. */
  windows?: "portal" | "xwayland";
}

export type Feature = keyof PlatformFeatures;

const knownOs: readonly PlatformOs[] = ["macos", "windows", "linux"];

export const defaultPlatformInfo: PlatformInfo = Object.freeze({
  os: "macos",
  features: Object.freeze({
    recording: true,
    screenshots: true,
    scrollCapture: true,
    textRecognition: true,
    localTranscription: true,
    keystrokes: true,
    sopCapture: true,
  }),
});

let current: PlatformInfo = defaultPlatformInfo;

export function platformInfo(): PlatformInfo {
  return current;
}

export function platformFromAnswer(answer: unknown): PlatformInfo {
  if (typeof answer !== "object" || answer === null) return defaultPlatformInfo;
  const { os, features, session, shortcuts, windows } = answer as {
    os?: unknown;
    features?: unknown;
    session?: unknown;
    shortcuts?: unknown;
    windows?: unknown;
  };
  if (!knownOs.includes(os as PlatformOs)) return defaultPlatformInfo;
  if (typeof features !== "object" || features === null) return defaultPlatformInfo;
  const info: PlatformInfo = {
    os: os as PlatformOs,
    features: { ...defaultPlatformInfo.features, ...(features as Partial<PlatformFeatures>) },
  };
  if (session === "wayland") info.session = "wayland";
  if (shortcuts === "portal" || shortcuts === "xwayland") info.shortcuts = shortcuts;
  if (windows === "portal" || windows === "xwayland") info.windows = windows;
  return info;
}

export async function loadPlatformInfo(): Promise<PlatformInfo> {
  try {
    current = platformFromAnswer(await invokeCommand("platform_info"));
  } catch {
    current = defaultPlatformInfo;
  }
  return current;
}

export function featureAvailable(feature: Feature, info: PlatformInfo = current): boolean {
  return info.features[feature] !== false;
}

const osNames: Record<PlatformOs, string> = { macos: "macOS", windows: "Windows", linux: "Linux" };

export function notAvailableText(info: PlatformInfo = current): string {
  return `Not available on ${osNames[info.os]} yet`;
}

/** Whether keys and menus follow the Ctrl/Super naming rather than the Command/Option naming. */
export function usesCtrlKeys(info: PlatformInfo = current): boolean {
  return info.os !== "macos";
}

/** Whether the global shortcuts go through the desktop portal (a Wayland desktop that offers them). */
export function portalShortcuts(info: PlatformInfo = current): boolean {
  return info.session === "wayland" && info.shortcuts === "portal";
}

/** Whether a window of any program can be chosen in the desktop's own dialog (a Wayland desktop whose portal shares windows). */
export function desktopChoosesWindows(info: PlatformInfo = current): boolean {
  return info.session === "wayland" && info.windows === "portal";
}

/** Whether the program runs on a Wayland desktop. */
export function waylandSession(info: PlatformInfo = current): boolean {
  return info.session === "wayland";
}

/** What a Wayland desktop keeps from the program, said where the user meets it. */
export const waylandLimits = {
  shortcuts:
    "On this Wayland desktop the shortcuts act only while a window of an X11 program, such as Tovrenic's own, has the keyboard.",
  portalShortcuts:
    "On this Wayland desktop the shortcuts are held by the desktop's own shortcut service, whichever window has the keyboard; the desktop may ask to confirm them, and its settings can change their keys.",
  keystrokes:
    "Wayland does not let a program observe typing in other programs, so keystrokes are not captured on this desktop.",
  clicks: "On this Wayland desktop only clicks in X11 programs become steps: Wayland keeps the clicks in other programs from Tovrenic.",
  // The same on one line of the guide capture's pill, which holds the sentence above as its tooltip.
  clicksShort: "Wayland: only clicks in X11 programs are steps.",
} as const;
