import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type SopDocument } from "./document";
import { elementId, sopScreens, sopToClipboardHtml, sopToHtml } from "./html";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Send an invoice", ...input });
  if (!document) throw new Error("refused");
  return document;
}

const step = (id: string, text = id) => ({ id, kind: "step", text, image: { assetId: `img-${id}`, width: 640.4, height: 480 } });
const image = (blockId: string) => (blockId === "gone" ? ("missing" as const) : { src: `images/${blockId}.png`, width: 640.4, height: 480 });

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

describe("the exported page", () => {
  test("a guide with one step has no view switch, pager or script", () => {
    const html = sopToHtml(guide({ blocks: [step("a")] }), { mode: "single", image });
    const page = parse(html);
    expect(page.querySelector(".sop-modes")).toBeNull();
    expect(page.querySelector(".sop-pager")).toBeNull();
    expect(page.querySelector("script")).toBeNull();
  });

  test("two steps get the view switch, the pager and the script, inline or beside the page", () => {
    const document = guide({ blocks: [step("a"), step("b")] });
    const single = parse(sopToHtml(document, { mode: "single", image }));
    expect([...single.querySelectorAll(".sop-modes button")].map((button) => button.textContent)).toEqual(["All steps", "Step by step"]);
    expect(single.querySelector(".sop-pager .sop-next")?.textContent).toBe("Next →");
    expect(single.querySelector("script")?.textContent).toContain("sop-step-mode");
    const site = parse(sopToHtml(document, { mode: "site", image }));
    expect(site.querySelector("script")?.getAttribute("src")).toBe("assets/sop.js");
    expect(site.querySelector('link[rel="stylesheet"]')?.getAttribute("href")).toBe("assets/sop.css");
  });

  test("one header and two steps show no contents on the site but do in print", () => {
    const document = guide({ blocks: [{ id: "h", kind: "header", text: "Start" }, step("a"), step("b")] });
    expect(parse(sopToHtml(document, { mode: "site" })).querySelector(".sop-toc")).toBeNull();
    expect(parse(sopToHtml(document, { mode: "site" })).querySelector(".sop-layout")?.className).toBe("sop-layout sop-no-toc");
    const print = parse(sopToHtml(document, { mode: "print" }));
    expect(print.querySelector(".sop-toc a")?.getAttribute("href")).toBe("#h-h");
    expect(print.querySelector(".sop-cover .sop-title")?.textContent).toBe("Send an invoice");
  });

  test("ids with other characters become hyphens, and the contents of a guide without headers list its steps", () => {
    const document = guide({ blocks: [step("a", "Open **it**"), step("b")] });
    document.blocks[0].id = "a.1";
    const page = parse(sopToHtml(document, { mode: "single" }));
    expect(page.querySelector("section.sop-step")?.id).toBe("s-a-1");
    expect(page.querySelector(".sop-toc a")?.getAttribute("href")).toBe("#s-a-1");
    expect(page.querySelector(".sop-toc a")?.textContent).toBe("1. Open it");
    expect(elementId("h-", "x y/z")).toBe("h-x-y-z");
  });

  test("a header after the last step is inside the last screen", () => {
    const screens = sopScreens(guide({ blocks: [step("a"), { id: "h", kind: "header", text: "End" }, step("b"), { id: "t", kind: "text", text: "after" }] }).blocks);
    expect(screens.map((screen) => screen.map((block) => block.id))).toEqual([["a"], ["h", "b", "t"]]);
    expect(sopScreens([])).toEqual([[]]);
  });

  test.each([
    [{ accentColor: "#abc" }, "--sop-accent: #2563eb"],
    [{ accentColor: "#112233" }, "--sop-accent: #112233"],
  ])("accent %j", (branding, expected) => {
    expect(sopToHtml(guide({ branding }), { mode: "single" })).toContain(expected);
  });

  test.each([
    ["pt-BR", "pt-BR"],
    ["français", "en"],
  ])("language %s gives lang %s", (language, expected) => {
    expect(parse(sopToHtml(guide({ language }), { mode: "single" })).documentElement.lang).toBe(expected);
  });

  test("a summary of 500 characters gives a description of its first 300", () => {
    const page = parse(sopToHtml(guide({ summary: "s".repeat(500) }), { mode: "single" }));
    expect(page.querySelector('meta[name="description"]')?.getAttribute("content")).toHaveLength(300);
  });

  test("print images are not lazy; missing images say so; steps carry their number and alt", () => {
    const document = guide({ blocks: [step("a", "Open **Billing**"), step("gone")] });
    const print = parse(sopToHtml(document, { mode: "print", image }));
    const img = print.querySelector("img")!;
    expect(img.hasAttribute("loading")).toBe(false);
    expect(img.getAttribute("alt")).toBe("Step 1: Open Billing");
    expect(img.getAttribute("width")).toBe("640");
    expect(print.querySelector(".sop-missing")?.textContent).toBe("Image unavailable");
    expect(print.querySelector(".sop-step-text")?.innerHTML).toBe('<span class="sop-sr">Step 1. </span>Open <strong>Billing</strong>');
    const screen = parse(sopToHtml(document, { mode: "single", image }));
    expect(screen.querySelector("img")?.getAttribute("loading")).toBe("lazy");
  });

  test("escapes the guide's texts", () => {
    const html = sopToHtml(guide({ title: "<script>alert(1)</script>", blocks: [{ id: "c", kind: "callout", tone: "danger", text: 'a "b" <i>' }] }), { mode: "single" });
    const page = parse(html);
    expect(page.querySelectorAll("script")).toHaveLength(0);
    expect(page.title).toBe("<script>alert(1)</script>");
    expect(page.querySelector(".sop-callout-title")?.textContent).toBe("Important");
    expect(page.querySelector(".sop-callout-text")?.textContent).toBe('a "b" <i>');
  });

  test("the footer links online outside print, and the source goes into the print margin", () => {
    const meta = { sourceUrl: 'https://example.com/g/"1"' };
    expect(parse(sopToHtml(guide({}), { mode: "single", meta })).querySelector(".sop-footer")?.textContent).toBe("Made with Tovrenic · View online");
    const print = sopToHtml(guide({}), { mode: "print", meta });
    expect(print).toContain('content: "https://example.com/g/\\"1\\""');
    expect(parse(print).querySelector(".sop-footer")?.textContent).toBe("Made with Tovrenic");
    expect(parse(sopToHtml(guide({ branding: { hideAttribution: true } }), { mode: "single" })).querySelector(".sop-footer")).toBeNull();
  });

  test("resources, questions and answers", () => {
    const page = parse(
      sopToHtml(guide({ resources: [{ url: "https://example.com/" }], questions: [{ id: "q", prompt: "Which?", choices: ["A", "B"], correct: 1 }] }), { mode: "single" }),
    );
    expect(page.querySelector(".sop-resources a")?.textContent).toBe("example.com");
    expect(page.querySelector(".sop-answers li")?.textContent).toBe("B. B");
  });
});

