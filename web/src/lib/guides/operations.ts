// The pure operations through which the guide editors and the agent tools change a guide
// document. Each returns a new document, or the very same object when nothing changed, so that
// callers can tell a no-op without comparing contents.
import { stepInstruction } from "./capture";
import {
  MAX_BLOCKS,
  type CalloutBlock,
  type HeaderBlock,
  type ImageRef,
  type PendingFrame,
  type SopBlock,
  type SopDocument,
  type StepBlock,
  type VideoBlock,
  type VideoRef,
} from "./document";
import { newId } from "./text";

function withBlocks(document: SopDocument, blocks: SopBlock[]): SopDocument {
  return { ...document, blocks };
}

function clampIndex(value: number, max: number): number {
  return Math.min(Math.max(Math.trunc(Number.isFinite(value) ? value : max), 0), max);
}

// Trimmed, the empty ones left out, joined with `separator`.
function joinTexts(texts: (string | undefined)[], separator: string): string {
  return texts
    .map((text) => (text ?? "").trim())
    .filter((text) => text !== "")
    .join(separator);
}

export function insertSopBlocks(document: SopDocument, blocks: readonly SopBlock[], position = document.blocks.length): SopDocument {
  const room = MAX_BLOCKS - document.blocks.length;
  if (blocks.length === 0 || room <= 0) return document;
  const used = new Set(document.blocks.map((block) => block.id));
  const inserted = blocks.slice(0, room).map((block) => {
    const copy = used.has(block.id) ? { ...block, id: newId(block.kind) } : block;
    used.add(copy.id);
    return copy;
  });
  const at = clampIndex(position, document.blocks.length);
  return withBlocks(document, [...document.blocks.slice(0, at), ...inserted, ...document.blocks.slice(at)]);
}

export function insertSopBlocksAfter(document: SopDocument, blockId: string | null, blocks: readonly SopBlock[]): SopDocument {
  if (blockId === null) return insertSopBlocks(document, blocks, 0);
  const index = document.blocks.findIndex((block) => block.id === blockId);
  return insertSopBlocks(document, blocks, index === -1 ? document.blocks.length : index + 1);
}

export function updateSopBlock(document: SopDocument, blockId: string, change: (block: SopBlock) => SopBlock): SopDocument {
  const index = document.blocks.findIndex((block) => block.id === blockId);
  if (index === -1) return document;
  const block = document.blocks[index];
  const changed = change(block);
  if (changed === block) return document;
  const blocks = [...document.blocks];
  blocks[index] = { ...changed, id: block.id } as SopBlock;
  return withBlocks(document, blocks);
}

export function removeSopBlocks(document: SopDocument, blockIds: readonly string[]): SopDocument {
  const removed = new Set(blockIds);
  const blocks = document.blocks.filter((block) => !removed.has(block.id));
  return blocks.length === document.blocks.length ? document : withBlocks(document, blocks);
}

export function moveSopBlocks(document: SopDocument, blockIds: readonly string[], position: number): SopDocument {
  const moving = new Set(blockIds);
  const taken = document.blocks.filter((block) => moving.has(block.id));
  if (taken.length === 0) return document;
  const rest = document.blocks.filter((block) => !moving.has(block.id));
  const at = clampIndex(position, rest.length);
  const blocks = [...rest.slice(0, at), ...taken, ...rest.slice(at)];
  return blocks.every((block, index) => block === document.blocks[index]) ? document : withBlocks(document, blocks);
}

export function moveSopBlockBy(document: SopDocument, blockId: string, offset: number): SopDocument {
  const index = document.blocks.findIndex((block) => block.id === blockId);
  if (index === -1) return document;
  return moveSopBlocks(document, [blockId], clampIndex(index + offset, document.blocks.length - 1));
}

export function duplicateSopBlock(document: SopDocument, blockId: string): SopDocument {
  const index = document.blocks.findIndex((block) => block.id === blockId);
  if (index === -1) return document;
  const original = document.blocks[index];
  const copy = { ...structuredClone(original), id: newId(original.kind) };
  return insertSopBlocks(document, [copy], index + 1);
}

function steps(document: SopDocument, blockIds: readonly string[]): StepBlock[] {
  const wanted = new Set(blockIds);
  return document.blocks.filter((block): block is StepBlock => block.kind === "step" && wanted.has(block.id));
}

function withNote<T extends StepBlock>(step: T, note: string): T {
  const copy = { ...step };
  if (note === "") delete copy.note;
  else copy.note = note;
  return copy;
}

export function mergeSopSteps(document: SopDocument, stepIds: readonly string[]): SopDocument {
  const [first, ...further] = steps(document, stepIds);
  if (!first || further.length === 0) return document;
  const note = joinTexts([first.note, ...further.map((step) => joinTexts([step.text, step.note, step.description], "\n"))], "\n").slice(0, 5000);
  const merged = { ...withNote(first, note), textEdited: true as const };
  const removed = new Set(further.map((step) => step.id));
  return withBlocks(
    document,
    document.blocks.filter((block) => !removed.has(block.id)).map((block) => (block === first ? merged : block)),
  );
}

