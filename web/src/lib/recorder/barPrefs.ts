// The recorder bar's stored choices: what to record and with which devices.
import type { AreaSelection } from "./records";

export const barPrefsKey = "tovrenic-recorder-bar";

export type SourceKind = "display" | "window" | "area";

export interface RememberedWindow {
  appName: string;
  title: string;
  /** The window of another program that the desktop's dialog chooses. */
  chosenByDesktop?: true;
}

export interface BarPrefs {
  sourceKind: SourceKind;
  displayId?: number;
  area?: AreaSelection;
  window: RememberedWindow | null;
  /** "" is the default microphone, "off" none. */
  micId: string;
  /** null is no camera, "" the default camera. */
  cameraId: string | null;
  systemAudio: boolean;
  clickHighlights: boolean;
  prompter: boolean;
}

export const defaultBarPrefs: BarPrefs = Object.freeze({
  sourceKind: "display",
  window: null,
  micId: "",
  cameraId: null,
  systemAudio: false,
  clickHighlights: true,
  prompter: false,
});

type Stored = { [member: string]: unknown };

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function readArea(value: unknown): AreaSelection | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const area = value as Stored;
  const { displayId, x, y, width, height, pixelWidth, pixelHeight } = area;
  if (![displayId, x, y, width, height].every(finite)) return undefined;
  const read: AreaSelection = {
    displayId: displayId as number,
    x: x as number,
    y: y as number,
    width: width as number,
    height: height as number,
  };
  if (finite(pixelWidth)) read.pixelWidth = pixelWidth;
  if (finite(pixelHeight)) read.pixelHeight = pixelHeight;
  return read;
}

function readWindow(value: unknown): RememberedWindow | null {
  if (typeof value !== "object" || value === null) return null;
  const { appName, title, chosenByDesktop } = value as Stored;
  if (typeof appName !== "string") return null;
  const read: RememberedWindow = { appName, title: typeof title === "string" ? title : "" };
  if (chosenByDesktop === true) read.chosenByDesktop = true;
  return read;
}

export function parseBarPrefs(text: string | null, teleprompterFeature = true): BarPrefs {
  let stored: unknown = null;
  try {
    stored = text === null ? null : JSON.parse(text);
  } catch {
    stored = null;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...defaultBarPrefs };
  const s = stored as Stored;
  const window = readWindow(s.window);
  const area = readArea(s.area);
  const prefs: BarPrefs = {
    sourceKind: s.sourceKind === "area" ? "area" : s.sourceKind === "window" && window ? "window" : "display",
    window,
    micId: typeof s.micId === "string" ? s.micId : "",
    cameraId: typeof s.cameraId === "string" ? s.cameraId : null,
    systemAudio: s.systemAudio === true,
    clickHighlights: s.clickHighlights !== false,
    prompter: s.prompter === true && teleprompterFeature,
  };
  if (finite(s.displayId)) prefs.displayId = s.displayId;
  if (area) prefs.area = area;
  return prefs;
}
