import { unzipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { draftWithoutRecording, readArticleDocument, replaceTopics, topicsFromAgent, type ArticleDocument } from "./article";
import { articleToDocBook, buildArticleExport, docbookProblems } from "./articleExport";

const task = { type: "task", title: "Refund a payment", blocks: [{ kind: "step", text: "Open **Payments**" }] };
const moments = [
  { momentId: "m1", timeMs: 1200, action: "click", label: "Refund", suggestedText: "Click **Refund**", hasScreenshot: true },
  { momentId: "m2", timeMs: 2400, action: "click", label: "Done", hasScreenshot: false },
];

describe("articles", () => {
  it("keeps the topics of types not sent and orders them task, concept, reference, release note", () => {
    const article = draftWithoutRecording("Refunds", ["task"], [task, { type: "release_note", title: "New", blocks: [{ kind: "paragraph", text: "Refunds are faster." }] }]);
    const concept = topicsFromAgent([{ type: "concept", title: "About refunds", blocks: [{ kind: "paragraph", text: "Money goes back." }] }], article, { moments: [] });
    const saved = replaceTopics(article, concept);
    expect(saved.topics.map((topic) => topic.type)).toEqual(["task", "concept", "release_note"]);
    expect(saved.topics[0].blocks[0]).toMatchObject({ kind: "step", text: "Open **Payments**" });
  });

  it("gives a step of a moment its label and a pending screenshot, none for a moment without one, and drops figures without pictures", () => {
    const empty = readArticleDocument(null, "Refunds")!;
    const [topic] = topicsFromAgent(
      [
        {
          type: "task",
          title: "Refund",
          blocks: [
            { kind: "step", momentId: "m1" },
            { kind: "step", text: "Close it", momentId: "m2" },
            { kind: "step", text: "No picture", momentId: "m1", screenshot: false },
            { kind: "figure", momentId: "m2" },
            { kind: "paragraph", text: "Said here", momentId: "m1" },
          ],
        },
      ],
      empty,
      { moments },
    );
    expect(topic.blocks.map((block) => block.kind)).toEqual(["step", "step", "step", "paragraph"]);
    expect(topic.blocks[0]).toMatchObject({ text: "Click **Refund**", label: "Refund", textEdited: true, image: { assetId: "", width: 1920, height: 1080, momentId: "m1" } });
    expect(topic.blocks[1]).not.toHaveProperty("image");
    expect(topic.blocks[2]).not.toHaveProperty("image");
    expect(topic.blocks[3]).toMatchObject({ sourceMs: 1200 });
  });

  it("refuses stored documents that are not articles and reads an absent one as empty", () => {
    expect(readArticleDocument({ version: 2, topics: [] })).toBeUndefined();
    expect(readArticleDocument("text")).toBeUndefined();
    expect(readArticleDocument(undefined, "Title")).toEqual({ version: 1, title: "Title", topics: [] });
  });
});

describe("article exports", () => {
  const article: ArticleDocument = draftWithoutRecording("Refund <a> payment", ["task"], [
    task,
    { type: "reference", title: "Fields", blocks: [{ kind: "table", columns: ["Field or option", "Description"], rows: [{ cells: ["**Amount**", "How much"] }] }] },
  ]);

  it("writes DocBook 5 that passes its checks, with interface labels marked", () => {
    const text = articleToDocBook(article, new Map());
    expect(docbookProblems(text, new Set())).toEqual([]);
    expect(text).toContain("<guilabel>Payments</guilabel>");
    expect(text).toContain("<title>Refund &lt;a&gt; payment</title>");
  });

  it("names a missing picture and a repeated id among the DocBook problems", () => {
    const text = articleToDocBook(article, new Map()).replace("</article>", '<section xml:id="x"><title>A</title><para/></section><section xml:id="x"><title>B</title><mediaobject><imageobject><imagedata fileref="images/gone.png"/></imageobject></mediaobject></section></article>');
    const problems = docbookProblems(text, new Set());
    expect(problems).toContain("The id x is used more than once.");
    expect(problems).toContain("The image images/gone.png is not in the package.");
  });

  it("zips Markdown with its images and HTML as pages, and writes Word as one file", () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const withImage = readArticleDocument({
      ...article,
      topics: [{ ...article.topics[0], blocks: [{ id: "s", kind: "step", text: "Go", image: { id: "i1", assetId: "a1", width: 10, height: 10, alt: "Shot" } }] }],
    })!;
    const markdown = buildArticleExport("markdown", withImage, new Map([["i1", { bytes: png, mimeType: "image/png" }]]));
    expect(markdown.fileName).toBe("refund-a-payment-markdown.zip");
    const files = unzipSync(markdown.bytes);
    expect(Object.keys(files).sort()).toEqual(["images/image-001.png", "refund-a-payment.md"]);
    expect(new TextDecoder().decode(files["refund-a-payment.md"])).toContain("1. Go\n\n   ![Shot](images/image-001.png)");
    const html = unzipSync(buildArticleExport("html", article, new Map()).bytes);
    expect(Object.keys(html).sort()).toEqual(["01-refund-a-payment.html", "02-fields.html", "index.html"]);
    const word = buildArticleExport("docx", article, new Map());
    expect(word.fileName).toBe("refund-a-payment.docx");
    expect(Object.keys(unzipSync(word.bytes))).toContain("word/document.xml");
  });
});
