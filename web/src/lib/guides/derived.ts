// What the guide screens, exports and uploads derive from a normalised guide document: new
// documents and blocks, validation, step numbers, outline, statistics, the images it refers to,
// their remapping, and the form that leaves the machine.
import {
  MAX_BLOCKS,
  UNTITLED_GUIDE,
  defaultHighlight,
  type CalloutBlock,
  type HeaderBlock,
  type ImageRef,
  type SopBlock,
  type SopDocument,
  type SopSource,
  type StepBlock,
  type StepTarget,
  type VideoBlock,
} from "./document";
import { inlinePlainText } from "./markup";
import { newId } from "./text";

export const MAX_DOCUMENT_BYTES = 900_000;

export interface SopProblem {
  level: "warning" | "error";
  message: string;
  blockId?: string;
}

export interface NewSopDocumentOptions {
  title?: string;
  summary?: string;
  category?: string;
  language?: string;
  blocks?: SopBlock[];
  source?: SopSource;
}

export function newSopDocument(options: NewSopDocumentOptions = {}): SopDocument {
  const document: SopDocument = {
    version: 1,
    title: (options.title ?? "").trim().slice(0, 160) || UNTITLED_GUIDE,
    summary: (options.summary ?? "").slice(0, 500),
    category: (options.category ?? "").slice(0, 80),
    tags: [],
    settings: { highlight: defaultHighlight(), numbering: "continuous", defaultViewMode: "auto" },
    blocks: (options.blocks ?? []).slice(0, MAX_BLOCKS),
    resources: [],
    questions: [],
    passPercent: 80,
  };
  if (options.language) document.language = options.language;
  if (options.source) document.source = options.source;
  return document;
}

export function newSopBlock(
  kind: "step" | "text" | "callout" | "header",
  options: { text?: string; tone?: CalloutBlock["tone"]; level?: HeaderBlock["level"] } = {},
): SopBlock {
  const id = newId(kind);
  switch (kind) {
    case "step":
      return { id, kind, text: options.text ?? "New step" };
    case "text":
      return { id, kind, text: options.text ?? "" };
    case "callout":
      return { id, kind, tone: options.tone ?? "tip", text: options.text ?? "" };
    case "header":
      return { id, kind, level: options.level ?? 1, text: options.text ?? "New section" };
  }
}

export function sopDocumentBytes(document: SopDocument): number {
  return new TextEncoder().encode(JSON.stringify(document)).length;
}

function blockImage(block: SopBlock): ImageRef | undefined {
  return block.kind === "step" || block.kind === "image" ? block.image : undefined;
}

export function validateSopDocument(document: SopDocument): SopProblem[] {
  const problems: SopProblem[] = [];
  const title = document.title.trim();
  if (title === "" || title === UNTITLED_GUIDE) problems.push({ level: "warning", message: "Give the guide a title." });
  if (!document.blocks.some((block) => block.kind === "step")) problems.push({ level: "error", message: "Add at least one step." });
  for (const block of document.blocks) {
    if (block.kind === "step" && block.text.trim() === "")
      problems.push({ level: "warning", message: "This step has no instruction.", blockId: block.id });
    const pending = blockImage(block)?.suggestedRedactions?.length ?? 0;
    if (pending > 0)
      problems.push({
        level: "warning",
        message: `${pending} possible sensitive ${pending === 1 ? "area" : "areas"} to review.`,
        blockId: block.id,
      });
  }
  if (sopDocumentBytes(document) > MAX_DOCUMENT_BYTES)
    problems.push({ level: "error", message: "This guide is too large to save. Split it into two guides." });
  return problems;
}

// The number shown for each step, by block id; "per-section" numbering starts again after every
// level-1 header.
export function sopStepNumbers(document: SopDocument): Map<string, number> {
  const numbers = new Map<string, number>();
  let count = 0;
  for (const block of document.blocks) {
    if (block.kind === "header" && block.level === 1 && document.settings.numbering === "per-section") count = 0;
    if (block.kind === "step") numbers.set(block.id, ++count);
  }
  return numbers;
}

export interface SopOutlineEntry {
  id: string;
  text: string;
  level: 1 | 2;
  firstStep?: number;
}

export function sopOutline(document: SopDocument): SopOutlineEntry[] {
  const numbers = sopStepNumbers(document);
  const outline: SopOutlineEntry[] = [];
  document.blocks.forEach((block, index) => {
    if (block.kind !== "header") return;
    const entry: SopOutlineEntry = { id: block.id, text: inlinePlainText(block.text), level: block.level };
    const next = document.blocks.slice(index + 1).find((later) => later.kind === "step" || later.kind === "header");
    if (next?.kind === "step") entry.firstStep = numbers.get(next.id);
    outline.push(entry);
  });
  return outline;
}

export interface SopStats {
  steps: number;
  screenshots: number;
  sections: number;
  words: number;
  minutes: number;
  pendingRedactions: number;
}

function wordCount(text: string | undefined): number {
  if (!text) return 0;
  return inlinePlainText(text).split(/\s+/).filter((word) => word !== "").length;
}

function blockTexts(block: SopBlock): (string | undefined)[] {
  switch (block.kind) {
    case "step":
      return [block.text, block.note, block.description];
    case "header":
    case "text":
      return [block.text];
    case "callout":
      return [block.title, block.text];
    case "image":
    case "video":
      return [block.caption];
  }
}