describe("the clipboard HTML", () => {
  test("uses simple elements, tinted callouts, capped images and the answers line", () => {
    const html = sopToClipboardHtml(
      guide({
        blocks: [step("a"), { id: "c", kind: "callout", tone: "tip", text: "Save often" }, { id: "i", kind: "image", image: { assetId: "x", width: 2000, height: 10 }, caption: "Big" }],
        questions: [{ id: "q", prompt: "Which?", choices: ["A", "B"], correct: 1 }],
      }),
      { sourceUrl: "https://example.com/g" },
      (id) => ({ src: `data:image/png;base64,${id}`, width: id === "i" ? 2000 : 400, height: 10 }),
    );
    const page = parse(html);
    expect(page.querySelector("h1")?.textContent).toBe("Send an invoice");
    expect(page.querySelector("blockquote")?.getAttribute("style")).toBe("background:#f0fdf4;border-left:4px solid #22c55e;padding:8px 12px;margin:8px 0");
    expect(page.querySelector("blockquote")?.textContent).toBe("💡 Tip Save often");
    expect([...page.querySelectorAll("img")].map((img) => img.getAttribute("width"))).toEqual(["400", "720"]);
    expect(html).toContain("<p><em>Answers: 1. B</em></p>");
    expect(page.querySelector("p:last-child a")?.textContent).toBe("View the full guide online");
  });
});
