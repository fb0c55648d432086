import { withAnnotation, repairedAnnotation, newAnnotationId, type AnnotationDocument, type Point } from "../../lib/annotations/document";
import type { ToolDefaults } from "../../lib/annotations/flatten";

export type Tool =
  | "select"
  | "rect"
  | "ellipse"
  | "line"
  | "arrow"
  | "pen"
  | "text"
  | "strike"
  | "highlight"
  | "pixelate"
  | "blur"
  | "spotlight"
  | "step";

export const tools: readonly (readonly [Tool, string, string])[] = [
  ["select", "V", "Select"],
  ["rect", "R", "Rectangle"],
  ["ellipse", "O", "Ellipse"],
  ["line", "L", "Line"],
  ["arrow", "A", "Arrow"],
  ["pen", "P", "Pen"],
  ["text", "T", "Text"],
  ["strike", "K", "Strike-through"],
  ["highlight", "H", "Highlight"],
  ["pixelate", "X", "Pixelate"],
  ["blur", "B", "Blur"],
  ["spotlight", "F", "Spotlight"],
  ["step", "N", "Steps"],
];

export function toolForKey(key: string): Tool | null {
  return tools.find(([, k]) => k === key.toUpperCase())?.[0] ?? null;
}

export const zoomSteps = [0.1, 0.25, 0.33, 0.5, 0.67, 0.75, 1, 1.5, 2, 3, 4, 6, 8] as const;

export interface Style {
  color: string;
  fill: boolean;
  pill: boolean;
}

/** The annotation a drag from `start` to `end` (through `points`) makes with a tool, before repairs. */
export function draftFor(tool: Tool, start: Point, end: Point, points: Point[], style: Style, defaults: ToolDefaults): object | null {
  const rect = { x: start.x, y: start.y, width: end.x - start.x, height: end.y - start.y };
  const sized = Math.abs(rect.width) >= 2 && Math.abs(rect.height) >= 2;
  const long = Math.hypot(rect.width, rect.height) >= 2;
  const base = { id: newAnnotationId(), kind: tool };
  switch (tool) {
    case "rect":
    case "ellipse":
      return sized ? { ...base, rect, color: style.color, stroke: defaults.stroke, fill: style.fill } : null;
    case "line":
    case "arrow":
    case "strike":
      return long ? { ...base, from: start, to: end, color: style.color, stroke: defaults.stroke } : null;
    case "pen":
      return { ...base, points, color: style.color, stroke: defaults.stroke };
    case "highlight":
      return { ...base, points, color: defaults.highlightColor, stroke: defaults.highlightStroke };
    case "pixelate":
    case "blur":
      return sized ? { ...base, kind: "redact", rect, mode: tool, strength: tool === "blur" ? defaults.blur : defaults.pixelate } : null;
    case "spotlight":
      return sized ? { ...base, rect, shape: defaults.spotlightShape } : null;
    case "step":
      return { ...base, at: end, color: style.color, size: defaults.stepSize };
    default:
      return null;
  }
}

export function addDraft(document: AnnotationDocument, draft: object | null): AnnotationDocument {
  const annotation = draft && repairedAnnotation(document, draft);
  return annotation ? withAnnotation(document, annotation) : document;
}
