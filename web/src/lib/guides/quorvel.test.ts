import { describe, expect, test } from "vitest";
import { normalizeSopDocument, type SopDocument } from "./document";
import { exportBaseName, exportImagePlan } from "./exportPlan";
import { fnv1a, quorvelProblems, shorten, sopToQuorvel } from "./quorvel";

function guide(input: Record<string, unknown>): SopDocument {
  const document = normalizeSopDocument({ version: 1, title: "Guide", ...input });
  if (!document) throw new Error("refused");
  return document;
}

const steps = (count: number, text = (index: number) => `Do ${index + 1}`) =>
  Array.from({ length: count }, (_, index) => ({ id: `s${index}`, kind: "step", text: text(index) }));
const shared = { uid: "abc", publishedVersion: 2, origin: "https://app.example/", access: "link", shareToken: "tok en" };
const now = () => new Date(Date.UTC(2025, 0, 1));

describe("the exchange file", () => {
  test("a private guide has no source address, screenshots line, resource or step images", () => {
    const document = guide({ blocks: [{ id: "s", kind: "step", text: "Open", image: { assetId: "a", width: 1, height: 1 } }] });
    const file = sopToQuorvel(document, { uid: "abc", publishedVersion: null, access: "private", shareToken: "t" });
    expect(file.sourceUrl).toBe("");
    expect(file.revision).toBe(0);
    expect(file.content.resources).toEqual([]);
    expect(file.steps[0]).not.toHaveProperty("imageUrl");
    expect(file.content.body).toBe("1. Open");
    expect(file.externalId).toBe("tovrenic-sop-abc");
  });

  test("a guide shared by link links its page, its step images and its screenshots line", () => {
    const document = guide({
      blocks: [{ id: "s", kind: "step", text: "Open", timestampMs: 12_345, image: { assetId: "a", renderedAssetId: "a-framed", width: 1, height: 1 } }],
      resources: [{ url: "https://app.example/p/tok%20en", label: "Again" }, { url: "http://plain.example/", label: "Plain" }, { url: "https://docs.example/", label: "Docs" }],
    });
    const file = sopToQuorvel(document, shared);
    expect(file.sourceUrl).toBe("https://app.example/p/tok%20en");
    expect(file.content.resources).toEqual([
      { label: "Full guide with screenshots", url: "https://app.example/p/tok%20en" },
      { label: "Docs", url: "https://docs.example/" },
    ]);
    expect(file.steps[0]).toEqual({ number: 1, title: "Open", text: "", imageUrl: "https://app.example/p/tok%20en/image/a-framed", timestampSec: 12.3 });
    expect(file.content.body).toBe("1. Open\n\nFull guide with screenshots: https://app.example/p/tok%20en");
  });

  test("45 steps in three sections make one checklist item per section; in one section 29 steps and the rest", () => {
    const withSections = guide({ blocks: [0, 1, 2].flatMap((section) => [{ id: `h${section}`, kind: "header", text: `Part ${section}` }, ...steps(15).map((step) => ({ ...step, id: `${step.id}x${section}` }))]) });
    expect(sopToQuorvel(withSections, shared).content.checklist).toEqual(["Complete “Part 0”", "Complete “Part 1”", "Complete “Part 2”"]);
    const oneSection = guide({ blocks: [{ id: "h", kind: "header", text: "All" }, ...steps(45)] });
    const list = sopToQuorvel(oneSection, shared).content.checklist;
    expect(list).toHaveLength(30);
    expect(list.at(-1)).toBe("Complete steps 30–45");
  });

  test("a repeated checklist item names its step", () => {
    expect(sopToQuorvel(guide({ blocks: steps(3, () => "Save") }), shared).content.checklist).toEqual(["Save", "Save (step 2)", "Save (step 3)"]);
  });

  test("a question with repeated choices is left out and the file still passes the check", () => {
    const document = guide({ blocks: steps(1), questions: [{ id: "q", prompt: "Which?", choices: ["A", "B"], correct: 0 }] });
    const file = sopToQuorvel(document, shared);
    file.content.questions.push({ prompt: "x", choices: ["A", "A"], correct: 0 });
    expect(quorvelProblems(file)).toEqual(["question choices"]);
    const repeated = { ...document, questions: [{ id: "q", prompt: "Which?", choices: ["Yes  ", "Yes", "No"], correct: 2 }] };
    const clean = sopToQuorvel(repeated, shared);
    expect(clean.content.questions).toEqual([]);
    expect(quorvelProblems(clean)).toEqual([]);
  });

  test("the content hash ignores the export time and follows the steps", () => {
    const document = guide({ blocks: steps(2) });
    const first = sopToQuorvel(document, { ...shared, now });
    const later = sopToQuorvel(document, { ...shared, now: () => new Date(Date.UTC(2030, 0, 1)) });
    expect(later.contentHash).toBe(first.contentHash);
    expect(later.exportedAt).not.toBe(first.exportedAt);
    const changed = sopToQuorvel(guide({ blocks: steps(2, (index) => `Other ${index}`) }), { ...shared, now });
    expect(changed.contentHash).not.toBe(first.contentHash);
    expect(fnv1a("")).toBe("811c9dc5");
    expect(fnv1a("a")).toBe("e40c292c");
  });

  test("a body over 30,000 characters ends with the continuation", () => {
    const document = guide({ blocks: Array.from({ length: 80 }, (_, index) => ({ id: `t${index}`, kind: "text", text: "w".repeat(500) })) });
    const body = sopToQuorvel(document, shared).content.body;
    expect(body.length).toBeLessThanOrEqual(30_000);
    expect(body.endsWith("\n\n… continued in the full guide: https://app.example/p/tok%20en")).toBe(true);
  });

  test("the body is cut before the part that overflows, never inside it", () => {
    // 59 parts of 500 characters fit with the ending; the 60th does not.
    const blocks = Array.from({ length: 70 }, (_, index) => ({
      id: `t${index}`,
      kind: "text",
      text: (index < 59 ? "w" : "Z").repeat(500),
    }));
    const body = sopToQuorvel(guide({ blocks }), shared).content.body;
    const kept = Array.from({ length: 59 }, () => "w".repeat(500)).join("\n\n");
    expect(body).toBe(`${kept}\n\n… continued in the full guide: https://app.example/p/tok%20en`);
  });

  test("texts are shortened with an ellipsis, categories default to General", () => {
    expect(shorten("  abcdef ", 4)).toBe("abc…");
    expect(sopToQuorvel(guide({ category: "" }), shared).category).toBe("General");
  });
});

