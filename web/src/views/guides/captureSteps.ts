// Turns the raw events of a guide capture into steps with instructions, as the guide shows them.
import { findSensitiveText, hiddenPhrase } from "./sensitiveText";

export interface CaptureTarget {
  label?: string;
  role?: string;
  rect?: { x: number; y: number; width: number; height: number };
  app?: string;
  windowTitle?: string;
  url?: string;
}

export interface CaptureEvent {
  tMs: number;
  type: string;
  target?: CaptureTarget;
  point?: { x: number; y: number };
  value?: string;
  secure?: boolean;
  container?: string;
  containerRole?: string;
  screenshot?: { assetId?: string; width?: number; height?: number; pixelRatio?: number };
  at?: number;
}

export interface StepAction {
  type: string;
  value?: string;
  valueHidden?: boolean;
  hiddenAs?: string;
  container?: string;
  containerRole?: string;
}

export interface MergedStep {
  first: CaptureEvent;
  action: StepAction;
  target?: CaptureTarget;
  endMs: number;
}

export const captureOptions = { doubleClickMs: 450, typingJoinMs: 30000, hideSensitiveValues: true, viewMode: "auto" };

const absorbedClickMs = 1000;
const longestValue = 500;
const longestContainer = 120;

/** A label as a guide may show it; nothing for ids, keys and other text that names nothing. */
export function cleanStepLabel(text: unknown): string | null {
  if (typeof text !== "string") return null;
  let label = text.replace(/[\u200B\u200C\u200D\uFEFF]/g, "").replace(/\s+/g, " ").trim();
  label = label.replace(/^[•·\-–—*"'“”‘’\s]+/u, "").replace(/[\s:*•·"'“”‘’]+$/u, "").trim();
  if (label === "" || !/[\p{L}\p{N}]/u.test(label)) return null;
  if (label.length >= 16 && /^[A-Za-z0-9]+(?:[-_][A-Za-z0-9]+)*$/.test(label) && /\d/.test(label)) return null;
  if (/^[0-9a-fA-F]{8,}$/.test(label) || /^[0-9a-fA-F-]{32,}$/.test(label)) return null;
  if (findSensitiveText(label).length > 0) return null;
  if (label.length > 60) {
    let cut = label.slice(0, 59);
    const space = cut.lastIndexOf(" ");
    if (space > 30) cut = cut.slice(0, space);
    label = `${cut.trimEnd()}…`;
  }
  return label;
}

/** The value part of a "type" action: hidden for password fields and sensitive text. */
export function typedValueAction(value: unknown, secure: boolean): Omit<StepAction, "type"> {
  if (secure) return { valueHidden: true, hiddenAs: "your password" };
  const text = typeof value === "string" ? value.slice(0, longestValue) : "";
  if (text === "") return {};
  const [span] = findSensitiveText(text);
  if (span && captureOptions.hideSensitiveValues) return { valueHidden: true, hiddenAs: hiddenPhrase[span.kind] };
  return { value: text };
}

function sameControl(a?: CaptureTarget, b?: CaptureTarget): boolean {
  if (!a || !b) return false;
  if (a.rect && b.rect)
    return (["x", "y", "width", "height"] as const).every((key) => Math.abs(a.rect![key] - b.rect![key]) < 2);
  return !!a.label && a.label === b.label && a.role === b.role;
}

function near(a: CaptureEvent, b: CaptureEvent, distance: number): boolean {
  if (!a.point || !b.point) return false;
  return Math.abs(a.point.x - b.point.x) <= distance && Math.abs(a.point.y - b.point.y) <= distance;
}

const clickTypes = new Set(["click", "double_click", "right_click"]);

export function mergeCaptureEvents(events: CaptureEvent[]): MergedStep[] {
  const ordered = events
    .map((event, index) => ({ event, index }))
    .filter(({ event }) => Number.isFinite(event.tMs) && typeof event.type === "string" && event.type !== "")
    .sort((a, b) => a.event.tMs - b.event.tMs || a.index - b.index)
    .map(({ event }) => event);
  const steps: MergedStep[] = [];
  for (const event of ordered) {
    const last = steps[steps.length - 1];
    const gap = last ? event.tMs - last.endMs : Infinity;
    const absorb = () => {
      last.endMs = event.tMs;
    };
    if (event.type === "click" && last && clickTypes.has(last.action.type)) {
      if (last.action.type === "click" && gap <= captureOptions.doubleClickMs && near(event, last.first, 6)) {
        last.action = { type: "double_click" };
        absorb();
        continue;
      }
      if (gap <= absorbedClickMs && (sameControl(event.target, last.target) || near(event, last.first, 2))) {
        absorb();
        continue;
      }
    }
    if (event.type === "type") {
      const typed = typedValueAction(event.value, event.secure === true);
      const sameOrNone = !event.target || sameControl(event.target, last?.target);
      if (last && last.action.type === "type" && sameOrNone && gap <= captureOptions.typingJoinMs) {
        if (last.action.valueHidden || typed.valueHidden)
          last.action = { type: "type", valueHidden: true, hiddenAs: last.action.hiddenAs ?? typed.hiddenAs };
        else last.action = { type: "type", ...typedValueAction((last.action.value ?? "") + (typed.value ?? ""), false) };
        absorb();
        continue;
      }
      const fieldRole = last?.target?.role === "textbox" || last?.target?.role === "combobox";
      if (last && last.action.type === "click" && gap <= captureOptions.typingJoinMs && (sameOrNone || fieldRole)) {
        last.action = { type: "type", ...typed };
        if (event.target && !last.target) last.target = event.target;
        absorb();
        continue;
      }
      steps.push({ first: event, action: { type: "type", ...typed }, target: event.target, endMs: event.tMs });
      continue;
    }
    const action: StepAction = { type: event.type };
    if ((event.type === "select" || event.type === "drag") && typeof event.value === "string")
      action.value = event.value.slice(0, longestValue);
    if (typeof event.container === "string") action.container = event.container.slice(0, longestContainer);
    if (typeof event.containerRole === "string") action.containerRole = event.containerRole;
    steps.push({ first: event, action, target: event.target, endMs: event.tMs });
  }
  return steps;
}

const escapeInline = (text: string) => text.replace(/[\\*`[\]]/g, (c) => `\\${c}`);
const bold = (text: string) => {
  const trimmed = text.trim();
  return trimmed === "" ? "" : `**${escapeInline(trimmed)}**`;
};

const roleNouns: Record<string, string[]> = {
  textbox: ["field", "box", "input", "search", "bar"],
  tab: ["tab"],
  menu: ["menu"],
  combobox: ["dropdown", "menu", "picker", "list"],
  checkbox: ["checkbox", "check box"],
  window: ["window"],
  button: ["button"],
};

function the(text: string, role: string, noun: string): string {
  const lower = text.trim().toLowerCase();
  const named = /\s/.test(lower) && (roleNouns[role] ?? []).some((word) => lower.endsWith(` ${word}`));
  return named ? `the ${bold(text)}` : `the ${bold(text)} ${noun}`;
}

const rolePhrases: Record<string, string> = {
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

const labelNouns: Record<string, [string, string]> = {
  textbox: ["textbox", "field"],
  tab: ["tab", "tab"],
  checkbox: ["checkbox", "checkbox"],
  combobox: ["combobox", "dropdown"],
  window: ["window", "window"],
};

function quoted(value: string): string {
  let text = value.replace(/\s*(?:\r\n|\r|\n)\s*/g, " ").trim();
  if (text.length > 80) text = `${text.slice(0, 79).trimEnd()}…`;
  return `"${escapeInline(text)}"`;
}

/** The instruction of a step, with its bold parts marked for the guide's inline text. */
export function stepInstruction(action: StepAction, target?: CaptureTarget): string {
  const label = cleanStepLabel(target?.label) ?? "";
  const app = cleanStepLabel(target?.app) ?? "";
  const role = target?.role ?? "";
  const withVerb = (verb: string) => {
    if (!label) return `${verb} ${rolePhrases[role] ?? "here"}`;
    const nouns = labelNouns[role];
    return nouns ? `${verb} ${the(label, ...nouns)}` : `${verb} ${bold(label)}`;
  };
  switch (action.type) {
    case "click":
      if (role === "app") return label || app ? `Open ${bold(label || app)}` : "Click here";
      if (role === "menu" && label) return `Open ${the(label, "menu", "menu")}`;
      if (role === "radio" && label) return `Select ${bold(label)}`;
      if (role === "switch" && label) return `Turn ${bold(label)} on or off`;
      return withVerb("Click");
    case "double_click":
      return withVerb("Double-click");
    case "right_click":
      return withVerb("Right-click");
    case "type": {
      const ending = label ? ` in ${the(label, "textbox", "field")}` : "";
      if (action.valueHidden) return `Type ${(action.hiddenAs ?? "").trim().slice(0, 40)}${ending}`;
      if (!action.value) return `Type the text${ending}`;
      return `Type ${quoted(action.value)}${ending}`;
    }
    case "select": {
      const value = cleanStepLabel(action.value);
      const container = cleanStepLabel(action.container) ?? (role === "combobox" && label ? label : null);
      const menuLike = action.containerRole === "menu" || (!action.containerRole && role === "menuitem");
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
      return withVerb("Click");
  }
}

/** The number of steps the live events make, and the last step's instruction. */
export function liveStepSummary(events: CaptureEvent[]): { count: number; lastInstruction: string | null } {
  const cleaned = events.map((event) => {
    if (!event.target) return event;
    const { label, ...rest } = event.target;
    const clean = cleanStepLabel(label);
    return { ...event, target: clean ? { ...rest, label: clean } : rest };
  });
  const steps = mergeCaptureEvents(cleaned);
  const last = steps[steps.length - 1];
  return { count: steps.length, lastInstruction: last ? stepInstruction(last.action, last.target) : null };
}
