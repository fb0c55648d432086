// The shortcut settings as get_shortcuts and save_shortcuts carry them, and the page's own copy of
// the defaults (for the Defaults button).

export const SHORTCUT_ACTIONS = [
  ["toggle-recorder", "toggleRecorder"],
  ["capture-area", "captureArea"],
  ["capture-previous-area", "capturePreviousArea"],
  ["capture-screen", "captureScreen"],
  ["capture-window", "captureWindow"],
  ["record", "record"],
  ["scroll-capture", "scrollCapture"],
  ["self-timer", "selfTimer"],
  ["capture-text", "captureText"],
  ["capture-sop", "captureSop"],
] as const;

export type ShortcutActionName = (typeof SHORTCUT_ACTIONS)[number][0];
export type AcceleratorKey = (typeof SHORTCUT_ACTIONS)[number][1];

export type ShortcutSettings = { enabled: boolean; captureImmediately: boolean } & Record<AcceleratorKey, string | null>;

export interface ShortcutsReply {
  settings: ShortcutSettings;
  /** Action name to the desktop's refusal of its accelerator. */
  errors: Partial<Record<string, string>>;
}

export const DEFAULT_SHORTCUT_SETTINGS: Readonly<ShortcutSettings> = Object.freeze({
  enabled: true,
  toggleRecorder: "Cmd+Shift+Digit2",
  captureArea: "Alt+Cmd+Shift+Digit4",
  captureScreen: "Alt+Cmd+Shift+Digit3",
  record: "Alt+Cmd+Shift+Digit5",
  scrollCapture: "Alt+Cmd+Shift+Digit6",
  captureText: "Alt+Cmd+Shift+Digit7",
  captureSop: "Alt+Cmd+Shift+Digit8",
  capturePreviousArea: "Alt+Cmd+Shift+Digit0",
  captureWindow: "Alt+Cmd+Shift+Digit9",
  selfTimer: null,
  captureImmediately: false,
});

export const acceleratorKeyOf = (action: ShortcutActionName): AcceleratorKey =>
  SHORTCUT_ACTIONS.find(([name]) => name === action)![1];

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A reply read defensively: the defaults overlaid by the reply's settings, and its text errors. */
export function readShortcutsReply(value: unknown): ShortcutsReply {
  const reply = isObject(value) ? value : {};
  const settings: ShortcutSettings = { ...DEFAULT_SHORTCUT_SETTINGS };
  if (isObject(reply.settings)) {
    const given = reply.settings;
    for (const flag of ["enabled", "captureImmediately"] as const)
      if (typeof given[flag] === "boolean") settings[flag] = given[flag];
    for (const [, key] of SHORTCUT_ACTIONS)
      if (typeof given[key] === "string" || given[key] === null) settings[key] = given[key];
  }
  const errors: Record<string, string> = {};
  if (isObject(reply.errors))
    for (const [action, text] of Object.entries(reply.errors)) if (typeof text === "string") errors[action] = text;
  return { settings, errors };
}

export function acceleratorsAreDefault(settings: ShortcutSettings): boolean {
  return SHORTCUT_ACTIONS.every(([, key]) => settings[key] === DEFAULT_SHORTCUT_SETTINGS[key]);
}

/** The ten accelerators back at their defaults; `enabled` and `captureImmediately` stay. */
export function withDefaultAccelerators(settings: ShortcutSettings): ShortcutSettings {
  const restored = { ...settings };
  for (const [, key] of SHORTCUT_ACTIONS) restored[key] = DEFAULT_SHORTCUT_SETTINGS[key];
  return restored;
}