describe("export names and images", () => {
  test.each([
    ["Über Café — Setup!", null, "uber-cafe-setup-draft"],
    ["!!!", null, "guide-draft"],
    ["Billing", 3, "billing-v3"],
  ])("%s", (title, version, expected) => {
    expect(exportBaseName(title, version)).toBe(expected);
  });

  test("names step images by the running step count and figures by their own count, skipping hidden images", () => {
    const img = (assetId: string) => ({ assetId, width: 10, height: 10 });
    const document = guide({
      blocks: [
        { id: "a", kind: "step", text: "a" },
        { id: "b", kind: "step", text: "b", image: img("b"), imageHidden: true },
        { id: "c", kind: "step", text: "c", image: img("c") },
        ...Array.from({ length: 11 }, (_, index) => ({ id: `f${index}`, kind: "image", image: img(`f${index}`) })),
      ],
      branding: { logoAssetId: "logo-img" },
    });
    const plan = exportImagePlan(document, true);
    expect(plan.map((entry) => entry.name)).toEqual(["step-03", ...Array.from({ length: 11 }, (_, index) => `figure-${String(index + 1).padStart(2, "0")}`), "logo"]);
    expect(plan[0].alt).toBe("Step 3: c");
    expect(exportImagePlan(document).some((entry) => entry.role === "logo")).toBe(false);
  });
});
