// The area settings and last confirmed area that the recorder bar and the area pickers share
// through browser storage.
import { bridge } from "./bridge";
import { setMirroredPref } from "./capturePrefs";
import { readStoredJson } from "./storage";

export const areaSettingsKey = "tovrenic-area-settings";
export const areaLastKey = "tovrenic-area-last";

export type AreaSettings = { [member: string]: unknown };

export interface AreaState extends AreaSettings {
  area: unknown;
}

function storedObject(key: string): { [member: string]: unknown } {
  const value = readStoredJson(key);
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as AreaSettings) : {};
}

export function getAreaState(): AreaState {
  const last = storedObject(areaLastKey);
  return { ...storedObject(areaSettingsKey), area: last.area ?? null };
}

export async function setAreaSettings(settings: AreaSettings): Promise<AreaState> {
  const merged = { ...storedObject(areaSettingsKey), ...settings };
  setMirroredPref(areaSettingsKey, JSON.stringify(merged));
  const state = getAreaState();
  await bridge().emit("area-state", { ...state, source: "api" });
  return state;
}
