// Turning a finished guide capture (capture.json) into a first guide document: raw events merged
// into steps, an instruction written for each, the step pictures with their click points, and
// suggested redactions from the capture and from the text recognised in each picture. The pill
// runs the same merge on the live event list.
import { newSopDocument } from "./derived";
import {
  normalizeSopDocument,
  type ImageRef,
  type SopDocument,
  type StepAction,
  type StepBlock,
  type StepTarget,
  type SuggestedRedaction,
} from "./document";
import { inlinePlainText } from "./markup";
import { HIDDEN_VALUE_PHRASE, findSensitiveText, suggestRedactions, type RecognisedLine } from "./sensitive";
import { isFiniteNumber, newId } from "./text";

export interface CaptureRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CaptureTarget {
  label?: string;
  role?: string;
  rect?: CaptureRect;
  app?: string;
  windowTitle?: string;
  url?: string;
}

export interface CaptureShot {
  assetId?: string;
  width?: number;
  height?: number;
  pixelRatio?: number;
  suggestedRedactions?: SuggestedRedaction[];
}

export interface CaptureEvent {
  tMs?: number;
  type?: string;
  target?: CaptureTarget;
  point?: { x: number; y: number };
  value?: string;
  secure?: boolean;
  container?: string;
  containerRole?: string;
  screenshot?: CaptureShot;
  at?: number;
}

export interface SopCaptureFile {
  id?: string;
  createdAt?: number;
  events?: CaptureEvent[];
  capture?: { appVersion?: string; suggestBlur?: boolean };
  ocr?: Record<string, RecognisedLine[]>;
}

export interface ConversionOptions {
  doubleClickMs: number;
  typingJoinMs: number;
  hideSensitiveValues: boolean;
  viewMode: "auto";
}

export const CONVERSION_OPTIONS: ConversionOptions = { doubleClickMs: 450, typingJoinMs: 30_000, hideSensitiveValues: true, viewMode: "auto" };

const ABSORB_CLICK_MS = 1000;
const DOUBLE_CLICK_DISTANCE = 6;
const ABSORB_CLICK_DISTANCE = 2;
const MAX_VALUE = 500;
const MAX_CONTAINER = 120;
const MAX_SUGGESTIONS = 100;

export interface MergedStep {
  first: CaptureEvent;
  action: StepAction;
  target?: CaptureTarget;
  endMs: number;
}

