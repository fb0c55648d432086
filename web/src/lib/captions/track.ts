// The caption track of a recording as the page keeps it in captions.json: timed cues with
// their words, and the caption style.
import { asObject } from "../edit/json";
import { cleanText, cutText, firstEntries, isFiniteNumber, numberIn, oneOf, roundTo } from "../edit/values";

export interface CaptionWord {
  text: string;
  startMs: number;
  endMs: number;
}

export interface CaptionCue {
  id: string;
  startMs: number;
  endMs: number;
  text: string;
  words: CaptionWord[];
}

export type CaptionPreset = "minimal" | "karaoke" | "pop" | "lower_third" | "highlight" | "bounce" | "boxed";

export interface CaptionStyle {
  preset: CaptionPreset;
  position: "top" | "middle" | "bottom";
  textColor: string;
  highlightColor: string;
  backgroundColor: string;
  fontScale: number;
  burnIn: boolean;
  animated?: true;
  lines?: number;
  wordsPerLine?: number;
  font?: "sans" | "serif" | "mono" | "rounded";
  weight?: number;
  outlineColor?: string;
  outlineWidth?: number;
  shadow?: true;
  safeArea?: false;
}

export interface CaptionTrack {
  language: string;
  revision: number;
  cues: CaptionCue[];
  style: CaptionStyle;
}

export const maxCaptionCues = 2000;
const minimumCueMs = 50;

const captionPresets = ["minimal", "karaoke", "pop", "lower_third", "highlight", "bounce", "boxed"] as const;

export function captionColour(value: unknown, fallback: string): string {
  if (typeof value !== "string") return fallback;
  const text = value.trim().toLowerCase();
  return text === "transparent" || /^#(?:[0-9a-f]{6}|[0-9a-f]{8})$/.test(text) ? text : fallback;
}

export function normalizeCaptionStyle(value?: unknown): CaptionStyle {
  const style = asObject(value) ?? {};
  const result: CaptionStyle = {
    preset: oneOf(style.preset, captionPresets) ?? "minimal",
    position: oneOf(style.position, ["top", "middle", "bottom"] as const) ?? "bottom",
    textColor: captionColour(style.textColor, "#ffffff"),
    highlightColor: captionColour(style.highlightColor, "#facc15"),
    backgroundColor: captionColour(style.backgroundColor, "#0f172acc"),
    fontScale: numberIn(style.fontScale, 1, 0.5, 2),
    burnIn: style.burnIn === true,
  };
  if (style.animated === true) result.animated = true;
  if (isFiniteNumber(style.lines)) result.lines = Math.round(numberIn(style.lines, 2, 1, 3));
  if (isFiniteNumber(style.wordsPerLine)) result.wordsPerLine = Math.round(numberIn(style.wordsPerLine, 4, 1, 8));
  const font = oneOf(style.font, ["sans", "serif", "mono", "rounded"] as const);
  if (font) result.font = font;
  if (isFiniteNumber(style.weight)) result.weight = Math.round(numberIn(style.weight, 400, 400, 900) / 100) * 100;
  const outlineColor = captionColour(style.outlineColor, "");
  const outlineWidth = isFiniteNumber(style.outlineWidth) ? roundTo(numberIn(style.outlineWidth, 0, 0, 12), 1) : 0;
  if (outlineColor !== "" && outlineColor !== "transparent" && outlineWidth > 0) {
    result.outlineColor = outlineColor;
    result.outlineWidth = outlineWidth;
  }
  if (style.shadow === true) result.shadow = true;
  if (style.safeArea === false) result.safeArea = false;
  return result;
}

function wordsOfText(text: string, startMs: number, endMs: number): CaptionWord[] {
  const parts = text.split(/\s+/).filter((part) => part !== "").slice(0, 500);
  const share = (endMs - startMs) / parts.length;
  return parts.map((part, index) => ({
    text: part,
    startMs: Math.round(startMs + index * share),
    endMs: index === parts.length - 1 ? endMs : Math.round(startMs + (index + 1) * share),
  }));
}

function normalizeWords(value: unknown, cue: Omit<CaptionCue, "words">): CaptionWord[] {
  const words: CaptionWord[] = [];
  for (const entry of firstEntries(value, 500)) {
    const word = asObject(entry);
    const text = cleanText(word?.text, 100);
    if (!word || !text) continue;
    const startMs = numberIn(word.startMs, cue.startMs, cue.startMs, cue.endMs);
    const endMs = numberIn(word.endMs, startMs, startMs, cue.endMs);
    if (endMs > startMs) words.push({ text, startMs, endMs });
  }
  return words.length > 0 ? words : wordsOfText(cue.text, cue.startMs, cue.endMs);
}

