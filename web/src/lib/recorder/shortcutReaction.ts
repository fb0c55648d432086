// How the bar answers a "global-shortcut": arm the action, confirm it, run it at once, or leave it.

export const screenshotActions = [
  "capture-area",
  "capture-previous-area",
  "capture-screen",
  "capture-window",
  "self-timer",
  "scroll-capture",
] as const;

export type ScreenshotAction = (typeof screenshotActions)[number];
export type ArmableAction = ScreenshotAction | "record";

export const isScreenshotAction = (action: string): action is ScreenshotAction =>
  (screenshotActions as readonly string[]).includes(action);

export interface BarActivity {
  /** A recording runs, paused or not. */
  recording: boolean;
  stopping: boolean;
  finishing: boolean;
  /** Starting, stopping, or finishing a quick recording. */
  busy: boolean;
  countdown: boolean;
  armed: ArmableAction | null;
}

export type ShortcutReaction =
  | "ignore"
  | "close"
  | "stop"
  | "cancel-countdown"
  | "start-selected"
  | "show-and-start"
  | "arm"
  | "confirm"
  | "run";

export function shortcutReaction(action: string, immediate: boolean, bar: BarActivity): ShortcutReaction {
  if (action === "toggle-recorder") {
    const active = bar.recording || bar.stopping || bar.finishing || bar.busy || bar.countdown;
    return active ? "ignore" : "close";
  }
  if (action === "record") {
    if (bar.busy) return "ignore";
    if (bar.recording) return "stop";
    if (bar.countdown) return "cancel-countdown";
    if (immediate) return "show-and-start";
    return bar.armed === "record" ? "start-selected" : "arm";
  }
  if (!isScreenshotAction(action)) return "ignore";
  if (bar.countdown) return "cancel-countdown";
  if (immediate || bar.recording || bar.stopping || bar.finishing || bar.busy) return "run";
  return bar.armed === action ? "confirm" : "arm";
}
