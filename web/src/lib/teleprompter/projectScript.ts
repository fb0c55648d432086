// The record of a take saved into the recorded project.
import { cutScript } from "./script";
import { splitModes, type SplitMode } from "./settings";

export type CueTime = {
  key: string;
  ms: number;
};

export type ProjectScript = {
  text: string;
  splitMode: SplitMode;
  checkedKeys: string[];
  cueTimes: CueTime[];
};

export const maxCheckedKeys = 300;
export const maxCueTimes = 2_000;

const keyPattern = /^[a-z][a-z0-9]{0,12}-\d{1,4}$/;

export function isLineKey(key: unknown): key is string {
  return typeof key === "string" && keyPattern.test(key);
}

export interface TakeRecord {
  script: string;
  splitMode: string;
  tickedKeys: readonly string[];
  /** Keys of the checklist items of the script as it is now. */
  itemKeys: ReadonlySet<string>;
  /** Line key → ms since the recording started, in the order the lines reached the marker. */
  cues: ReadonlyMap<string, number>;
}

/** Null when there is nothing worth saving: a script that is empty after trimming. */
export function buildProjectScript(take: TakeRecord): ProjectScript | null {
  const text = cutScript(take.script);
  if (text.trim() === "") return null;
  const checkedKeys = [
    ...new Set(take.tickedKeys.filter((key) => take.itemKeys.has(key) && isLineKey(key))),
  ].slice(0, maxCheckedKeys);
  const cueTimes: CueTime[] = [];
  for (const [key, time] of take.cues) {
    if (cueTimes.length >= maxCueTimes) break;
    const ms = Math.round(time);
    if (!isLineKey(key) || !Number.isFinite(ms) || ms < 0) continue;
    cueTimes.push({ key, ms });
  }
  const splitMode = splitModes.includes(take.splitMode as SplitMode) ? (take.splitMode as SplitMode) : "auto";
  return { text, splitMode, checkedKeys, cueTimes };
}
