import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type SopDocument } from "./document";
import { exportMetaLine, markdownInline, sopToMarkdown } from "./markdown";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Guide", ...input });
  if (!document) throw new Error("refused");
  return document;
}

describe("inline text", () => {
  test.each([
    ["1. Open the *menu*", "1\\. Open the *menu*"],
    ["- not a list", "\\- not a list"],
    ["+", "\\+"],
    ["2) second", "2\\) second"],
    ["---", "\\-\\-\\-"],
    [" === ", " \\=\\=\\= "],
    ["a_b *c* <d> {e} ~f | $g #h &i", "a\\_b *c* \\<d\\> \\{e\\} \\~f \\| \\$g \\#h \\&i"],
    ["one\ntwo", "one  \ntwo"],
    ["use `a`b` here", "use `a`b\\` here"],
    ["**Save** now", "**Save** now"],
  ])("%j", (input, expected) => {
    expect(markdownInline(input)).toBe(expected);
  });

  test("a code span holding a backtick is wrapped in two backticks and a blank", () => {
    expect(markdownInline("type `a\\`b`")).toBe("type `` a\\`b ``");
  });
});

describe("the meta line", () => {
  test.each([
    [1, 0, "1 step · ~1 min"],
    [12, 600, "12 steps · ~5 min"],
  ])("%s steps and %s words", (steps, words, expected) => {
    const perStep = Math.floor(words / steps);
    const blocks = Array.from({ length: steps }, (_, index) => ({ kind: "step", text: index === 0 && words === 0 ? "x" : "w ".repeat(perStep) }));
    const document = guide({ title: "", blocks: words === 0 ? [{ kind: "step", text: "" , note: "n"}] : blocks });
    expect(exportMetaLine(document, {})).toBe(expected);
  });

  test("names the update date in UTC", () => {
    expect(exportMetaLine(guide({}), { updatedAt: Date.UTC(2025, 2, 4, 23, 59) })).toBe("0 steps · ~1 min · Updated 2025-03-04");
  });
});

describe("a whole guide", () => {
  const document = guide({
    title: "Send an **invoice**",
    summary: "For *new* staff",
    blocks: [
      { id: "h1", kind: "header", text: "Prepare" },
      { id: "s1", kind: "step", text: "Open **Billing**", note: "First\n\n\nSecond", image: { assetId: "a", width: 10, height: 10 }, description: "Done" },
      { id: "s2", kind: "step", text: "Check [it]", image: { assetId: "b", width: 10, height: 10, alt: "The <total>" } },
      { id: "c1", kind: "callout", tone: "danger", title: "Careful", text: "One\n\nTwo" },
      { id: "i1", kind: "image", image: { assetId: "c", width: 10, height: 10 }, caption: "The  *result*" },
      { id: "v1", kind: "video", video: { shareUrl: "https://example.com/v/1", startMs: 61_500 }, caption: "Demo" },
      { id: "v2", kind: "video", video: { shareUrl: "https://example.com/v/2", startMs: 900 } },
      { id: "h2", kind: "header", text: "More", level: 2 },
    ],
    resources: [{ url: "https://example.com/help(1)", label: "Help [site]" }],
    questions: [{ id: "q1", prompt: "Which?", choices: ["A one", "B one"], correct: 1 }],
  });
  const paths: Record<string, string> = { s1: "images/step-01.png", s2: "images/step-02.png", i1: "images/figure.png" };

  test("renders every block, the extras and the attribution", () => {
    expect(sopToMarkdown(document, { sourceUrl: "https://example.com/g/1" }, (id) => paths[id])).toBe(
      [
        "# Send an **invoice**",
        "For *new* staff",
        "*2 steps · \\~1 min*",
        "## Prepare",
        "**1.** Open **Billing**",
        "First\n\nSecond",
        "![Step 1: Open Billing](images/step-01.png)",
        "Done",
        "**2.** Check \\[it\\]",
        "![The \\<total\\>](images/step-02.png)",
        "> [!CAUTION]\n> **Careful** One\n>\n> Two",
        "![The result](images/figure.png)",
        "*The result*",
        "[▶ Watch: Demo](https://example.com/v/1?t=61)",
        "[▶ Watch the recording](https://example.com/v/2)",
        "### More",
        "## Resources",
        "- [Help \\[site\\]](https://example.com/help%281%29)",
        "## Knowledge check",
        "1. Which?\n   - A. A one\n   - B. B one",
        "<details>\n<summary>Answers</summary>\n\n1. B — B one\n\n</details>",
        "---",
        "*Made with Tovrenic* · [View online](https://example.com/g/1)",
      ].join("\n\n") + "\n",
    );
  });

  test("leaves out images the caller does not carry, and with the attribution hidden ends after the last block", () => {
    const bare = guide({ title: "T", branding: { hideAttribution: true }, blocks: [{ id: "s", kind: "step", text: "", note: "n", image: { assetId: "a", width: 1, height: 1 } }] });
    expect(sopToMarkdown(bare)).toBe("# T\n\n*1 step · \\~1 min*\n\n**1.** Step 1\n\nn\n");
  });

  test("per-section numbering restarts after a level-1 header, and an untitled guide says so", () => {
    const sections = guide({
      title: "",
      settings: { numbering: "per-section" },
      branding: { hideAttribution: true },
      blocks: [
        { id: "a", kind: "step", text: "a" },
        { id: "h", kind: "header", text: "Next" },
        { id: "b", kind: "step", text: "b" },
      ],
    });
    expect(sopToMarkdown(sections)).toContain("**1.** a\n\n## Next\n\n**1.** b");
    expect(sopToMarkdown(sections).startsWith("# Untitled guide\n")).toBe(true);
  });
});
