// The guide document (version 1) and its one normaliser: every document that enters the page
// passes through normalizeSopDocument, which repairs what it can, drops what it cannot and never
// keeps a key the format does not define.
import { webAddress } from "./markup";
import {
  clamped,
  colour,
  isBlockId,
  isFiniteNumber,
  isImageId,
  isObject,
  isVideoId,
  multiLine,
  newId,
  oneOf,
  singleLine,
  timestampMs,
} from "./text";

export const HIGHLIGHT_STYLES = ["ring", "spotlight", "arrow", "none"] as const;
export const ACTION_TYPES = [
  "click", "double_click", "right_click", "type", "key", "navigate", "select", "check", "uncheck",
  "scroll", "drag", "hover", "open_app", "switch_app", "other",
] as const;
export const TARGET_ROLES = [
  "button", "link", "textbox", "checkbox", "radio", "switch", "tab", "menuitem", "menu", "option",
  "combobox", "listitem", "cell", "image", "icon", "heading", "window", "app", "other",
] as const;
export const CALLOUT_TONES = ["tip", "note", "warning", "danger", "success"] as const;
export const REDACTION_KINDS = ["email", "phone", "card", "ssn", "iban", "secret", "password", "ip", "name", "custom"] as const;
export const REDACTION_SOURCES = ["ocr", "accessibility", "dom", "manual"] as const;
export const MARK_KINDS = ["rect", "ellipse", "arrow", "text", "badge", "redact", "spotlight"] as const;
export const SOURCE_KINDS = ["desktop", "recording", "manual", "web", "import", "mcp"] as const;

export const UNTITLED_GUIDE = "Untitled guide";
export const DEFAULT_HIGHLIGHT_COLOR = "#ff2d55";
export const MAX_BLOCKS = 500;
const MAX_INPUT_BLOCKS = 1000;
const MAX_MS = 86_400_000;

export interface Highlight {
  style: (typeof HIGHLIGHT_STYLES)[number];
  color: string;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface SuggestedRedaction {
  id: string;
  rect: Rect;
  kind: (typeof REDACTION_KINDS)[number];
  source: (typeof REDACTION_SOURCES)[number];
}

export interface ImageRef {
  assetId: string;
  width: number;
  height: number;
  viewMode: "auto" | "full" | "custom";
  sourceAssetId?: string;
  renderedAssetId?: string;
  pixelRatio?: number;
  alt?: string;
  click?: Point;
  highlight?: Highlight;
  view?: Rect;
  // The screenshot annotation document that turns the unedited image into this one; passed through.
  annotations?: Record<string, unknown>;
  suggestedRedactions?: SuggestedRedaction[];
}

export interface VideoRef {
  videoId?: string;
  shareUrl?: string;
  startMs: number;
  endMs?: number;
}

export interface StepAction {
  type: (typeof ACTION_TYPES)[number];
  valueHidden?: true;
  hiddenAs?: string;
  value?: string;
  container?: string;
  containerRole?: "menu" | "combobox" | "list";
  direction?: "up" | "down" | "left" | "right";
  submitKey?: "Enter" | "Return" | "Tab";
}

export interface StepTarget {
  label?: string;
  role?: (typeof TARGET_ROLES)[number];
  rect?: Rect;
  app?: string;
  windowTitle?: string;
  url?: string;
  selector?: string;
}

export interface FrameMark {
  kind: (typeof MARK_KINDS)[number];
  x: number;
  y: number;
  width?: number;
  height?: number;
  x2?: number;
  y2?: number;
  text?: string;
  color?: string;
}

export interface PendingFrame {
  timeMs: number;
  raw?: true;
  click?: Point;
  marks?: FrameMark[];
  error?: string;
}

export interface StepBlock {
  id: string;
  kind: "step";
  text: string;
  note?: string;
  description?: string;
  action?: StepAction;
  target?: StepTarget;
  image?: ImageRef;
  imageHidden?: true;
  textEdited?: true;
  timestampMs?: number;
  videoId?: string;
  pendingFrame?: PendingFrame;
  capturedAt?: number;
}

export interface HeaderBlock {
  id: string;
  kind: "header";
  level: 1 | 2;
  text: string;
}

export interface CalloutBlock {
  id: string;
  kind: "callout";
  tone: (typeof CALLOUT_TONES)[number];
  text: string;
  title?: string;
}

export interface TextBlock {
  id: string;
  kind: "text";
  text: string;
}

export interface ImageBlock {
  id: string;
  kind: "image";
  image: ImageRef;
  caption?: string;
}

export interface VideoBlock {
  id: string;
  kind: "video";
  video: VideoRef;
  caption?: string;
  poster?: ImageRef;
}

export type SopBlock = StepBlock | HeaderBlock | CalloutBlock | TextBlock | ImageBlock | VideoBlock;
export type SopBlockKind = SopBlock["kind"];

export interface SopSettings {
  highlight: Highlight;
  numbering: "continuous" | "per-section";
  defaultViewMode: "auto" | "full";
}

export interface SopResource {
  label: string;
  url: string;
}

export interface SopQuestion {
  id: string;
  prompt: string;
  choices: string[];
  correct: number;
}

export interface SopBranding {
  accentColor?: string;
  logoAssetId?: string;
  hideAttribution?: true;
}

export interface SopSource {
  kind: (typeof SOURCE_KINDS)[number];
  videoId?: string;
  captureId?: string;
  capturedAt?: number;
  client?: string;
}

export interface SopDocument {
  version: 1;
  title: string;
  summary: string;
  category: string;
  tags: string[];
  settings: SopSettings;
  blocks: SopBlock[];
  resources: SopResource[];
  questions: SopQuestion[];
  passPercent: number;
  language?: string;
  coverAssetId?: string;
  branding?: SopBranding;
  source?: SopSource;
}

// Sets `key` only when the value is there, so optional members keep their place in key order.
function put<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined | "" | false): void {
  if (value !== undefined && value !== "" && value !== false) target[key] = value as T[K];
}

