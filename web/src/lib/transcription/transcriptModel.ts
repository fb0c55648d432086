// A project's transcript as the editor works with it.
import type { TimedText, TranscriptFile, TranscriptState } from "./types";

export type TranscriptStatus = "none" | "pending" | "error" | "done";

export interface EditorTranscript {
  status: TranscriptStatus;
  segments: TimedText[];
  words: TimedText[];
  wordTiming: "word" | "estimated";
  localMode: true;
  failure: string | null;
}

export const couldNotComplete = "Transcription could not be completed.";
const maxWords = 60_000;
const maxWordLength = 100;

const wholeMs = (value: number) => Math.max(0, Math.round(value));

function stateOnly(state: TranscriptState | null | undefined): EditorTranscript {
  const status: TranscriptStatus =
    state?.status === "pending" ? "pending" : state?.status === "error" ? "error" : "none";
  return {
    status,
    segments: [],
    words: [],
    wordTiming: "estimated",
    localMode: true,
    failure: status === "error" ? state?.error || couldNotComplete : null,
  };
}

function cleanWords(words: TimedText[], durationMs: number): TimedText[] {
  const kept: TimedText[] = [];
  for (const word of words.slice(0, maxWords)) {
    const text = typeof word.text === "string" ? [...word.text.trim()].slice(0, maxWordLength).join("") : "";
    if (!text || typeof word.start !== "number" || typeof word.end !== "number") continue;
    if (!Number.isFinite(word.start) || !Number.isFinite(word.end)) continue;
    const start = Math.min(wholeMs(word.start), durationMs);
    const end = Math.min(durationMs, Math.max(start, wholeMs(word.end)));
    kept.push({ start, end, text });
  }
  kept.sort((a, b) => a.start - b.start || a.end - b.end);
  for (let i = 1; i < kept.length; i++) {
    const previous = kept[i - 1];
    if (kept[i].start < previous.end) previous.end = Math.max(previous.start, kept[i].start);
  }
  return kept;
}

/** The editor's transcript from the project's state and its transcript file (or none). */
export function editorTranscript(
  state: TranscriptState | null | undefined,
  file: TranscriptFile | null,
  editDurationMs: number,
): EditorTranscript {
  if (!file || file.segments.length === 0) return stateOnly(state);
  const durationMs = editDurationMs > 0 ? editDurationMs : file.durationMs;
  const segments = file.segments
    .filter((segment) => typeof segment.text === "string" && segment.text.trim() !== "")
    .map((segment) => ({ start: wholeMs(segment.start), end: wholeMs(segment.end), text: segment.text.trim() }));
  const words = file.wordTiming === "word" ? cleanWords(file.words ?? [], durationMs) : [];
  return {
    status: "done",
    segments,
    words,
    wordTiming: words.length > 0 ? "word" : "estimated",
    localMode: true,
    failure: null,
  };
}
