// A guide as a Quorvel exchange file ("tovrenic.sop.quorvel/v1"): plain text within fixed
// limits, a checklist, resources, a quiz and numbered steps, with a content hash and a stable
// external id so that the receiving product recognises updates of the same guide.
import { sopStepNumbers } from "./derived";
import { UNTITLED_GUIDE, type CalloutBlock, type SopDocument } from "./document";
import { publicImageAddress } from "./exportPlan";
import { inlinePlainText } from "./markup";

export const QUORVEL_FORMAT = "tovrenic.sop.quorvel/v1";

const LIMITS = {
  title: 160,
  summary: 500,
  category: 80,
  body: 30_000,
  checklist: 30,
  checklistItem: 240,
  resources: 12,
  resourceLabel: 120,
  questions: 10,
  choices: 6,
  prompt: 500,
  choice: 300,
  changeNote: 500,
};

export interface QuorvelRequest {
  uid: string;
  publishedVersion: number | null;
  changeNote?: string;
  origin?: string;
  access?: string;
  shareToken?: string;
  videoUrl?: string;
  now?: () => Date;
}

export interface QuorvelQuestion {
  prompt: string;
  choices: string[];
  correct: number;
}

export interface QuorvelStep {
  number: number;
  title: string;
  text: string;
  section?: string;
  imageUrl?: string;
  timestampSec?: number;
}

export interface QuorvelFile {
  format: string;
  externalId: string;
  revision: number;
  contentHash: string;
  sourceUrl: string;
  title: string;
  summary: string;
  category: string;
  content: {
    body: string;
    checklist: string[];
    resources: { label: string; url: string }[];
    videoUrl?: string;
    questions: QuorvelQuestion[];
    passPercent: number;
  };
  changeNote: string;
  steps: QuorvelStep[];
  exportedAt: string;
}

export function shorten(text: string, limit: number): string {
  const trimmed = text.trim();
  return trimmed.length > limit ? `${trimmed.slice(0, limit - 1).trimEnd()}…` : trimmed;
}

// An https address without user name or password, in its normalised form.
export function httpsAddress(value: unknown): string | undefined {
  if (typeof value !== "string" || value.length > 2000) return undefined;
  try {
    const url = new URL(value);
    return url.protocol === "https:" && url.username === "" && url.password === "" ? url.href : undefined;
  } catch {
    return undefined;
  }
}

