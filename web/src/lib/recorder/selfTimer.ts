// The self-timer: seconds counted down before a recording or a screenshot.

export const selfTimerKey = "tovrenic-self-timer";

export interface SelfTimer {
  record: number;
  screenshot: number;
}

export const defaultSelfTimer: SelfTimer = Object.freeze({ record: 3, screenshot: 0 });

const offeredSeconds = [0, 3, 5, 10];

/** The screenshot self-timer action never fires at once: a timer of 0 counts 5 seconds. */
export const fallbackScreenshotTimer = 5;

function seconds(value: unknown, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(60, Math.max(0, Math.round(value)));
}

export function parseSelfTimer(text: string | null): SelfTimer {
  let stored: unknown = null;
  try {
    stored = text === null ? null : JSON.parse(text);
  } catch {
    stored = null;
  }
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as { record?: unknown; screenshot?: unknown };
  return {
    record: seconds(s.record, defaultSelfTimer.record),
    screenshot: seconds(s.screenshot, defaultSelfTimer.screenshot),
  };
}

export function timerChoices(current: number): number[] {
  const choices = offeredSeconds.includes(current) ? [...offeredSeconds] : [...offeredSeconds, current];
  return choices.sort((a, b) => a - b);
}

export function selfTimerShotSeconds(timer: SelfTimer): number {
  return timer.screenshot > 0 ? timer.screenshot : fallbackScreenshotTimer;
}

export const timerOptionText = (value: number) => (value === 0 ? "No timer" : `${value} s timer`);
export const timerButtonText = (value: number) => (value === 0 ? "Off" : `${value} s`);
