// A local guide draft as the review screen and the library see it: the opened draft, the list
// summary, the id handed to agents, the ids of edited pictures and the capture's footer line.
import { captureGuideTitle, captureToGuide, type SopCaptureFile } from "../../lib/guides/capture";
import { normalizeSopDocument, type ImageRef, type SopDocument } from "../../lib/guides/document";
import { desktopApi } from "../../shell/desktopApi";

export interface CaptureInfo {
  accessibility?: boolean;
  typing?: boolean;
  latency?: { savedP50?: number | null } | null;
}

export interface DraftCapture extends SopCaptureFile {
  capture?: SopCaptureFile["capture"] & CaptureInfo;
}

export interface OpenedDraft {
  document: SopDocument;
  revision: number;
  capture: DraftCapture;
  dir: string;
  assetsDir: string;
  /** The draft had no readable document: this one was made from its capture and must be saved. */
  converted: boolean;
}

interface DraftReply {
  capture?: DraftCapture;
  document?: unknown;
  revision?: unknown;
  dir?: unknown;
  assetsDir?: unknown;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export async function openDraft(id: string): Promise<OpenedDraft> {
  const reply = ((await desktopApi.getSopDraft(id)) ?? {}) as DraftReply;
  const capture = reply.capture ?? {};
  const stored = reply.document == null ? undefined : normalizeSopDocument(reply.document);
  return {
    document: stored ?? captureToGuide(capture),
    revision: typeof reply.revision === "number" ? reply.revision : 0,
    capture,
    dir: text(reply.dir),
    assetsDir: text(reply.assetsDir),
    converted: !stored,
  };
}

export function localGuideId(id: string): string {
  return `local:${id}`;
}

/** The id for an edit of this unedited picture: its id, ".blur-" and the first number no step picture uses (nor `taken`). */
export function nextEditedImageId(document: SopDocument, uneditedId: string, taken: readonly string[] = []): string {
  const used = new Set<string>(taken);
  for (const block of document.blocks) {
    if (block.kind !== "step" || !block.image) continue;
    used.add(block.image.assetId);
    if (block.image.sourceAssetId) used.add(block.image.sourceAssetId);
  }
  let number = 1;
  while (used.has(`${uneditedId}.blur-${number}`)) number++;
  return `${uneditedId}.blur-${number}`;
}

export function uneditedId(image: ImageRef): string {
  return image.sourceAssetId ?? image.assetId;
}

export function captureFooter(capture: DraftCapture): string {
  const info = capture.capture;
  let line = info?.accessibility ? "Controls named by Accessibility" : "Captured without Accessibility (names read from the screen)";
  if (info && info.typing === false) line += " · typing not captured";
  const saved = info?.latency?.savedP50;
  if (typeof saved === "number" && Number.isFinite(saved)) line += ` · each screenshot saved ${Math.round(saved)} ms after its click (median)`;
  return line;
}

export interface DraftSummary {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  stepCount: number;
  cover: string | null;
  apps: string[];
  dir: string;
}

export function isDraftSummary(value: unknown): value is DraftSummary {
  const draft = value as DraftSummary;
  return typeof value === "object" && value !== null && typeof draft.id === "string" && typeof draft.createdAt === "number";
}

export function draftTitle(draft: DraftSummary): string {
  return draft.title.trim() !== "" ? draft.title : captureGuideTitle(draft.apps ?? [], draft.createdAt);
}

const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;

export function relativeTime(at: number, now: number = Date.now()): string {
  const age = Math.max(0, now - at);
  if (age < minute) return "just now";
  if (age < hour) return `${Math.floor(age / minute)}m ago`;
  if (age < day) return `${Math.floor(age / hour)}h ago`;
  if (age < 30 * day) return `${Math.floor(age / day)}d ago`;
  return new Date(at).toLocaleDateString();
}
