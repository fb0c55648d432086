// The platform record, asked once per page load. Linux windows name keys as on Windows (Ctrl, Super).
import type { PlatformFeatures } from "./replies";
import { invokeCommand } from "./invoke";

export type PlatformOs = "macos" | "windows" | "linux";

export interface PlatformInfo {
  os: PlatformOs;
  features: PlatformFeatures;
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
  const { os, features } = answer as { os?: unknown; features?: unknown };
  if (!knownOs.includes(os as PlatformOs)) return defaultPlatformInfo;
  if (typeof features !== "object" || features === null) return defaultPlatformInfo;
  return { os: os as PlatformOs, features: { ...defaultPlatformInfo.features, ...(features as Partial<PlatformFeatures>) } };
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
