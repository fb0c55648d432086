// How each title theme lays out a title card or a lower third: where the text sits, how big it is
// and its colours; and the chooser that picks a theme from a title when asked for "auto".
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
