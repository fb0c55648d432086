import { describe, expect, test } from "vitest";
import { sopToConfluence } from "./confluence";
import { normalizeSopDocument, type SopDocument } from "./document";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Guide", ...input });
  if (!document) throw new Error("refused");
  return document;
}

const img = (assetId: string) => ({ assetId, width: 10, height: 10 });

describe("the Confluence page", () => {
  test("two hyphens in the title cannot end the comment early", () => {
    const page = sopToConfluence(guide({ title: "Set up -- fast -->" }));
    expect(page.split("\n")[0]).toBe("<!-- Set up – fast –&gt;: Confluence storage format, exported by Tovrenic -->");
  });

  test("callouts become panels; without a title there is no title parameter", () => {
    const page = sopToConfluence(
      guide({ blocks: [{ id: "a", kind: "callout", tone: "success", text: "Done" }, { id: "b", kind: "callout", tone: "danger", title: "Stop", text: "Hot" }] }),
    );
    expect(page).toContain('<ac:structured-macro ac:name="tip"><ac:rich-text-body><p>Done</p></ac:rich-text-body></ac:structured-macro>');
    expect(page).toContain('<ac:structured-macro ac:name="warning"><ac:parameter ac:name="title">Stop</ac:parameter><ac:rich-text-body><p>Hot</p></ac:rich-text-body></ac:structured-macro>');
  });

  test("private step images are attachments named by the plan, even when numbering restarts per section", () => {
    const page = sopToConfluence(
      guide({
        settings: { numbering: "per-section" },
        blocks: [
          { id: "a", kind: "step", text: "One", image: img("a") },
          { id: "h", kind: "header", text: "Next" },
          { id: "b", kind: "step", text: "Two", note: "First line\nsecond line", image: img("b") },
        ],
      }),
    );
    expect(page).toContain('<ri:attachment ri:filename="step-01.png" />');
    expect(page).toContain("<p><strong>1.</strong> Two</p>\n<p>First line<br />second line</p>");
    expect(page).toContain('<p><ac:image ac:width="760" ac:alt="Step 1: Two" ac:border="true"><ri:attachment ri:filename="step-02.png" /></ac:image></p>');
  });

  test("linked images, the answers in an expand macro and the link online", () => {
    const page = sopToConfluence(
      guide({ blocks: [{ id: "s", kind: "step", text: "Go", image: img("s") }], questions: [{ id: "q", prompt: "Which?", choices: ["A", "B"], correct: 1 }] }),
      { sourceUrl: "https://example.com/g" },
      () => ({ src: "https://example.com/i.png", width: 1200 }),
    );
    expect(page).toContain('<ac:image ac:width="760" ac:alt="Step 1: Go" ac:border="true"><ri:url ri:value="https://example.com/i.png" /></ac:image>');
    expect(page).toContain('<ac:parameter ac:name="title">Answers</ac:parameter><ac:rich-text-body><p>1. B</p>');
    expect(page.trimEnd().endsWith('<p><a href="https://example.com/g">View the full guide online</a></p>')).toBe(true);
  });
});
