import { describe, expect, it } from "vitest";
import { titleThemeIds } from "../edit/overlays";
import { callTool as call } from "./agentTesting";

describe("list_title_themes", () => {
  it("lists the editor's twelve themes in its order with their placement", async () => {
    const reply = await call("list_title_themes", {});
    expect(reply.themes.map((theme: { id: string }) => theme.id)).toEqual([...titleThemeIds]);
    expect(reply.themes[3]).toMatchObject({ id: "headline", coversVideo: false, align: "left", thumbnailStyle: "full", pairsWithThumbnail: true });
    expect(reply).toMatchObject({ defaultTheme: "classic", layouts: ["card", "lower-third"], maxSubtitleChars: 120, auto: { id: "auto" } });
  });
});