export function sopStats(document: SopDocument): SopStats {
  let steps = 0;
  let screenshots = 0;
  let sections = 0;
  let pendingRedactions = 0;
  let words = wordCount(document.title) + wordCount(document.summary);
  for (const block of document.blocks) {
    if (block.kind === "step") {
      steps++;
      if (block.image && !block.imageHidden) screenshots++;
    }
    if (block.kind === "image") screenshots++;
    if (block.kind === "header" && block.level === 1) sections++;
    if ((blockImage(block)?.suggestedRedactions?.length ?? 0) > 0) pendingRedactions++;
    for (const text of blockTexts(block)) words += wordCount(text);
  }
  return { steps, screenshots, sections, words, minutes: Math.max(1, Math.round(words / 200 + steps / 6)), pendingRedactions };
}

function blockImages(block: SopBlock): ImageRef[] {
  if (block.kind === "step" || block.kind === "image") return block.image ? [block.image] : [];
  if (block.kind === "video") return block.poster ? [block.poster] : [];
  return [];
}

// The distinct image ids the guide shows, in document order; the unedited originals too when asked.
export function sopAssetIds(document: SopDocument, includeSources = false): string[] {
  const ids = new Set<string>();
  const add = (id: string | undefined) => id !== undefined && ids.add(id);
  add(document.coverAssetId);
  add(document.branding?.logoAssetId);
  for (const block of document.blocks)
    for (const image of blockImages(block)) {
      add(image.assetId);
      add(image.renderedAssetId);
      if (includeSources) add(image.sourceAssetId);
    }
  return [...ids];
}

type AssetMapping = Map<string, string> | Record<string, string>;

function lookup(mapping: AssetMapping, id: string): string | undefined {
  return mapping instanceof Map ? mapping.get(id) : Object.prototype.hasOwnProperty.call(mapping, id) ? mapping[id] : undefined;
}

function remapImage(image: ImageRef, mapping: AssetMapping): ImageRef {
  const copy: ImageRef = { ...image, assetId: lookup(mapping, image.assetId) ?? image.assetId };
  for (const key of ["sourceAssetId", "renderedAssetId"] as const) {
    const id = image[key];
    if (id === undefined) continue;
    const mapped = lookup(mapping, id);
    if (mapped === undefined) delete copy[key];
    else copy[key] = mapped;
  }
  return copy;
}

// A copy with the image ids replaced through `mapping`: shown images keep an id the mapping does
// not know, originals, renderings, the cover and the logo lose it.
export function remapSopAssets(document: SopDocument, mapping: AssetMapping): SopDocument {
  const copy: SopDocument = structuredClone(document);
  copy.blocks = copy.blocks.map((block) => {
    if ((block.kind === "step" || block.kind === "image") && block.image) return { ...block, image: remapImage(block.image, mapping) };
    if (block.kind === "video" && block.poster) return { ...block, poster: remapImage(block.poster, mapping) };
    return block;
  });
  if (copy.coverAssetId !== undefined) {
    const cover = lookup(mapping, copy.coverAssetId);
    if (cover === undefined) delete copy.coverAssetId;
    else copy.coverAssetId = cover;
  }
  if (copy.branding?.logoAssetId !== undefined) {
    const logo = lookup(mapping, copy.branding.logoAssetId);
    if (logo === undefined) delete copy.branding.logoAssetId;
    else copy.branding.logoAssetId = logo;
  }
  return copy;
}

function shareableImage(image: ImageRef): ImageRef {
  const { sourceAssetId: _source, annotations: _annotations, suggestedRedactions: _redactions, ...rest } = image;
  return rest;
}

// Members are deleted or replaced in place, so the copy keeps the document's key order.
function shareableStep(step: StepBlock): StepBlock {
  const shared: StepBlock = { ...step };
  for (const key of ["textEdited", "capturedAt", "videoId", "pendingFrame", "imageHidden"] as const) delete shared[key];
  if (step.action) shared.action = { type: step.action.type };
  if (step.target) {
    const { label, role, rect } = step.target;
    const kept: StepTarget = { ...(label !== undefined && { label }), ...(role !== undefined && { role }), ...(rect !== undefined && { rect }) };
    if (Object.keys(kept).length > 0) shared.target = kept;
    else delete shared.target;
  }
  if (step.image && !step.imageHidden) shared.image = shareableImage(step.image);
  else delete shared.image;
  return shared;
}

function shareableVideo(block: VideoBlock): VideoBlock {
  // With a share address the video is found by it; without one only the times are left.
  const video = { ...block.video };
  delete video.videoId;
  const shared: VideoBlock = { ...block, video };
  if (block.poster) shared.poster = shareableImage(block.poster);
  return shared;
}

// The form that leaves the machine: no originals, edit documents, suggestions, capture details
// or hidden pictures.
export function shareableSopDocument(document: SopDocument): SopDocument {
  const copy: SopDocument = structuredClone(document);
  copy.blocks = copy.blocks.map((block) => {
    switch (block.kind) {
      case "step":
        return shareableStep(block);
      case "image":
        return { ...block, image: shareableImage(block.image) };
      case "video":
        return shareableVideo(block);
      default:
        return block;
    }
  });
  if (copy.source) copy.source = { kind: copy.source.kind };
  return copy;
}
