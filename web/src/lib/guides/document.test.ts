import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type ImageBlock, type SopDocument, type StepBlock, type VideoBlock } from "./document";

const image = { assetId: "shot-1.png", width: 800, height: 600 };

function normalized(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, ...input });
  if (!document) throw new Error("the document was refused");
  return document;
}

function onlyBlock<T>(block: Record<string, unknown>): T {
  const { blocks } = normalized({ blocks: [block] });
  expect(blocks).toHaveLength(1);
  return blocks[0] as T;
}

describe("refusing a document", () => {
  test.each([
    ["a version given as text", { version: "1" }],
    ["version 2", { version: 2 }],
    ["no version", {}],
    ["an array", [1]],
    ["null", null],
    ["unparsable text", "{not json"],
  ])("refuses %s", (_name, input) => {
    expect(normalizeSopDocument(input)).toBeUndefined();
  });

  test("accepts the JSON text of a valid document in place of the object", () => {
    expect(normalizeSopDocument(JSON.stringify({ version: 1, title: "Pay a bill" }))?.title).toBe("Pay a bill");
  });
});

describe("the top level", () => {
  test("writes every member in the format's order with defaults and drops unknown keys", () => {
    const document = normalized({ extra: true, passPercent: undefined });
    expect(Object.keys(document)).toEqual([
      "version", "title", "summary", "category", "tags", "settings", "blocks", "resources", "questions", "passPercent",
    ]);
    expect(document.title).toBe("Untitled guide");
    expect(document.settings).toEqual({ highlight: { style: "ring", color: "#ff2d55" }, numbering: "continuous", defaultViewMode: "auto" });
    expect(document.passPercent).toBe(80);
  });

  test.each([
    [0, 1],
    [150, 100],
    [55.5, 56],
    ["90", 80],
  ])("passPercent %s becomes %s", (input, expected) => {
    expect(normalized({ passPercent: input }).passPercent).toBe(expected);
  });

  test("cleans texts: line breaks, control characters, white space runs and limits", () => {
    const document = normalized({ title: "  Pay\r\n\tthe \u0007bill  ", summary: ` a\r\nb\rc\u0000 `, category: "x".repeat(200) });
    expect(document.title).toBe("Pay the bill");
    expect(document.summary).toBe("a\nb\nc");
    expect(document.category).toHaveLength(80);
  });

  test("keeps the first of two tags that differ only in letter case, and at most 20", () => {
    expect(normalized({ tags: ["Billing", "billing", " ", "Finance"] }).tags).toEqual(["Billing", "Finance"]);
    expect(normalized({ tags: Array.from({ length: 30 }, (_, index) => `t${index}`) }).tags).toHaveLength(20);
  });

  test("keeps the first of two resources with one address, and drops addresses with a user or another scheme", () => {
    const document = normalized({
      resources: [
        { url: "https://example.com/help" },
        { url: "https://example.com/help", label: "Again" },
        { url: "https://user:secret@example.com/" },
        { url: "ftp://example.com/file" },
        { url: "https://example.org/a b" },
        { url: "https://docs.example.org", label: "  Docs  " },
      ],
    });
    expect(document.resources).toEqual([
      { label: "example.com", url: "https://example.com/help" },
      { label: "Docs", url: "https://docs.example.org/" },
    ]);
  });

  test.each([
    ["A, A and an empty choice with the second correct", ["A", "A", ""], 1, undefined],
    ["A, B, A with the last correct", ["A", "B", "A"], 2, { choices: ["A", "B"], correct: 0 }],
    ["a correct index out of range", ["A", "B"], 5, undefined],
    ["a correct index given as text", ["A", "B"], "1", undefined],
  ])("a question of %s", (_name, choices, correct, expected) => {
    const { questions } = normalized({ questions: [{ id: "q1", prompt: "Which?", choices, correct }] });
    if (expected === undefined) expect(questions).toEqual([]);
    else expect(questions).toEqual([{ id: "q1", prompt: "Which?", ...expected }]);
  });

  test("gives a repeated question id a new one", () => {
    const question = { id: "same", prompt: "Which?", choices: ["A", "B"], correct: 0 };
    const [first, second] = normalized({ questions: [question, question] }).questions;
    expect(first.id).toBe("same");
    expect(second.id).toMatch(/^q-[0-9a-f]{12}$/);
  });

  test.each([
    ["en", true],
    ["pt-BR", true],
    ["zh-Hant-TW", true],
    ["english", false],
    ["e", false],
    ["en_US", false],
  ])("language %s is kept: %s", (language, kept) => {
    expect(normalized({ language }).language).toBe(kept ? language : undefined);
  });

  test("branding and source keep their valid members, and are left out when nothing valid is left", () => {
    expect(normalized({ branding: { accentColor: "#ABC", logoAssetId: "logo.png", hideAttribution: false } }).branding).toEqual({
      accentColor: "#abc",
      logoAssetId: "logo.png",
    });
    expect(normalized({ branding: { accentColor: "red", hideAttribution: "yes" } }).branding).toBeUndefined();
    expect(normalized({ source: { kind: "desktop", captureId: " cap 1 ", capturedAt: 12.6, client: "Tovrenic 1.0" } }).source).toEqual({
      kind: "desktop",
      captureId: "cap 1",
      capturedAt: 13,
      client: "Tovrenic 1.0",
    });
    expect(normalized({ source: { kind: "somewhere", captureId: "x" } }).source).toBeUndefined();
  });
});

