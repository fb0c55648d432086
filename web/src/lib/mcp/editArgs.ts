// The pieces every editing operation shares: the working copy it changes, its context, and the
// argument rules with their messages.
import { isObject, McpEditError, type Obj } from "./backend";

export interface TranscriptWord {
  text: string;
  start: number;
  end: number;
}

export interface EditContext {
  durationMs: number;
  hasCameraLayer: boolean;
  makeId(prefix: string): string;
  words?: readonly TranscriptWord[] | null;
  wordTiming?: "word" | "estimated" | "none";
  /** The recording's width to height, when known. */
  recordingAspect?: number;
  /** The library's pictures, GIFs and clips by id, when the media shelf could be read. */
  media?: ReadonlyMap<string, MediaInfo>;
}

export interface MediaInfo {
  name: string;
  kind: string;
  width?: number;
  height?: number;
  durationMs?: number;
}

export interface EditProject {
  editState: Obj;
  zoomEffects: unknown[];
}

export interface OperationResult {
  project: EditProject;
  id?: string;
  summary: string;
}

export interface BatchResult {
  project: EditProject;
  results: { type: string; summary: string; id?: string }[];
}

export type Operation = (project: EditProject, args: Obj, context: EditContext) => OperationResult;

export const MIN_ITEM_MS = 100;
export const MAX_ID_LENGTH = 80;

// ---- Argument rules ----

export const given = (args: Obj, field: string) => args[field] !== undefined && args[field] !== null;

export function numberArg(
  args: Obj,
  field: string,
  { min, max, whole }: { min?: number; max?: number; whole?: boolean } = {},
): number | undefined {
  if (!given(args, field)) return undefined;
  const value = args[field];
  if (typeof value !== "number" || !Number.isFinite(value)) throw new McpEditError(`${field} must be a number`);
  if (whole && !Number.isInteger(value)) throw new McpEditError(`${field} must be a whole number`);
  if (min !== undefined && value < min) throw new McpEditError(`${field} must be at least ${min}`);
  if (max !== undefined && value > max) throw new McpEditError(`${field} must be at most ${max}`);
  return value;
}

export function textArg(args: Obj, field: string, limit = 500): string | undefined {
  if (!given(args, field)) return undefined;
  const value = args[field];
  if (typeof value !== "string" || value.trim() === "") throw new McpEditError(`${field} must be a non-empty string`);
  return [...value.trim()].slice(0, limit).join("");
}

export function flagArg(args: Obj, field: string): boolean | undefined {
  if (!given(args, field)) return undefined;
  const value = args[field];
  if (typeof value !== "boolean") throw new McpEditError(`${field} must be true or false`);
  return value;
}

export function colorArg(args: Obj, field: string, allowTransparent = false): string | undefined {
  if (!given(args, field)) return undefined;
  const value = args[field];
  const color = typeof value === "string" ? value.trim().toLowerCase() : "";
  if (/^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/.test(color)) return color;
  if (allowTransparent && color === "transparent") return color;
  throw new McpEditError(`${field} must be a hex color such as #ffffff${allowTransparent ? ", or transparent" : ""}`);
}

export function choiceArg<T extends string>(args: Obj, field: string, choices: readonly T[]): T | undefined {
  if (!given(args, field)) return undefined;
  const value = args[field];
  if (typeof value !== "string" || !(choices as readonly string[]).includes(value))
    throw new McpEditError(`${field} must be one of: ${choices.join(", ")}`);
  return value as T;
}

export const fraction = (args: Obj, field: string) => numberArg(args, field, { min: 0, max: 1 });

/** The item's id when given and well formed, else a new one with the prefix. */
export function itemIdArg(args: Obj, prefix: string, context: EditContext): string {
  if (!given(args, "id")) return context.makeId(prefix);
  const value = args.id;
  const id = typeof value === "string" ? value.trim() : "";
  if (id === "" || id.length > MAX_ID_LENGTH || !/^[A-Za-z0-9._:~-]+$/.test(id))
    throw new McpEditError("id may contain only letters, numbers, and . _ : ~ -");
  return id;
}

export function requiredId(args: Obj): string {
  if (!given(args, "id")) throw new McpEditError("id must be a non-empty string");
  return textArg(args, "id", MAX_ID_LENGTH)!;
}

/** The item's range: both times for a new item, an omitted one keeps the existing value. */
export function rangeArg(
  args: Obj,
  context: EditContext,
  base?: { startMs: number; endMs: number },
  minimumMs = MIN_ITEM_MS,
) {
  const start = numberArg(args, "startMs", { min: 0 });
  const end = numberArg(args, "endMs", { min: 0 });
  const startMs = start !== undefined ? Math.round(start) : base?.startMs;
  const endMs = end !== undefined ? Math.round(end) : base?.endMs;
  if (startMs === undefined || endMs === undefined) throw new McpEditError("startMs and endMs are required");
  if (endMs > context.durationMs)
    throw new McpEditError(`endMs ${endMs} is past the end of the recording (${context.durationMs} ms)`);
  if (endMs - startMs < minimumMs || endMs <= startMs)
    throw new McpEditError(`endMs must be at least ${minimumMs} ms after startMs`);
  return { startMs, endMs };
}

export const seconds = (ms: number) => `${(ms / 1000).toFixed(2)}s`;
export const span = (range: { startMs: number; endMs: number }) => `${seconds(range.startMs)}–${seconds(range.endMs)}`;

export const listOf = (value: unknown): Obj[] => (Array.isArray(value) ? value.filter(isObject) : []);

export const withState = (project: EditProject, changes: Obj): EditProject => ({
  ...project,
  editState: { ...project.editState, ...changes },
});
