// The self-timer seconds before a recording and before a screenshot, kept in browser storage as
// {record, screenshot} and read by the recorder bar when it counts down.
import { readStoredJson, writeStored } from "../../shell/storage";

export const SELF_TIMER_KEY = "tovrenic-self-timer";

export type SelfTimerKind = "record" | "screenshot";
export type SelfTimer = Record<SelfTimerKind, number>;

export const DEFAULT_SELF_TIMER: Readonly<SelfTimer> = Object.freeze({ record: 3, screenshot: 0 });
export const FIXED_SECONDS: readonly number[] = [0, 3, 5, 10];

export const clampSeconds = (value: number) => Math.min(60, Math.max(0, Math.round(value)));

export function readSelfTimer(): SelfTimer {
  const stored = readStoredJson(SELF_TIMER_KEY);
  const source = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
  const kind = (name: SelfTimerKind) => {
    const value = source[name];
    return typeof value === "number" && Number.isFinite(value) ? clampSeconds(value) : DEFAULT_SELF_TIMER[name];
  };
  return { record: kind("record"), screenshot: kind("screenshot") };
}

export function writeSelfTimer(timer: SelfTimer): void {
  writeStored(SELF_TIMER_KEY, JSON.stringify({ record: timer.record, screenshot: timer.screenshot }));
}

/** The seconds a kind gets when the user switches it to a custom value: "Off" becomes 15. */
export const customSecondsFrom = (value: number) =>
  FIXED_SECONDS.includes(value) ? (value === 0 ? 15 : Math.max(1, value)) : value;