export function splitSopStep(document: SopDocument, stepId: string, line = 0): SopDocument {
  const index = document.blocks.findIndex((block) => block.id === stepId);
  const step = document.blocks[index];
  if (!step || step.kind !== "step" || document.blocks.length >= MAX_BLOCKS) return document;
  const lines = (step.note ?? "").split("\n");
  const at = Math.max(0, Math.trunc(line));
  const kept = lines.slice(0, at).join("\n").trim();
  const [head = "", ...tail] = lines.slice(at).map((text) => text.trim());
  const added: StepBlock = { id: newId("step"), kind: "step", text: head || "New step", textEdited: true };
  const addedNote = tail.filter((text) => text !== "").join("\n");
  if (addedNote !== "") added.note = addedNote;
  const blocks = [...document.blocks];
  blocks.splice(index, 1, withNote(step, kept), added);
  return withBlocks(document, blocks);
}

function sourceText(block: SopBlock): string {
  switch (block.kind) {
    case "callout":
      return joinTexts([block.title, block.text], " — ");
    case "step":
      return joinTexts([block.text, block.note, block.description], "\n");
    case "header":
    case "text":
      return block.text;
    default:
      return "";
  }
}

export function convertSopBlock(
  document: SopDocument,
  blockId: string,
  kind: "step" | "text" | "callout" | "header",
  options: { tone?: CalloutBlock["tone"]; level?: HeaderBlock["level"] } = {},
): SopDocument {
  const index = document.blocks.findIndex((block) => block.id === blockId);
  const block = document.blocks[index];
  if (!block || block.kind === "image" || block.kind === "video" || (block.kind === "step" && kind === "step")) return document;
  const text = sourceText(block);
  const [firstLine, ...otherLines] = text.split("\n");
  let converted: SopBlock;
  switch (kind) {
    case "step": {
      const step: StepBlock = { id: block.id, kind: "step", text: firstLine.trim() || "New step" };
      if (text.includes("\n")) {
        const note = otherLines.join("\n").trim();
        if (note !== "") step.note = note;
      }
      step.textEdited = true;
      converted = step;
      break;
    }
    case "text":
      converted = { id: block.id, kind: "text", text };
      break;
    case "callout":
      converted = { id: block.id, kind: "callout", tone: options.tone ?? (block.kind === "callout" ? block.tone : "tip"), text };
      break;
    case "header":
      converted = { id: block.id, kind: "header", level: options.level ?? (block.kind === "header" ? block.level : 1), text: firstLine.slice(0, 160) };
      break;
  }
  const blocks = [...document.blocks];
  blocks[index] = converted;
  if (block.kind === "step" && block.image) {
    if (blocks.length >= MAX_BLOCKS) return document;
    blocks.splice(index + 1, 0, { id: newId("image"), kind: "image", image: block.image });
  }
  return withBlocks(document, blocks);
}

function changeStep(document: SopDocument, stepId: string, change: (step: StepBlock) => StepBlock): SopDocument {
  return updateSopBlock(document, stepId, (block) => (block.kind === "step" ? change(block) : block));
}

export function rewordSopStep(document: SopDocument, stepId: string, force = false): SopDocument {
  return changeStep(document, stepId, (step) => {
    if (!step.action || (step.textEdited && !force)) return step;
    const text = stepInstruction(step.action, step.target);
    if (text === step.text && !step.textEdited) return step;
    // Not edited by hand any more; the format keeps only a true flag.
    const { textEdited: _edited, ...rest } = step;
    return { ...rest, text };
  });
}

export function setSopStepText(document: SopDocument, stepId: string, text: string): SopDocument {
  const cut = text.slice(0, 500);
  return changeStep(document, stepId, (step) => (step.text === cut ? step : { ...step, text: cut, textEdited: true }));
}

export interface Moment {
  timeMs: number;
  text?: string;
  note?: string;
  description?: string;
  videoId?: string;
  image?: ImageRef;
  pendingFrame?: PendingFrame;
}

export function newMomentStep(moment: Moment): StepBlock {
  const text = (moment.text ?? "").replace(/\s+/g, " ").trim().slice(0, 500);
  const step: StepBlock = { id: newId("step"), kind: "step", text, timestampMs: Math.max(0, Math.round(moment.timeMs)) };
  const note = (moment.note ?? "").trim().slice(0, 5000);
  const description = (moment.description ?? "").trim().slice(0, 2000);
  if (note !== "") step.note = note;
  if (description !== "") step.description = description;
  if (moment.videoId) step.videoId = moment.videoId;
  if (moment.image) step.image = moment.image;
  else if (moment.pendingFrame) step.pendingFrame = moment.pendingFrame;
  if (text !== "") step.textEdited = true;
  return step;
}

