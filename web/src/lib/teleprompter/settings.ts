// How the teleprompter shows its script. Every read and every change goes through normalizeSettings,
// so stored or typed values outside the ranges are brought into them, never rejected.

export const scrollModes = ["auto", "manual"] as const;
export const themes = ["dark", "light", "contrast"] as const;
export const alignments = ["left", "center"] as const;
export const splitModes = ["auto", "headings", "paragraphs", "lines"] as const;

export type ScrollMode = (typeof scrollModes)[number];
export type Theme = (typeof themes)[number];
export type Align = (typeof alignments)[number];
export type SplitMode = (typeof splitModes)[number];

export interface TeleprompterSettings {
  scrollMode: ScrollMode;
  wordsPerMinute: number;
  fontSize: number;
  lineHeight: number;
  lineWidth: number;
  theme: Theme;
  align: Align;
  mirror: boolean;
  flip: boolean;
  markerPosition: number;
  focusMode: boolean;
  opacity: number;
  splitMode: SplitMode;
}

export type NumberSetting = "wordsPerMinute" | "fontSize" | "lineHeight" | "lineWidth" | "markerPosition" | "opacity";

export interface SettingRange {
  min: number;
  max: number;
  step: number;
  /** Whole numbers (0) or hundredths (2). */
  decimals: 0 | 2;
}

export const settingRanges: Record<NumberSetting, SettingRange> = {
  wordsPerMinute: { min: 60, max: 260, step: 5, decimals: 0 },
  fontSize: { min: 18, max: 96, step: 2, decimals: 0 },
  lineHeight: { min: 1.1, max: 2.2, step: 0.05, decimals: 2 },
  lineWidth: { min: 40, max: 100, step: 5, decimals: 0 },
  markerPosition: { min: 0.1, max: 0.6, step: 0.05, decimals: 2 },
  opacity: { min: 0.5, max: 1, step: 0.05, decimals: 2 },
};

export const defaultSettings: TeleprompterSettings = {
  scrollMode: "auto",
  wordsPerMinute: 140,
  fontSize: 36,
  lineHeight: 1.45,
  lineWidth: 80,
  theme: "dark",
  align: "left",
  mirror: false,
  flip: false,
  markerPosition: 0.3,
  focusMode: true,
  opacity: 0.94,
  splitMode: "auto",
};

function numberSetting(name: NumberSetting, value: unknown): number {
  const { min, max, decimals } = settingRanges[name];
  const given = typeof value === "number" && Number.isFinite(value) ? value : defaultSettings[name];
  const clamped = Math.min(max, Math.max(min, given));
  return decimals === 0 ? Math.round(clamped) : Math.round(clamped * 100) / 100;
}

function choice<T extends string>(values: readonly T[], value: unknown, fallback: T): T {
  return values.includes(value as T) ? (value as T) : fallback;
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function normalizeSettings(value: unknown): TeleprompterSettings {
  const given = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    scrollMode: choice(scrollModes, given.scrollMode, defaultSettings.scrollMode),
    wordsPerMinute: numberSetting("wordsPerMinute", given.wordsPerMinute),
    fontSize: numberSetting("fontSize", given.fontSize),
    lineHeight: numberSetting("lineHeight", given.lineHeight),
    lineWidth: numberSetting("lineWidth", given.lineWidth),
    theme: choice(themes, given.theme, defaultSettings.theme),
    align: choice(alignments, given.align, defaultSettings.align),
    mirror: flag(given.mirror, defaultSettings.mirror),
    flip: flag(given.flip, defaultSettings.flip),
    markerPosition: numberSetting("markerPosition", given.markerPosition),
    focusMode: flag(given.focusMode, defaultSettings.focusMode),
    opacity: numberSetting("opacity", given.opacity),
    splitMode: choice(splitModes, given.splitMode, defaultSettings.splitMode),
  };
}

export interface ThemeColors {
  background: readonly [number, number, number];
  text: string;
  marker: string;
  heading: string;
}

export const themeColors: Record<Theme, ThemeColors> = {
  dark: { background: [11, 13, 20], text: "#f8fafc", marker: "#f43f5e", heading: "#a5b4fc" },
  light: { background: [255, 255, 255], text: "#0f172a", marker: "#e11d48", heading: "#4338ca" },
  contrast: { background: [0, 0, 0], text: "#fde047", marker: "#22d3ee", heading: "#ffffff" },
};

export function prompterBackground(settings: TeleprompterSettings): string {
  const [red, green, blue] = themeColors[settings.theme].background;
  return `rgba(${red}, ${green}, ${blue}, ${settings.opacity})`;
}
