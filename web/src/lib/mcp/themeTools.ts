// The title and thumbnail themes an agent can choose from, described for it.
import { titleThemeIds } from "../edit/overlays";
import type { Tool } from "./protocol";
import { defineTool, readOnly, schema } from "./toolKit";

interface Theme {
  id: (typeof titleThemeIds)[number];
  name: string;
  description: string;
  coversVideo: boolean;
  align: "left" | "center";
  thumbnailStyle: string;
}

export const TITLE_THEMES: readonly Theme[] = [
  { id: "classic", name: "Classic", description: "Dark panel with clean white type; fits most recordings.", coversVideo: true, align: "left", thumbnailStyle: "panel" },
  { id: "paper", name: "Paper", description: "Warm paper tone with dark serif-like type, calm and readable.", coversVideo: true, align: "left", thumbnailStyle: "half" },
  { id: "midnight", name: "Midnight", description: "Deep blue night backdrop with centred bright type.", coversVideo: true, align: "center", thumbnailStyle: "full" },
  { id: "headline", name: "Headline", description: "Bold news-style bar over the video.", coversVideo: false, align: "left", thumbnailStyle: "full" },
  { id: "editorial", name: "Editorial", description: "Magazine look with centred type on an inset frame.", coversVideo: true, align: "center", thumbnailStyle: "inset" },
  { id: "console", name: "Console", description: "Terminal window with monospaced type, for developer content.", coversVideo: true, align: "left", thumbnailStyle: "window" },
  { id: "aurora", name: "Aurora", description: "Soft colourful gradient with centred type.", coversVideo: true, align: "center", thumbnailStyle: "float" },
  { id: "split", name: "Split", description: "Type on one side, the video on the other.", coversVideo: false, align: "left", thumbnailStyle: "full" },
  { id: "cinema", name: "Cinema", description: "Letterbox bars with understated film-like type over the video.", coversVideo: false, align: "left", thumbnailStyle: "full" },
  { id: "poster", name: "Poster", description: "Large heavy type filling the frame, for short punchy titles.", coversVideo: true, align: "left", thumbnailStyle: "full" },
  { id: "glass", name: "Glass", description: "Frosted glass card over the video with centred type.", coversVideo: false, align: "center", thumbnailStyle: "full" },
  { id: "pop", name: "Pop", description: "Bright playful colours on a tilted card.", coversVideo: true, align: "center", thumbnailStyle: "tilted" },
];

export function listTitleThemes() {
  return {
    defaultTheme: "classic",
    layouts: ["card", "lower-third"],
    maxSubtitleChars: 120,
    themes: TITLE_THEMES.map((theme) => ({
      id: theme.id,
      name: theme.name,
      description: theme.description,
      layouts: ["card", "lower-third"],
      pairsWithThumbnail: true,
      thumbnailStyle: theme.thumbnailStyle,
      coversVideo: theme.coversVideo,
      align: theme.align,
    })),
    auto: { id: "auto", description: "Picks a theme from the title text (and, for a thumbnail, the frame)." },
    usage:
      "Pass a theme id as theme to upsert_text (with layout card or lower-third and an optional subtitle) for a styled title, and the same id to set_thumbnail so the title and the thumbnail match.",
  };
}

export function themeTools<B>(): Map<string, Tool<B>> {
  const tool = defineTool<B>({
    name: "list_title_themes",
    title: "List title and thumbnail themes",
    description: "The paired title and thumbnail themes: their ids, looks, layouts and how they sit on the video.",
    inputSchema: schema({}),
    annotations: readOnly,
    call: async () => listTitleThemes(),
  });
  return new Map([[tool.name, tool]]);
}
