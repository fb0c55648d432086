// What the bar records: its source resolved at start, and the texts it shows for sources.
import type { CaptureSource } from "../../shell/records";
import type { BarPrefs, RememberedWindow } from "./barPrefs";
import type { AreaSelection, DisplayInfo, WindowEntry } from "./records";
import { desktopChoosesWindows } from "../../shell/platform";

export interface ResolvedSource {
  /** Absent when no display is known: the native side then chooses. */
  source?: CaptureSource;
  title: string;
}

export class SourceError extends Error {}

/** The display to capture when none is chosen: the one with the pointer, else the main one, else the first. */
export function pointerDisplay(displays: readonly DisplayInfo[]): DisplayInfo | undefined {
  return displays.find((d) => d.hasPointer) ?? displays.find((d) => d.isMain) ?? displays[0];
}

export function chosenDisplay(displays: readonly DisplayInfo[], displayId?: number): DisplayInfo | undefined {
  return displays.find((d) => d.id === displayId) ?? pointerDisplay(displays);
}

export const areaSource = (area: AreaSelection): CaptureSource => ({ kind: "area", ...area });

/**
 * A window of another program, chosen in the desktop's own dialog when the capture starts: on a
 * Wayland desktop whose portal shares windows, the windows of Wayland programs are not in the list.
 * Window id 0 stands for it; its size is known only once the desktop shares it.
 */
export const desktopChosenWindow: WindowEntry = Object.freeze({
  id: 0,
  appName: "A window of another program",
  title: "",
  width: 0,
  height: 0,
  thumbnail: null,
  chosenByDesktop: true,
});

export function resolveSource(
  prefs: BarPrefs,
  displays: readonly DisplayInfo[],
  chosenWindow: WindowEntry | null,
): ResolvedSource {
  if (prefs.sourceKind === "window") {
    if (!chosenWindow) throw new SourceError("Choose a window to record");
    const title = chosenWindow.chosenByDesktop === true ? "Window recording" : `${chosenWindow.appName} recording`;
    return { source: { kind: "window", windowId: chosenWindow.id }, title };
  }
  if (prefs.sourceKind === "area") {
    if (!prefs.area) throw new SourceError("Select an area to record");
    return { source: areaSource(prefs.area), title: "Area recording" };
  }
  const display = displays.find((d) => d.id === prefs.displayId) ?? pointerDisplay(displays);
  return {
    ...(display ? { source: { kind: "display" as const, displayId: display.id } } : {}),
    title: "Screen recording",
  };
}

/** The remembered window among the open ones: same application and title, else the same application. */
export function matchWindow(remembered: RememberedWindow | null, windows: readonly WindowEntry[]): WindowEntry | null {
  if (!remembered) return null;
  if (remembered.chosenByDesktop) return desktopChoosesWindows() ? desktopChosenWindow : null;
  const sameApp = windows.filter((w) => w.appName === remembered.appName);
  return sameApp.find((w) => w.title === remembered.title) ?? sameApp[0] ?? null;
}

export const rememberWindow = (entry: WindowEntry): RememberedWindow => ({
  appName: entry.appName,
  title: typeof entry.title === "string" ? entry.title : "",
  ...(entry.chosenByDesktop === true ? { chosenByDesktop: true as const } : {}),
});

export const sizeText = (width: number, height: number) => `${Math.round(width)} × ${Math.round(height)}`;

export function displayLabel(display: DisplayInfo, position: number): string {
  const name = display.isBuiltin ? "Built-in display" : display.isMain ? "Main display" : `Display ${position + 1}`;
  return `${name} · ${sizeText(display.width, display.height)}`;
}

/** The recorded size: an area's pixel size when known, else its logical size; a window's or display's size. */
export function sourceSizeText(
  prefs: BarPrefs,
  displays: readonly DisplayInfo[],
  chosenWindow: WindowEntry | null,
): string | null {
  if (prefs.sourceKind === "area") {
    const area = prefs.area;
    if (!area) return null;
    if (area.pixelWidth && area.pixelHeight) return sizeText(area.pixelWidth, area.pixelHeight);
    return sizeText(area.width, area.height);
  }
  if (prefs.sourceKind === "window")
    return chosenWindow && chosenWindow.width > 0 ? sizeText(chosenWindow.width, chosenWindow.height) : null;
  const display = chosenDisplay(displays, prefs.displayId);
  return display ? sizeText(display.width, display.height) : null;
}

export const windowTargetText = (entry: { appName: string; title?: string }) =>
  entry.title ? `${entry.appName} — ${entry.title}` : entry.appName;
