// The script as lines and checklist items. Keys come from the words of a line, so a line keeps its key
// when the script is edited elsewhere.
import type { SplitMode } from "./settings";

export const maxScriptLength = 50_000;
export const maxChecklistItems = 300;

export type LineKind = "heading" | "text";

export interface ScriptLine {
  key: string;
  text: string;
  kind: LineKind;
  paragraphIndex: number;
  wordCount: number;
}

export interface ChecklistItem {
  key: string;
  anchorKey: string;
  text: string;
  kind: LineKind;
  wordCount: number;
}

export function cutScript(text: string): string {
  return text.length > maxScriptLength ? text.slice(0, maxScriptLength) : text;
}

export function wordTokens(text: string): string[] {
  return text
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/['’]/g, "")
    .split(/[^\p{L}\p{N}]+/u)
    .filter((token) => token !== "");
}

export function wordCount(text: string): number {
  return wordTokens(text).length;
}

function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let index = 0; index < text.length; index++) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** Hands out keys for one parse: the same base twice gets the counters 0, 1, ... */
export class KeyMaker {
  private counts = new Map<string, number>();

  make(prefix: string, text: string): string {
    const tokens = wordTokens(text);
    const hashed = tokens.length > 0 ? tokens.join(" ") : text.trim();
    const base = prefix + fnv1a(hashed).toString(36);
    const count = this.counts.get(base) ?? 0;
    this.counts.set(base, count + 1);
    return `${base}-${count}`;
  }
}

const headingLine = /^#{1,6}\s+(\S.*)$/;

export function splitScript(script: string): ScriptLine[] {
  const keys = new KeyMaker();
  const lines: ScriptLine[] = [];
  let paragraphIndex = 0;
  let insideParagraph = false;
  const add = (text: string, kind: LineKind) =>
    lines.push({ key: keys.make(kind === "heading" ? "h" : "l", text), text, kind, paragraphIndex, wordCount: wordCount(text) });

  for (const raw of script.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trim();
    if (line === "") {
      if (insideParagraph) paragraphIndex++;
      insideParagraph = false;
      continue;
    }
    const heading = headingLine.exec(line);
    if (heading) {
      if (insideParagraph) paragraphIndex++;
      add(heading[1].trim(), "heading");
      paragraphIndex++;
      insideParagraph = false;
      continue;
    }
    add(line, "text");
    insideParagraph = true;
  }
  return lines;
}

const listMarker = /^(?:[-*•]|\d{1,3}[.)])\s+/;

export function withoutListMarker(text: string): string {
  return text.replace(listMarker, "");
}

export function resolveSplitMode(lines: readonly ScriptLine[], mode: SplitMode): Exclude<SplitMode, "auto"> {
  if (mode !== "auto") return mode;
  if (lines.some((line) => line.kind === "heading")) return "headings";
  if (lines.some((line) => line.paragraphIndex !== lines[0].paragraphIndex)) return "paragraphs";
  return "lines";
}

function paragraphItems(lines: readonly ScriptLine[]): ChecklistItem[] {
  const keys = new KeyMaker();
  const groups: ScriptLine[][] = [];
  for (const line of lines) {
    const last = groups[groups.length - 1];
    if (last && last[0].paragraphIndex === line.paragraphIndex) last.push(line);
    else groups.push([line]);
  }
  return groups.map((group) => {
    const text = group.map((line) => withoutListMarker(line.text)).join(" ");
    return { key: keys.make("p", text), anchorKey: group[0].key, text, kind: group[0].kind, wordCount: wordCount(text) };
  });
}

function lineItem(line: ScriptLine): ChecklistItem {
  const text = withoutListMarker(line.text);
  return { key: line.key, anchorKey: line.key, text, kind: line.kind, wordCount: wordCount(text) };
}

export function checklistItems(lines: readonly ScriptLine[], mode: SplitMode): ChecklistItem[] {
  const resolved = resolveSplitMode(lines, mode);
  const items =
    resolved === "paragraphs"
      ? paragraphItems(lines)
      : lines.filter((line) => resolved === "lines" || line.kind === "heading").map(lineItem);
  return items.slice(0, maxChecklistItems);
}