export function defaultHighlight(): Highlight {
  return { style: "ring", color: DEFAULT_HIGHLIGHT_COLOR };
}

export function normalizeHighlight(value: unknown): Highlight {
  const input = isObject(value) ? value : {};
  return {
    style: oneOf(input.style, HIGHLIGHT_STYLES) ?? "ring",
    color: colour(input.color) ?? DEFAULT_HIGHLIGHT_COLOR,
  };
}

// A rectangle in an image of `width` × `height`: turned around when its size is negative, clipped
// to the image, and dropped when less than one pixel remains on a side.
export function rectInImage(value: unknown, width: number, height: number): Rect | undefined {
  if (!isObject(value)) return undefined;
  if (!isFiniteNumber(value.x) || !isFiniteNumber(value.y) || !isFiniteNumber(value.width) || !isFiniteNumber(value.height))
    return undefined;
  let { x, y, width: w, height: h } = value as unknown as Rect;
  if (w < 0) [x, w] = [x + w, -w];
  if (h < 0) [y, h] = [y + h, -h];
  const left = Math.max(0, x);
  const top = Math.max(0, y);
  const right = Math.min(width, x + w);
  const bottom = Math.min(height, y + h);
  if (right - left < 1 || bottom - top < 1) return undefined;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

function pointIn(value: unknown, width: number, height: number): Point | undefined {
  if (!isObject(value) || !isFiniteNumber(value.x) || !isFiniteNumber(value.y)) return undefined;
  return { x: clamped(value.x, 0, width, 0), y: clamped(value.y, 0, height, 0) };
}

function imageSide(value: unknown): number | undefined {
  return isFiniteNumber(value) ? Math.max(1, Math.round(clamped(value, 0, 100_000, 0))) : undefined;
}

export function normalizeImageRef(value: unknown): ImageRef | undefined {
  if (!isObject(value) || !isImageId(value.assetId)) return undefined;
  const width = imageSide(value.width);
  const height = imageSide(value.height);
  if (width === undefined || height === undefined) return undefined;
  let viewMode = oneOf(value.viewMode, ["auto", "full", "custom"] as const) ?? "auto";
  const view = viewMode === "custom" ? rectInImage(value.view, width, height) : undefined;
  if (viewMode === "custom" && !view) viewMode = "auto";
  const sourceAssetId = isImageId(value.sourceAssetId) && value.sourceAssetId !== value.assetId ? value.sourceAssetId : undefined;
  const image: ImageRef = { assetId: value.assetId, width, height, viewMode };
  put(image, "sourceAssetId", sourceAssetId);
  put(image, "renderedAssetId", isImageId(value.renderedAssetId) ? value.renderedAssetId : undefined);
  put(image, "pixelRatio", isFiniteNumber(value.pixelRatio) ? clamped(value.pixelRatio, 0.5, 8, 1) : undefined);
  put(image, "alt", singleLine(value.alt, 300));
  put(image, "click", pointIn(value.click, width, height));
  put(image, "highlight", isObject(value.highlight) ? normalizeHighlight(value.highlight) : undefined);
  put(image, "view", view);
  put(image, "annotations", sourceAssetId && isObject(value.annotations) && value.annotations.version === 1 ? value.annotations : undefined);
  const redactions = Array.isArray(value.suggestedRedactions)
    ? value.suggestedRedactions.slice(0, 100).flatMap((entry) => {
        const redaction = normalizeRedaction(entry, width, height);
        return redaction ? [redaction] : [];
      })
    : [];
  if (redactions.length > 0) image.suggestedRedactions = redactions;
  return image;
}

function normalizeRedaction(value: unknown, width: number, height: number): SuggestedRedaction | undefined {
  if (!isObject(value)) return undefined;
  const rect = rectInImage(value.rect, width, height);
  if (!rect) return undefined;
  return {
    id: isBlockId(value.id) ? value.id : newId("redact"),
    rect,
    kind: oneOf(value.kind, REDACTION_KINDS) ?? "custom",
    source: oneOf(value.source, REDACTION_SOURCES) ?? "manual",
  };
}

function normalizeVideoRef(value: unknown): VideoRef | undefined {
  if (!isObject(value)) return undefined;
  const videoId = isVideoId(value.videoId) ? value.videoId : undefined;
  const shareUrl = webAddress(value.shareUrl);
  if (!videoId && !shareUrl) return undefined;
  const startMs = Math.round(clamped(value.startMs, 0, MAX_MS, 0));
  const video = {} as VideoRef;
  put(video, "videoId", videoId);
  put(video, "shareUrl", shareUrl);
  video.startMs = startMs;
  if (isFiniteNumber(value.endMs)) {
    const endMs = Math.round(clamped(value.endMs, 0, MAX_MS, 0));
    if (endMs > startMs) video.endMs = endMs;
  }
  return video;
}

function normalizeAction(value: unknown): StepAction | undefined {
  if (!isObject(value)) return undefined;
  const type = oneOf(value.type, ACTION_TYPES);
  if (!type) return undefined;
  const action: StepAction = { type };
  if (value.valueHidden === true) {
    action.valueHidden = true;
    put(action, "hiddenAs", singleLine(value.hiddenAs, 40));
  } else {
    put(action, "value", multiLine(value.value, 500));
  }
  put(action, "container", singleLine(value.container, 120));
  put(action, "containerRole", oneOf(value.containerRole, ["menu", "combobox", "list"] as const));
  put(action, "direction", oneOf(value.direction, ["up", "down", "left", "right"] as const));
  put(action, "submitKey", oneOf(value.submitKey, ["Enter", "Return", "Tab"] as const));
  return action;
}

function normalizeTarget(value: unknown, image: ImageRef | undefined): StepTarget | undefined {
  if (!isObject(value)) return undefined;
  const target: StepTarget = {};
  put(target, "label", singleLine(value.label, 120));
  put(target, "role", oneOf(value.role, TARGET_ROLES));
  put(target, "rect", image ? rectInImage(value.rect, image.width, image.height) : undefined);
  put(target, "app", singleLine(value.app, 120));
  put(target, "windowTitle", singleLine(value.windowTitle, 120));
  put(target, "url", webAddress(value.url));
  put(target, "selector", singleLine(value.selector, 500));
  return Object.keys(target).length > 0 ? target : undefined;
}

function fraction(value: unknown): number | undefined {
  return isFiniteNumber(value) ? clamped(value, 0, 1, 0) : undefined;
}

function normalizeMark(value: unknown): FrameMark | undefined {
  if (!isObject(value)) return undefined;
  const kind = oneOf(value.kind, MARK_KINDS);
  const x = fraction(value.x);
  const y = fraction(value.y);
  if (!kind || x === undefined || y === undefined) return undefined;
  const mark: FrameMark = { kind, x, y };
  const width = fraction(value.width);
  const height = fraction(value.height);
  put(mark, "width", width !== undefined && width > 0 ? width : undefined);
  put(mark, "height", height !== undefined && height > 0 ? height : undefined);
  put(mark, "x2", fraction(value.x2));
  put(mark, "y2", fraction(value.y2));
  put(mark, "text", singleLine(value.text, 120));
  put(mark, "color", colour(value.color));
  const sized = mark.width !== undefined && mark.height !== undefined;
  switch (kind) {
    case "rect":
    case "ellipse":
    case "redact":
    case "spotlight":
      return sized ? mark : undefined;
    case "arrow":
      return mark.x2 !== undefined && mark.y2 !== undefined ? mark : undefined;
    case "text":
      return mark.text !== undefined ? mark : undefined;
    default:
      return mark;
  }
}

function normalizePendingFrame(value: unknown): PendingFrame | undefined {
  if (!isObject(value) || !isFiniteNumber(value.timeMs)) return undefined;
  const frame: PendingFrame = { timeMs: Math.round(clamped(value.timeMs, 0, MAX_MS, 0)) };
  put(frame, "raw", value.raw === true ? true : undefined);
  if (isObject(value.click) && isFiniteNumber(value.click.x) && isFiniteNumber(value.click.y))
    frame.click = { x: clamped(value.click.x, 0, 1, 0), y: clamped(value.click.y, 0, 1, 0) };
  const marks = Array.isArray(value.marks)
    ? value.marks.slice(0, 50).flatMap((entry) => {
        const mark = normalizeMark(entry);
        return mark ? [mark] : [];
      })
    : [];
  if (marks.length > 0) frame.marks = marks;
  put(frame, "error", singleLine(value.error, 200));
  return frame;
}

type WithoutId<T> = T extends unknown ? Omit<T, "id"> : never;
type BlockFields = WithoutId<SopBlock>;

function normalizeStep(input: Record<string, unknown>): Omit<StepBlock, "id"> | undefined {
  const image = normalizeImageRef(input.image);
  const step: Omit<StepBlock, "id"> = { kind: "step", text: singleLine(input.text, 500) };
  put(step, "note", multiLine(input.note, 5000, true));
  put(step, "description", multiLine(input.description, 2000, true));
  put(step, "action", normalizeAction(input.action));
  put(step, "target", normalizeTarget(input.target, image));
  put(step, "image", image);
  put(step, "imageHidden", image && input.imageHidden === true ? true : undefined);
  put(step, "textEdited", input.textEdited === true ? true : undefined);
  put(step, "timestampMs", timestampMs(input.timestampMs));
  put(step, "videoId", isVideoId(input.videoId) ? input.videoId : undefined);
  put(step, "pendingFrame", image ? undefined : normalizePendingFrame(input.pendingFrame));
  put(step, "capturedAt", timestampMs(input.capturedAt));
  const kept = step.text !== "" || step.image || step.note || step.description || step.pendingFrame;
  return kept ? step : undefined;
}

function normalizeBlockFields(input: Record<string, unknown>): BlockFields | undefined {
  switch (input.kind) {
    case "step":
      return normalizeStep(input);
    case "header": {
      const text = singleLine(input.text, 160);
      return text === "" ? undefined : { kind: "header", level: input.level === 2 ? 2 : 1, text };
    }
    case "callout": {
      const callout: Omit<CalloutBlock, "id"> = {
        kind: "callout",
        tone: oneOf(input.tone, CALLOUT_TONES) ?? "note",
        text: multiLine(input.text, 5000, true),
      };
      put(callout, "title", singleLine(input.title, 160));
      return callout.text === "" && !callout.title ? undefined : callout;
    }
    case "text": {
      const text = multiLine(input.text, 10_000, true);
      return text === "" ? undefined : { kind: "text", text };
    }
    case "image": {
      const image = normalizeImageRef(input.image);
      if (!image) return undefined;
      const block: Omit<ImageBlock, "id"> = { kind: "image", image };
      put(block, "caption", singleLine(input.caption, 300));
      return block;
    }
    case "video": {
      const video = normalizeVideoRef(input.video);
      if (!video) return undefined;
      const block: Omit<VideoBlock, "id"> = { kind: "video", video };
      put(block, "caption", singleLine(input.caption, 300));
      put(block, "poster", normalizeImageRef(input.poster));
      return block;
    }
    default:
      return undefined;
  }
}

function idPrefix(kind: unknown): string {
  const prefix = typeof kind === "string" ? kind.slice(0, 10).replace(/[^a-z]/g, "") : "";
  return prefix === "" ? "b" : prefix;
}

export function normalizeBlocks(value: unknown): SopBlock[] {
  if (!Array.isArray(value)) return [];
  const blocks: SopBlock[] = [];
  const used = new Set<string>();
  for (const input of value.slice(0, MAX_INPUT_BLOCKS)) {
    if (blocks.length >= MAX_BLOCKS) break;
    if (!isObject(input)) continue;
    const fields = normalizeBlockFields(input);
    if (!fields) continue;
    let id = isBlockId(input.id) ? input.id : newId(idPrefix(input.kind));
    if (used.has(id)) id = newId(idPrefix(fields.kind));
    used.add(id);
    blocks.push({ id, ...fields } as SopBlock);
  }
  return blocks;
}

function normalizeTags(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const tags: string[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (tags.length >= 20) break;
    const tag = singleLine(entry, 40);
    if (tag === "" || seen.has(tag.toLowerCase())) continue;
    seen.add(tag.toLowerCase());
    tags.push(tag);
  }
  return tags;
}

export function normalizeSettings(value: unknown): SopSettings {
  const input = isObject(value) ? value : {};
  return {
    highlight: isObject(input.highlight) ? normalizeHighlight(input.highlight) : defaultHighlight(),
    numbering: input.numbering === "per-section" ? "per-section" : "continuous",
    defaultViewMode: input.defaultViewMode === "full" ? "full" : "auto",
  };
}

function normalizeResources(value: unknown): SopResource[] {
  if (!Array.isArray(value)) return [];
  const resources: SopResource[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (resources.length >= 12) break;
    if (!isObject(entry)) continue;
    const url = webAddress(entry.url);
    if (!url || seen.has(url)) continue;
    seen.add(url);
    resources.push({ label: singleLine(entry.label, 120) || new URL(url).host, url });
  }
  return resources;
}

function normalizeQuestions(value: unknown): SopQuestion[] {
  if (!Array.isArray(value)) return [];
  const questions: SopQuestion[] = [];
  const used = new Set<string>();
  for (const entry of value) {
    if (questions.length >= 10) break;
    if (!isObject(entry)) continue;
    const prompt = singleLine(entry.prompt, 500);
    const inputChoices = Array.isArray(entry.choices) ? entry.choices.map((choice) => singleLine(choice, 300)) : [];
    const correctText = Number.isInteger(entry.correct) ? inputChoices[entry.correct as number] : undefined;
    const choices = [...new Set(inputChoices.filter((choice) => choice !== ""))].slice(0, 6);
    const correct = correctText === undefined ? -1 : choices.indexOf(correctText);
    if (prompt === "" || choices.length < 2 || correct < 0) continue;
    const id = isBlockId(entry.id) && !used.has(entry.id) ? entry.id : newId("q");
    used.add(id);
    questions.push({ id, prompt, choices, correct });
  }
  return questions;
}

function normalizeBranding(value: unknown): SopBranding | undefined {
  if (!isObject(value)) return undefined;
  const branding: SopBranding = {};
  put(branding, "accentColor", colour(value.accentColor));
  put(branding, "logoAssetId", isImageId(value.logoAssetId) ? value.logoAssetId : undefined);
  put(branding, "hideAttribution", value.hideAttribution === true ? true : undefined);
  return Object.keys(branding).length > 0 ? branding : undefined;
}

function normalizeSource(value: unknown): SopSource | undefined {
  if (!isObject(value)) return undefined;
  const kind = oneOf(value.kind, SOURCE_KINDS);
  if (!kind) return undefined;
  const source: SopSource = { kind };
  put(source, "videoId", isVideoId(value.videoId) ? value.videoId : undefined);
  put(source, "captureId", singleLine(value.captureId, 80));
  put(source, "capturedAt", timestampMs(value.capturedAt));
  put(source, "client", singleLine(value.client, 120));
  return source;
}

function isLanguage(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$/.test(value);
}

// Any value (a JSON text is parsed first) as a valid version-1 guide document, or undefined for
// unparsable text, a value that is not an object, or another version.
export function normalizeSopDocument(value: unknown): SopDocument | undefined {
  let input = value;
  if (typeof input === "string") {
    try {
      input = JSON.parse(input);
    } catch {
      return undefined;
    }
  }
  if (!isObject(input) || input.version !== 1) return undefined;
  const blocks = normalizeBlocks(input.blocks);
  const document: SopDocument = {
    version: 1,
    title: singleLine(input.title, 160) || UNTITLED_GUIDE,
    summary: multiLine(input.summary, 500, true),
    category: singleLine(input.category, 80),
    tags: normalizeTags(input.tags),
    settings: normalizeSettings(input.settings),
    blocks,
    resources: normalizeResources(input.resources),
    questions: normalizeQuestions(input.questions),
    passPercent: Math.round(clamped(input.passPercent, 1, 100, 80)),
  };
  put(document, "language", isLanguage(input.language) ? input.language : undefined);
  put(document, "coverAssetId", isImageId(input.coverAssetId) ? input.coverAssetId : undefined);
  put(document, "branding", normalizeBranding(input.branding));
  put(document, "source", normalizeSource(input.source));
  return document;
}