// 32-bit FNV-1a over the UTF-16 code units, as eight lower-case hexadecimal digits.
export function fnv1a(text: string): string {
  let hash = 2166136261;
  for (let index = 0; index < text.length; index++) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

const CALLOUT_LABELS: Record<CalloutBlock["tone"], string> = { tip: "Tip", note: "Note", warning: "Warning", danger: "Important", success: "Done" };

const plain = (text: string | undefined) => inlinePlainText(text ?? "").trim();

function joined(texts: string[], separator: string): string {
  return texts.filter((text) => text !== "").join(separator);
}

function bodyText(document: SopDocument, numbers: Map<string, number>, source: string | undefined, title: string): string {
  const parts: string[] = [];
  if (plain(document.summary) !== "") parts.push(plain(document.summary));
  for (const block of document.blocks) {
    switch (block.kind) {
      case "header":
        parts.push(block.level === 1 ? plain(block.text).toUpperCase() : plain(block.text));
        break;
      case "step": {
        const detail = joined([plain(block.note), plain(block.description)], "\n");
        parts.push(`${numbers.get(block.id)}. ${plain(block.text) || "Step"}${detail ? `\n${detail}` : ""}`);
        break;
      }
      case "callout":
        parts.push(`${CALLOUT_LABELS[block.tone]}: ${joined([plain(block.title), plain(block.text)], " — ")}`);
        break;
      case "text":
        parts.push(plain(block.text));
        break;
      case "image":
      case "video":
        parts.push(plain(block.caption));
        break;
    }
  }
  const ending = source ? `\n\nFull guide with screenshots: ${source}` : "";
  const continuation = `\n\n… continued in the full guide${source ? `: ${source}` : "."}`;
  let text = "";
  for (const part of parts.filter((candidate) => candidate !== "")) {
    const next = text === "" ? part : `${text}\n\n${part}`;
    if (next.length + ending.length > LIMITS.body) {
      return text.slice(0, LIMITS.body - continuation.length).trimEnd() + continuation;
    }
    text = next;
  }
  return (text === "" ? title : text) + ending;
}

function checklist(document: SopDocument, numbers: Map<string, number>): string[] {
  const steps = document.blocks.filter((block) => block.kind === "step");
  const sections = document.blocks.filter((block) => block.kind === "header" && block.level === 1);
  let items: string[];
  if (steps.length <= LIMITS.checklist) items = steps.map((step) => plain(step.kind === "step" ? step.text : ""));
  else if (sections.length >= 2 && sections.length <= LIMITS.checklist)
    items = sections.map((header) => `Complete “${plain(header.kind === "header" ? header.text : "")}”`);
  else
    items = [
      ...steps.slice(0, LIMITS.checklist - 1).map((step) => plain(step.kind === "step" ? step.text : "")),
      `Complete steps ${numbers.get(steps[LIMITS.checklist - 1].id)}–${steps.length}`,
    ];
  const seen = new Set<string>();
  return items.map((item, index) => {
    let text = shorten(item, LIMITS.checklistItem) || `Step ${index + 1}`;
    if (seen.has(text)) text = shorten(`${text} (step ${index + 1})`, LIMITS.checklistItem);
    seen.add(text);
    return text;
  });
}

export function sopToQuorvel(document: SopDocument, request: QuorvelRequest): QuorvelFile {
  const numbers = sopStepNumbers(document);
  const shared = request.access !== undefined && request.access !== "private" && !!request.shareToken;
  const byLink = request.access === "link" && !!request.shareToken;
  const origin = (request.origin ?? "").replace(/\/+$/, "");
  const sourceUrl = shared ? `${origin}/p/${encodeURIComponent(request.shareToken!)}` : "";
  const validSource = httpsAddress(sourceUrl);
  const title = shorten(plain(document.title), LIMITS.title) || UNTITLED_GUIDE;

  const resources: { label: string; url: string }[] = [];
  const addresses = new Set<string>();
  const addResource = (label: string, url: string | undefined) => {
    if (!url || label === "" || addresses.has(url) || resources.length >= LIMITS.resources) return;
    addresses.add(url);
    resources.push({ label, url });
  };
  addResource("Full guide with screenshots", validSource);
  for (const resource of document.resources) addResource(shorten(plain(resource.label), LIMITS.resourceLabel), httpsAddress(resource.url));

  const questions = document.questions.slice(0, LIMITS.questions).flatMap((question) => {
    const choices = question.choices.slice(0, LIMITS.choices).map((choice) => shorten(plain(choice), LIMITS.choice));
    if (question.correct < 0 || question.correct >= choices.length || new Set(choices).size !== choices.length) return [];
    return [{ prompt: shorten(plain(question.prompt), LIMITS.prompt), choices, correct: question.correct }];
  });

  const firstVideo = document.blocks.find((block) => block.kind === "video" && block.video.shareUrl);
  const videoUrl = httpsAddress(request.videoUrl ?? (firstVideo?.kind === "video" ? firstVideo.video.shareUrl : undefined));

  let section: string | undefined;
  const steps: QuorvelStep[] = [];
  for (const block of document.blocks) {
    if (block.kind === "header" && block.level === 1) section = plain(block.text);
    if (block.kind !== "step") continue;
    const position = steps.length + 1;
    const step: QuorvelStep = {
      number: numbers.get(block.id) ?? position,
      title: plain(block.text) || `Step ${position}`,
      text: joined([plain(block.note), plain(block.description)], "\n\n"),
    };
    if (section !== undefined) step.section = section;
    if (byLink && block.image && !block.imageHidden) {
      const imageUrl = httpsAddress(publicImageAddress(origin, request.shareToken!, block.image.renderedAssetId ?? block.image.assetId));
      if (imageUrl) step.imageUrl = imageUrl;
    }
    if (block.timestampMs !== undefined) step.timestampSec = Math.round(block.timestampMs / 100) / 10;
    steps.push(step);
  }

  const summary = shorten(plain(document.summary), LIMITS.summary);
  const category = shorten(plain(document.category) || "General", LIMITS.category);
  const content: QuorvelFile["content"] = {
    body: bodyText(document, numbers, validSource, title),
    checklist: checklist(document, numbers),
    resources,
    ...(videoUrl ? { videoUrl } : {}),
    questions,
    passPercent: Math.min(100, Math.max(1, Math.round(document.passPercent || 80))),
  };
  return {
    format: QUORVEL_FORMAT,
    externalId: `tovrenic-sop-${request.uid}`,
    revision: Math.max(0, Math.round(request.publishedVersion ?? 0)),
    contentHash: fnv1a(JSON.stringify({ title, summary, category, content, steps })),
    sourceUrl,
    title,
    summary,
    category,
    content,
    changeNote: shorten(request.changeNote ?? "", LIMITS.changeNote),
    steps,
    exportedAt: (request.now?.() ?? new Date()).toISOString(),
  };
}

export function quorvelText(file: QuorvelFile): string {
  return `${JSON.stringify(file, null, 2)}\n`;
}

// What the receiving product would refuse, in a fixed order; empty when the file is fine.
export function quorvelProblems(file: QuorvelFile): string[] {
  const problems: string[] = [];
  const { content } = file;
  if (file.title === "" || file.title.length > LIMITS.title) problems.push("title");
  if (file.summary.length > LIMITS.summary) problems.push("summary");
  if (file.category === "" || file.category.length > LIMITS.category) problems.push("category");
  if (content.body.length > LIMITS.body) problems.push(`body is ${content.body.length} characters`);
  if (content.checklist.length > LIMITS.checklist) problems.push(`${content.checklist.length} checklist items`);
  if (content.checklist.some((item) => item.trim() === "" || item.length > LIMITS.checklistItem)) problems.push("checklist item length");
  if (new Set(content.checklist).size !== content.checklist.length) problems.push("duplicate checklist items");
  if (content.resources.length > LIMITS.resources) problems.push(`${content.resources.length} resources`);
  if (content.resources.some((resource) => resource.label === "" || resource.label.length > LIMITS.resourceLabel || !httpsAddress(resource.url)))
    problems.push("resource label or URL");
  if (content.videoUrl !== undefined && !httpsAddress(content.videoUrl)) problems.push("video URL");
  if (content.questions.length > LIMITS.questions) problems.push("questions");
  for (const question of content.questions)
    if (
      question.choices.length < 2 ||
      question.choices.length > LIMITS.choices ||
      question.correct < 0 ||
      question.correct >= question.choices.length ||
      new Set(question.choices).size !== question.choices.length
    )
      problems.push("question choices");
  if (content.passPercent < 1 || content.passPercent > 100) problems.push("pass percent");
  if (file.steps.some((step) => step.imageUrl !== undefined && !httpsAddress(step.imageUrl))) problems.push("step image URL");
  return problems;
}
