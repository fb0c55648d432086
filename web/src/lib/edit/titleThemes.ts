// How each title theme lays out a title card or a lower third: where the text sits, how big it is
// and its colours; and the choosers that pick a theme when asked for "auto": from a title, and
// for a thumbnail from its frame and title.
import type { titleThemeIds } from "./overlays";

export type TitleThemeId = (typeof titleThemeIds)[number];
export type TitleLayout = "card" | "lower-third";

interface ThemeLook {
  color: string;
  background: string;
  align: "left" | "center";
}

const looks: Record<TitleThemeId, ThemeLook> = {
  classic: { color: "#ffffff", background: "#0f172ae6", align: "left" },
  paper: { color: "#1c1917", background: "#f5f0e6", align: "left" },
  midnight: { color: "#f8fafc", background: "#0b1437", align: "center" },
  headline: { color: "#ffffff", background: "#dc2626", align: "left" },
  editorial: { color: "#111827", background: "#ffffff", align: "center" },
  console: { color: "#4ade80", background: "#0a0a0a", align: "left" },
  aurora: { color: "#ffffff", background: "#7c3aedcc", align: "center" },
  split: { color: "#ffffff", background: "#111827", align: "left" },
  cinema: { color: "#f5f5f4", background: "transparent", align: "left" },
  poster: { color: "#111827", background: "#facc15", align: "left" },
  glass: { color: "#ffffff", background: "#ffffff33", align: "center" },
  pop: { color: "#ffffff", background: "#ec4899", align: "center" },
};

export interface TitlePlacement {
  x: number;
  y: number;
  fontSize: number;
  color: string;
  background: string;
}

export function titlePlacement(theme: TitleThemeId, layout: TitleLayout): TitlePlacement {
  const look = looks[theme];
  if (layout === "lower-third") return { x: 0.3, y: 0.82, fontSize: 40, color: look.color, background: look.background };
  return { x: look.align === "center" ? 0.5 : 0.36, y: 0.45, fontSize: theme === "poster" ? 96 : 64, color: look.color, background: look.background };
}

/** A theme for a title read on its own, as against a neutral frame. */
export function chooseTitleTheme(title: string): TitleThemeId {
  const text = title.trim();
  if (/[{}()[\]<>/$=;`]|\w\.\w+\(/.test(text)) return "console";
  const words = text.split(/\s+/).filter((word) => word !== "");
  if (text.endsWith("?") || text.endsWith("!")) return "pop";
  if (words.length <= 3) return "poster";
  if (/\d/.test(text)) return "headline";
  if (words.length > 10) return "editorial";
  return "classic";
}

/** How a frame looks: its mean brightness and how much detail it holds, each from 0 to 1. */
export interface FrameLook {
  luminance: number;
  detail: number;
}

/**
 * The look of RGBA pixels (as a canvas gives them): the mean luma (BT.601) and the mean luma
 * step between horizontal neighbours, which is high for a screen of text and low for a calm frame.
 */
export function frameLook(pixels: ArrayLike<number>, width: number, height: number): FrameLook {
  const luma = (at: number) => (0.299 * pixels[at]! + 0.587 * pixels[at + 1]! + 0.114 * pixels[at + 2]!) / 255;
  let sum = 0;
  let steps = 0;
  for (let y = 0; y < height; y++) {
    let previous = 0;
    for (let x = 0; x < width; x++) {
      const value = luma((y * width + x) * 4);
      sum += value;
      if (x > 0) steps += Math.abs(value - previous);
      previous = value;
    }
  }
  const count = width * height;
  return { luminance: count > 0 ? sum / count : 0, detail: count > height ? steps / (count - height) : 0 };
}

// A frame with more detail than this (a screen full of text at thumbnail scale) is busy.
const BUSY_DETAIL = 0.1;
const DARK_LUMINANCE = 0.3;
const LIGHT_LUMINANCE = 0.6;

/**
 * A thumbnail theme for a title over a frame. A title that reads as code or ends in ? or ! keeps
 * its own theme. A busy frame puts the title on its own ground beside the picture (the light
 * paper half beside a light screen, else the dark panel); a calm dark frame carries understated
 * type straight over it (cinema); a calm light frame sits inset on a white page (editorial);
 * other frames leave the choice to the title.
 */
export function chooseThumbnailTheme(title: string, frame: FrameLook): TitleThemeId {
  const byTitle = chooseTitleTheme(title);
  if (byTitle === "console" || byTitle === "pop") return byTitle;
  if (frame.detail > BUSY_DETAIL) return frame.luminance >= LIGHT_LUMINANCE ? "paper" : "classic";
  if (frame.luminance < DARK_LUMINANCE) return "cinema";
  if (frame.luminance >= LIGHT_LUMINANCE) return "editorial";
  return byTitle;
}