describe("blocks", () => {
  test("looks at only the first 1,000 members and keeps at most 500", () => {
    const invalid = Array.from({ length: 1000 }, () => ({ kind: "nothing" }));
    const valid = Array.from({ length: 200 }, (_, index) => ({ kind: "text", text: `t${index}` }));
    expect(normalized({ blocks: [...invalid, ...valid] }).blocks).toEqual([]);
    const many = Array.from({ length: 700 }, (_, index) => ({ id: `b${index}`, kind: "text", text: `t${index}` }));
    const { blocks } = normalized({ blocks: many });
    expect(blocks).toHaveLength(500);
    expect(blocks[499].id).toBe("b499");
  });

  test("keeps the first of two equal ids and gives the second a new one with its kind as prefix", () => {
    const { blocks } = normalized({ blocks: [{ id: "same", kind: "text", text: "a" }, { id: "same", kind: "header", text: "b" }] });
    expect(blocks[0].id).toBe("same");
    expect(blocks[1].id).toMatch(/^header-[0-9a-f]{12}$/);
  });

  test("gives a block with an unusable id a new one", () => {
    expect(onlyBlock<StepBlock>({ id: "has space", kind: "step", text: "Open" }).id).toMatch(/^step-[0-9a-f]{12}$/);
  });

  test.each([
    ["a step with only an empty text", { kind: "step", text: "  " }],
    ["a header of white space", { kind: "header", text: " \t " }],
    ["a callout without text or title", { kind: "callout", text: " " }],
    ["an empty text block", { kind: "text", text: "" }],
    ["an image block without an image", { kind: "image", caption: "x" }],
    ["a video without an id or address", { kind: "video", video: { startMs: 0 } }],
    ["an unknown kind", { kind: "table", text: "x" }],
    ["a member that is not an object", "step"],
  ])("drops %s", (_name, block) => {
    expect(normalized({ blocks: [block] }).blocks).toEqual([]);
  });

  test.each([
    [{ kind: "callout", tone: "shout", text: "Careful" }, { tone: "note", text: "Careful" }],
    [{ kind: "header", level: 3, text: "Setup" }, { level: 1, text: "Setup" }],
    [{ kind: "header", level: 2, text: "Setup" }, { level: 2, text: "Setup" }],
  ])("repairs %j", (block, expected) => {
    expect(onlyBlock(block)).toMatchObject(expected);
  });

  test("writes a step's members in order and keeps only what its rules allow", () => {
    const step = onlyBlock<StepBlock>({
      id: "s1",
      kind: "step",
      capturedAt: 5,
      text: "Click **Save**",
      action: { type: "type", valueHidden: true, hiddenAs: "your password", value: "hunter2", submitKey: "Enter", containerRole: "grid" },
      target: { label: "Save", role: "button", rect: { x: 790, y: 10, width: 40, height: 20 }, url: "javascript:alert(1)" },
      image: { ...image, sourceAssetId: "shot-1.png", annotations: { version: 1 } },
      imageHidden: true,
      pendingFrame: { timeMs: 10 },
      textEdited: "yes",
    });
    expect(Object.keys(step)).toEqual(["id", "kind", "text", "action", "target", "image", "imageHidden", "capturedAt"]);
    expect(step.action).toEqual({ type: "type", valueHidden: true, hiddenAs: "your password", submitKey: "Enter" });
    expect(step.target).toEqual({ label: "Save", role: "button", rect: { x: 790, y: 10, width: 10, height: 20 } });
    expect(step.image).toEqual({ ...image, viewMode: "auto" });
  });

  test("an unknown action type drops the action, and a step target without an image loses its rectangle", () => {
    const step = onlyBlock<StepBlock>({ kind: "step", text: "Go", action: { type: "teleport" }, target: { rect: { x: 0, y: 0, width: 5, height: 5 } } });
    expect(step.action).toBeUndefined();
    expect(step.target).toBeUndefined();
  });

  test("turns a target rectangle with a negative width around and clips it to the image", () => {
    const step = onlyBlock<StepBlock>({ kind: "step", text: "Go", image, target: { rect: { x: 100, y: 590, width: -150, height: 30 } } });
    expect(step.target?.rect).toEqual({ x: 0, y: 590, width: 100, height: 10 });
  });

  test.each([
    ["a custom view mode with no usable view", { viewMode: "custom", view: { x: 900, y: 0, width: 10, height: 10 } }, { viewMode: "auto" }],
    ["a custom view mode with a view", { viewMode: "custom", view: { x: 10, y: 10, width: 100, height: 50 } }, { viewMode: "custom", view: { x: 10, y: 10, width: 100, height: 50 } }],
    ["an original equal to the shown image", { sourceAssetId: "shot-1.png" }, { sourceAssetId: undefined }],
    ["annotations without an original", { annotations: { version: 1 } }, { annotations: undefined }],
    ["annotations with an original", { sourceAssetId: "raw.png", annotations: { version: 1, entries: [] } }, { annotations: { version: 1, entries: [] } }],
    ["sides out of range", { width: 0, height: 250_000.4 }, { width: 1, height: 100_000 }],
    ["a pixel ratio out of range", { pixelRatio: 20 }, { pixelRatio: 8 }],
    ["a click outside the image", { click: { x: -5, y: 9000 } }, { click: { x: 0, y: 600 } }],
  ])("an image with %s", (_name, extra, expected) => {
    const block = onlyBlock<ImageBlock>({ kind: "image", image: { ...image, ...extra } });
    for (const [key, value] of Object.entries(expected)) expect(block.image[key as keyof typeof block.image]).toEqual(value);
  });

  test("an image needs a usable id and both sides", () => {
    expect(normalized({ blocks: [{ kind: "image", image: { assetId: "a b", width: 1, height: 1 } }] }).blocks).toEqual([]);
    expect(normalized({ blocks: [{ kind: "image", image: { assetId: "a", width: 1 } }] }).blocks).toEqual([]);
  });

  test("suggested redactions keep at most 100 with a rectangle in the image, with kinds and sources repaired", () => {
    const redactions = [
      { id: "r1", rect: { x: 1, y: 1, width: 10, height: 10 }, kind: "email", source: "ocr" },
      { rect: { x: 1, y: 1, width: 10, height: 10 }, kind: "shoe size", source: "guess" },
      { id: "r3", rect: { x: 900, y: 1, width: 10, height: 10 } },
      ...Array.from({ length: 150 }, () => ({ rect: { x: 0, y: 0, width: 2, height: 2 } })),
    ];
    const { image: ref } = onlyBlock<ImageBlock>({ kind: "image", image: { ...image, suggestedRedactions: redactions } });
    expect(ref.suggestedRedactions?.[0]).toEqual(redactions[0]);
    expect(ref.suggestedRedactions?.[1]).toMatchObject({ kind: "custom", source: "manual", id: expect.stringMatching(/^redact-/) });
    expect(ref.suggestedRedactions).toHaveLength(99);
  });

  test.each([
    [{ videoId: "v1", startMs: 5000, endMs: 5000 }, { videoId: "v1", startMs: 5000 }],
    [{ shareUrl: "https://example.com/v/1", startMs: -4, endMs: 90_000_000 }, { shareUrl: "https://example.com/v/1", startMs: 0, endMs: 86_400_000 }],
    [{ videoId: "v1", startMs: "2" }, { videoId: "v1", startMs: 0 }],
  ])("video %j becomes %j", (video, expected) => {
    expect(onlyBlock<VideoBlock>({ kind: "video", video }).video).toEqual(expected);
  });

  test("a pending frame is kept only without an image, with its marks checked", () => {
    const step = onlyBlock<StepBlock>({
      kind: "step",
      text: "",
      pendingFrame: {
        timeMs: 1234.5,
        raw: true,
        click: { x: 2, y: 0.5 },
        error: "  Could   not read  ",
        marks: [
          { kind: "rect", x: 0.1, y: 0.1, width: 0.2, height: 0.2, color: "#FF0000" },
          { kind: "rect", x: 0.1, y: 0.1, width: 0.2 },
          { kind: "arrow", x: 0, y: 0, x2: 1.5, y2: 1 },
          { kind: "text", x: 0, y: 0 },
          { kind: "badge", x: -1, y: 0.5, width: 0 },
        ],
      },
    });
    expect(step.pendingFrame).toEqual({
      timeMs: 1235,
      raw: true,
      click: { x: 1, y: 0.5 },
      marks: [
        { kind: "rect", x: 0.1, y: 0.1, width: 0.2, height: 0.2, color: "#ff0000" },
        { kind: "arrow", x: 0, y: 0, x2: 1, y2: 1 },
        { kind: "badge", x: 0, y: 0.5 },
      ],
      error: "Could not read",
    });
    expect(onlyBlock<StepBlock>({ kind: "step", text: "x", image, pendingFrame: { timeMs: 1 } }).pendingFrame).toBeUndefined();
  });

  test("normalising twice changes nothing", () => {
    const once = normalized({
      title: "Guide",
      blocks: [
        { id: "s1", kind: "step", text: "Open", image: { ...image, suggestedRedactions: [{ id: "r", rect: { x: 0, y: 0, width: 5, height: 5 } }] } },
        { id: "h1", kind: "header", text: "Next", level: 2 },
        { id: "v1", kind: "video", video: { videoId: "abc", startMs: 10 }, poster: image },
      ],
      questions: [{ id: "q1", prompt: "Which?", choices: ["A", "B"], correct: 1 }],
    });
    expect(normalizeSopDocument(JSON.parse(JSON.stringify(once)))).toEqual(once);
  });
});