export function normalizeCaptionCues(value: unknown, durationMs: number): CaptionCue[] {
  const D = Math.max(0, durationMs);
  const cues: CaptionCue[] = [];
  const ids = new Set<string>();
  for (const entry of firstEntries(value, maxCaptionCues)) {
    const item = asObject(entry);
    if (!item) continue;
    const id = cleanText(item.id, 80);
    const text = typeof item.text === "string" ? cutText(item.text.replace(/\s+/g, " ").trim(), 1000) : "";
    const startMs = numberIn(item.startMs, 0, 0, D);
    const endMs = numberIn(item.endMs, startMs, startMs, D);
    if (!id || !text || ids.has(id) || endMs - startMs < minimumCueMs) continue;
    ids.add(id);
    const cue = { id, startMs, endMs, text };
    cues.push({ ...cue, words: normalizeWords(item.words, cue) });
  }
  return cues.sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs || a.id.localeCompare(b.id));
}

export interface TimedText {
  start: number;
  end: number;
  text: string;
}

export function captionTrackFromTranscript(
  segments: readonly TimedText[],
  durationMs: number,
  words?: readonly TimedText[] | null,
): CaptionCue[] {
  const cues = segments.map((segment, index) => ({
    id: `caption-${index + 1}`,
    startMs: segment.start,
    endMs: segment.end,
    text: segment.text,
    words: [] as CaptionWord[],
  }));
  for (const word of words ?? []) {
    let owner: (typeof cues)[number] | undefined;
    for (const [index, segment] of segments.entries()) if (segment.start <= word.start) owner = cues[index];
    owner?.words.push({ text: word.text, startMs: word.start, endMs: word.end });
  }
  return normalizeCaptionCues(cues, durationMs).slice(0, maxCaptionCues);
}

// A stored track with its defaults filled in, or nothing when it holds no cues.
export function captionTrackFromStored(stored: unknown, durationMs: number): CaptionTrack | undefined {
  const track = asObject(stored);
  if (!track || !Array.isArray(track.cues) || track.cues.length === 0) return undefined;
  return {
    language: typeof track.language === "string" && track.language !== "" ? track.language : "en",
    revision: isFiniteNumber(track.revision) && Number.isInteger(track.revision) ? track.revision : 1,
    cues: normalizeCaptionCues(track.cues, durationMs),
    style: normalizeCaptionStyle(track.style),
  };
}

export interface CaptionStorage {
  getCaptionTrack(projectId: string): Promise<unknown>;
  saveCaptionTrack(projectId: string, track: CaptionTrack | null): Promise<void>;
}

export interface Transcript {
  segments: readonly TimedText[];
  words?: readonly TimedText[] | null;
}

export async function loadOrCreateCaptionTrack(
  storage: CaptionStorage,
  projectId: string,
  durationMs: number,
  transcript?: Transcript | null,
  style?: unknown,
): Promise<{ track: CaptionTrack; created: boolean } | undefined> {
  const stored = captionTrackFromStored(await storage.getCaptionTrack(projectId), durationMs);
  if (stored) return { track: stored, created: false };
  if (!transcript || transcript.segments.length === 0) return undefined;
  const cues = captionTrackFromTranscript(transcript.segments, durationMs, transcript.words);
  if (cues.length === 0) return undefined;
  const track: CaptionTrack = { language: "en", revision: 1, cues, style: normalizeCaptionStyle(style) };
  await storage.saveCaptionTrack(projectId, track);
  return { track, created: true };
}

export interface CaptionSave {
  track: CaptionTrack;
  // The style to store as the version's own caption style, when a version is open.
  versionCaptionStyle?: CaptionStyle;
}

// What the editor saves after editing captions. `stored` is the track as captions.json holds
// it; while a named version is open the shared track keeps that track's style and the edited
// style goes to the version instead.
export function captionTrackToSave(
  edited: Pick<CaptionTrack, "language" | "cues" | "style">,
  stored: CaptionTrack | undefined,
  versionId?: string | null,
): CaptionSave {
  const revision = stored ? stored.revision + 1 : 1;
  const track = { language: edited.language, revision, cues: edited.cues, style: edited.style };
  if (!versionId || versionId === "main") return { track };
  return {
    track: { ...track, style: stored?.style ?? normalizeCaptionStyle() },
    versionCaptionStyle: edited.style,
  };
}