// A control's label or an app's name fit for an instruction, or nothing when it is empty,
// meaningless (no letter or digit, a long generated id) or private.
export function cleanStepLabel(text: unknown): string | undefined {
  if (typeof text !== "string") return undefined;
  let label = text.replace(/[\u200B\u200C\u200D\uFEFF]/g, "").replace(/\s+/g, " ").trim();
  label = label
    .replace(/^[•·\-–—*'"‘’“”\s]+/u, "")
    .replace(/[\s:*•·'"‘’“”]+$/u, "")
    .trim();
  if (label === "" || !/[\p{L}\p{N}]/u.test(label)) return undefined;
  if (label.length >= 16 && /^[A-Za-z0-9]+(?:[-_][A-Za-z0-9]+)*$/.test(label) && /\d/.test(label)) return undefined;
  if (/^[0-9a-fA-F]{8,}$/.test(label) || /^[0-9a-fA-F-]{32,}$/.test(label)) return undefined;
  if (findSensitiveText(label).length > 0) return undefined;
  if (label.length > 60) {
    let cut = label.slice(0, 59);
    const lastSpace = cut.lastIndexOf(" ");
    if (lastSpace > 30) cut = cut.slice(0, lastSpace);
    label = `${cut.trimEnd()}…`;
  }
  return label;
}

type TypedValue = Pick<StepAction, "value" | "valueHidden" | "hiddenAs">;

// What a "type" action shows of a typed value: the value, or the phrase that stands for it when
// it was typed into a secure field or holds private text.
export function typedValueAction(value: unknown, secure: boolean): TypedValue {
  if (secure) return { valueHidden: true, hiddenAs: HIDDEN_VALUE_PHRASE.password };
  const text = typeof value === "string" ? value.slice(0, MAX_VALUE) : "";
  if (text === "") return {};
  const [first] = findSensitiveText(text);
  return first ? { valueHidden: true, hiddenAs: HIDDEN_VALUE_PHRASE[first.kind] } : { value: text };
}

function escapeMarks(text: string): string {
  return text.replace(/[\\*`[\]]/g, (char) => `\\${char}`);
}

function bold(text: string): string {
  const trimmed = text.trim();
  return trimmed === "" ? "" : `**${escapeMarks(trimmed)}**`;
}

const ROLE_WORDS: Record<string, string[]> = {
  textbox: ["field", "box", "input", "search", "bar"],
  tab: ["tab"],
  menu: ["menu"],
  combobox: ["dropdown", "menu", "picker", "list"],
  checkbox: ["checkbox", "check box"],
  window: ["window"],
  button: ["button"],
};

// "the **Name** field", or "the **Search field**" when the label already ends with the noun.
function the(text: string, role: string, noun: string): string {
  const lower = text.trim().toLowerCase();
  const named = /\s/.test(lower) && (ROLE_WORDS[role] ?? []).some((word) => lower.endsWith(` ${word}`));
  return named ? `the ${bold(text)}` : `the ${bold(text)} ${noun}`;
}

const ROLE_PHRASES: Record<string, string> = {
  button: "this button",
  link: "this link",
  image: "this image",
  textbox: "this field",
  checkbox: "this checkbox",
  radio: "this option",
  switch: "this switch",
  tab: "this tab",
  menu: "this menu",
  menuitem: "this menu item",
  combobox: "this dropdown",
  cell: "this cell",
  listitem: "this item",
};

const NAMED_ROLES: Record<string, [string, string]> = {
  textbox: ["textbox", "field"],
  tab: ["tab", "tab"],
  checkbox: ["checkbox", "checkbox"],
  combobox: ["combobox", "dropdown"],
  window: ["window", "window"],
};

function verbOn(verb: string, label: string | undefined, role: string): string {
  if (!label) return `${verb} ${ROLE_PHRASES[role] ?? "here"}`;
  const named = NAMED_ROLES[role];
  return named ? `${verb} ${the(label, named[0], named[1])}` : `${verb} ${bold(label)}`;
}

function quoted(value: string): string {
  let text = value.replace(/\s*[\r\n]+\s*/g, " ").trim();
  if (text.length > 80) text = `${text.slice(0, 79).trimEnd()}…`;
  return `"${escapeMarks(text)}"`;
}

// The instruction of a step, with the names of controls in bold.
export function stepInstruction(action: StepAction, target?: CaptureTarget | StepTarget): string {
  const label = cleanStepLabel(target?.label);
  const app = cleanStepLabel(target?.app);
  const role = target?.role ?? "";
  switch (action.type) {
    case "double_click":
      return verbOn("Double-click", label, role);
    case "right_click":
      return verbOn("Right-click", label, role);
    case "type": {
      const ending = label ? ` in ${the(label, "textbox", "field")}` : "";
      if (action.valueHidden) return `Type ${(action.hiddenAs ?? "").trim().slice(0, 40)}${ending}`;
      if (!action.value) return `Type the text${ending}`;
      return `Type ${quoted(action.value)}${ending}`;
    }
    case "select": {
      const value = cleanStepLabel(action.value);
      const container = cleanStepLabel(action.container) ?? (role === "combobox" ? label : undefined);
      const menuLike = action.containerRole === "menu" || (action.containerRole === undefined && role === "menuitem");
      if (value && container)
        return `Select ${bold(value)} from ${menuLike ? the(container, "menu", "menu") : the(container, "combobox", "dropdown")}`;
      if (value) return `Select ${bold(value)}`;
      return label ? `Select ${bold(label)}` : "Select an option";
    }
    case "check":
      return label ? `Check ${bold(label)}` : "Check the box";
    case "uncheck":
      return label ? `Uncheck ${bold(label)}` : "Uncheck the box";
    case "drag":
      return label ? `Drag ${bold(label)}` : "Drag here";
    default:
      // Clicks, and any other action a capture may carry.
      if (role === "app") return label || app ? `Open ${bold(label ?? app ?? "")}` : "Click here";
      if (role === "menu" && label) return `Open ${the(label, "menu", "menu")}`;
      if (role === "radio" && label) return `Select ${bold(label)}`;
      if (role === "switch" && label) return `Turn ${bold(label)} on or off`;
      return verbOn("Click", label, role);
  }
}

function near(a: CaptureEvent["point"], b: CaptureEvent["point"], distance: number): boolean {
  if (!a || !b || ![a.x, a.y, b.x, b.y].every(isFiniteNumber)) return false;
  return Math.abs(a.x - b.x) <= distance && Math.abs(a.y - b.y) <= distance;
}

function sameControl(a: CaptureTarget | undefined, b: CaptureTarget | undefined): boolean {
  if (!a || !b) return false;
  if (a.rect && b.rect)
    return (
      Math.abs(a.rect.x - b.rect.x) < 2 &&
      Math.abs(a.rect.y - b.rect.y) < 2 &&
      Math.abs(a.rect.width - b.rect.width) < 2 &&
      Math.abs(a.rect.height - b.rect.height) < 2
    );
  return !!a.label && a.label === b.label && a.role === b.role;
}

const CLICKS = new Set(["click", "double_click", "right_click"]);

function newStepAction(event: CaptureEvent): StepAction {
  const action = { type: event.type } as StepAction;
  if ((event.type === "select" || event.type === "drag") && typeof event.value === "string" && event.value !== "")
    action.value = event.value.slice(0, MAX_VALUE);
  if (typeof event.container === "string" && event.container !== "") action.container = event.container.slice(0, MAX_CONTAINER);
  if (event.containerRole) action.containerRole = event.containerRole as StepAction["containerRole"];
  return action;
}

export function mergeCaptureEvents(events: readonly CaptureEvent[], options: ConversionOptions = CONVERSION_OPTIONS): MergedStep[] {
  const usable = events.filter((event) => isFiniteNumber(event.tMs) && typeof event.type === "string" && event.type !== "");
  // Array.prototype.sort is stable, so events of equal times keep their order.
  usable.sort((a, b) => (a.tMs as number) - (b.tMs as number));
  const steps: MergedStep[] = [];
  for (const event of usable) {
    const time = event.tMs as number;
    const previous = steps.at(-1);
    const gap = previous ? time - previous.endMs : Infinity;
    const absorb = () => {
      previous!.endMs = time;
    };
    if (event.type === "click" && previous && CLICKS.has(previous.action.type)) {
      if (previous.action.type === "click" && gap <= options.doubleClickMs && near(event.point, previous.first.point, DOUBLE_CLICK_DISTANCE)) {
        previous.action = { ...previous.action, type: "double_click" };
        absorb();
        continue;
      }
      if (gap <= ABSORB_CLICK_MS && (sameControl(event.target, previous.target) || near(event.point, previous.first.point, ABSORB_CLICK_DISTANCE))) {
        absorb();
        continue;
      }
    } else if (event.type === "type") {
      const typed = typedValueAction(event.value, event.secure === true);
      if (previous?.action.type === "type" && (!event.target || sameControl(event.target, previous.target)) && gap <= options.typingJoinMs) {
        previous.action =
          previous.action.valueHidden || typed.valueHidden
            ? { type: "type", valueHidden: true, hiddenAs: previous.action.hiddenAs ?? typed.hiddenAs }
            : { type: "type", ...typedValueAction((previous.action.value ?? "") + (typed.value ?? ""), false) };
        absorb();
        continue;
      }
      const intoField = previous?.target?.role === "textbox" || previous?.target?.role === "combobox";
      if (
        previous?.action.type === "click" &&
        gap <= options.typingJoinMs &&
        (!event.target || sameControl(event.target, previous.target) || intoField)
      ) {
        previous.action = { type: "type", ...typed };
        if (event.target && !previous.target) previous.target = event.target;
        absorb();
        continue;
      }
      steps.push({ first: event, action: { type: "type", ...typed }, target: event.target, endMs: time });
      continue;
    }
    steps.push({ first: event, action: newStepAction(event), target: event.target, endMs: time });
  }
  return steps;
}

function stepImage(event: CaptureEvent): ImageRef | undefined {
  const shot = event.screenshot;
  if (!shot?.assetId || !isFiniteNumber(shot.width) || !isFiniteNumber(shot.height) || shot.width <= 0 || shot.height <= 0) return undefined;
  const image: ImageRef = { assetId: shot.assetId, width: Math.round(shot.width), height: Math.round(shot.height), viewMode: "auto" };
  if (event.point && isFiniteNumber(event.point.x) && isFiniteNumber(event.point.y)) image.click = { x: event.point.x, y: event.point.y };
  if (shot.suggestedRedactions && shot.suggestedRedactions.length > 0) image.suggestedRedactions = shot.suggestedRedactions.slice(0, MAX_SUGGESTIONS);
  return image;
}

export function captureStepBlocks(events: readonly CaptureEvent[], options: ConversionOptions = CONVERSION_OPTIONS): StepBlock[] {
  return mergeCaptureEvents(events, options).map((step) => {
    const block: StepBlock = { id: newId("step"), kind: "step", text: stepInstruction(step.action, step.target), action: step.action };
    if (step.target) block.target = step.target as StepTarget;
    const image = stepImage(step.first);
    if (image) block.image = image;
    block.timestampMs = Math.max(0, Math.round(step.first.tMs as number));
    if (isFiniteNumber(step.first.at)) block.capturedAt = step.first.at;
    return block;
  });
}

// "Mail steps, 4 Mar 2025, 10:11", "Mail and Calendar, …", "Mail and 2 more apps, …", "SOP, …".
export function captureGuideTitle(apps: readonly string[], createdAtMs: number, locale?: string): string {
  const date = new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(new Date(createdAtMs));
  if (apps.length === 0) return `SOP, ${date}`;
  if (apps.length === 1) return `${apps[0]} steps, ${date}`;
  if (apps.length === 2) return `${apps[0]} and ${apps[1]}, ${date}`;
  return `${apps[0]} and ${apps.length - 1} more apps, ${date}`;
}

function withCleanLabels(events: readonly CaptureEvent[]): CaptureEvent[] {
  return events.map((event) => {
    if (!event.target) return event;
    const target = { ...event.target };
    const label = cleanStepLabel(target.label);
    if (label) target.label = label;
    else delete target.label;
    return { ...event, target };
  });
}

export function captureToGuide(capture: SopCaptureFile, locale?: string): SopDocument {
  const events = withCleanLabels(capture.events ?? []);
  const blocks = captureStepBlocks(events);
  const shots = new Map<string, CaptureShot>();
  for (const event of capture.events ?? []) if (event.screenshot?.assetId) shots.set(event.screenshot.assetId, event.screenshot);
  for (const block of blocks) {
    const image = block.image;
    if (!image) continue;
    const ratio = shots.get(image.assetId)?.pixelRatio;
    if (isFiniteNumber(ratio) && ratio !== 0) image.pixelRatio = ratio;
    image.alt = inlinePlainText(block.text);
    const fromText = capture.capture?.suggestBlur ? suggestRedactions(capture.ocr?.[image.assetId] ?? [], { idPrefix: `${image.assetId}-r` }) : [];
    const suggestions = [...(image.suggestedRedactions ?? []), ...fromText].slice(0, MAX_SUGGESTIONS);
    if (suggestions.length > 0) image.suggestedRedactions = suggestions;
    else delete image.suggestedRedactions;
  }
  const apps = [...new Set(events.map((event) => event.target?.app).filter((app): app is string => !!app))];
  const createdAt = isFiniteNumber(capture.createdAt) ? capture.createdAt : 0;
  const document = newSopDocument({
    title: captureGuideTitle(apps, createdAt, locale),
    blocks,
    source: {
      kind: "desktop",
      ...(capture.id ? { captureId: capture.id } : {}),
      capturedAt: createdAt,
      client: `Tovrenic Desktop ${capture.capture?.appVersion ?? ""}`.trim(),
    },
  });
  return normalizeSopDocument(document) ?? document;
}

// The number of steps the live events make, and the last one's instruction.
export function liveStepSummary(events: readonly CaptureEvent[]): { count: number; lastInstruction?: string } {
  const blocks = captureStepBlocks(withCleanLabels(events));
  return { count: blocks.length, lastInstruction: blocks.at(-1)?.text };
}