export interface PendingSopFrame {
  blockId: string;
  videoId: string;
  frame: PendingFrame;
}

export function pendingSopFrames(document: SopDocument): PendingSopFrame[] {
  return document.blocks.flatMap((block) => {
    if (block.kind !== "step" || !block.pendingFrame || block.image) return [];
    const videoId = block.videoId ?? document.source?.videoId;
    return videoId ? [{ blockId: block.id, videoId, frame: block.pendingFrame }] : [];
  });
}

export function fillPendingFrame(document: SopDocument, stepId: string, image: ImageRef): SopDocument {
  return changeStep(document, stepId, (step) => {
    const filled: ImageRef = structuredClone(image);
    const click = step.pendingFrame?.click;
    if (click && !filled.click) filled.click = { x: Math.round(click.x * filled.width), y: Math.round(click.y * filled.height) };
    const { pendingFrame: _frame, ...rest } = step;
    return { ...rest, image: filled };
  });
}

export function failPendingFrame(document: SopDocument, stepId: string, message: string): SopDocument {
  return changeStep(document, stepId, (step) =>
    step.pendingFrame ? { ...step, pendingFrame: { ...step.pendingFrame, error: message.slice(0, 200) } } : step,
  );
}

export function clearPendingFrameErrors(document: SopDocument): SopDocument {
  if (!document.blocks.some((block) => block.kind === "step" && block.pendingFrame?.error !== undefined)) return document;
  return withBlocks(
    document,
    document.blocks.map((block) => {
      if (block.kind !== "step" || block.pendingFrame?.error === undefined) return block;
      const { error: _error, ...frame } = block.pendingFrame;
      return { ...block, pendingFrame: frame };
    }),
  );
}

export interface VideoInput {
  startMs: number;
  endMs?: number;
  videoId?: string;
  shareUrl?: string;
}

export function newVideoBlock(video: VideoInput, caption?: string): VideoBlock {
  const startMs = Math.max(0, Math.round(video.startMs));
  const ref = {} as VideoRef;
  if (video.videoId) ref.videoId = video.videoId;
  if (video.shareUrl) ref.shareUrl = video.shareUrl;
  ref.startMs = startMs;
  if (video.endMs !== undefined && Math.round(video.endMs) > startMs) ref.endMs = Math.round(video.endMs);
  const block: VideoBlock = { id: newId("video"), kind: "video", video: ref };
  const text = (caption ?? "").replace(/\s+/g, " ").trim().slice(0, 300);
  if (text !== "") block.caption = text;
  return block;
}

function mainVideo(document: SopDocument): VideoBlock | undefined {
  const first = document.blocks[0];
  return first?.kind === "video" ? first : undefined;
}

export function setMainVideo(document: SopDocument, video: VideoInput | undefined, caption?: string): SopDocument {
  const current = mainVideo(document);
  if (!video) return current ? withBlocks(document, document.blocks.slice(1)) : document;
  const block = newVideoBlock(video, caption || current?.caption || "Watch the video");
  if (current) {
    const replaced: VideoBlock = { ...block, id: current.id };
    if (current.poster) replaced.poster = current.poster;
    return withBlocks(document, [replaced, ...document.blocks.slice(1)]);
  }
  return insertSopBlocks(document, [block], 0);
}

export function addVideoBlock(
  document: SopDocument,
  video: VideoInput,
  options: { asMain?: boolean; caption?: string; after?: string | null } = {},
): { document: SopDocument; blockId: string } {
  if (options.asMain) {
    const changed = setMainVideo(document, video, options.caption);
    return { document: changed, blockId: changed === document ? "" : changed.blocks[0].id };
  }
  if (document.blocks.length >= MAX_BLOCKS) return { document, blockId: "" };
  const block = newVideoBlock(video, options.caption);
  let position = document.blocks.length;
  if (options.after !== undefined) {
    const index = options.after === null ? -1 : document.blocks.findIndex((candidate) => candidate.id === options.after);
    position = index === -1 ? 0 : index + 1;
    if (position === 0 && mainVideo(document)) position = 1;
  }
  return { document: insertSopBlocks(document, [block], position), blockId: block.id };
}

export function fillVideoShareUrls(document: SopDocument, paths: ReadonlyMap<string, string> | Record<string, string>, site: string): SopDocument {
  const lookup = (id: string) => (paths instanceof Map ? paths.get(id) : Object.prototype.hasOwnProperty.call(paths, id) ? (paths as Record<string, string>)[id] : undefined);
  const base = site.replace(/\/+$/, "");
  let changed = false;
  const blocks = document.blocks.map((block) => {
    const path = block.kind === "video" && !block.video.shareUrl ? lookup(block.id) : undefined;
    if (block.kind !== "video" || path === undefined) return block;
    changed = true;
    return { ...block, video: { ...block.video, shareUrl: base + path } };
  });
  return changed ? withBlocks(document, blocks) : document;
}
