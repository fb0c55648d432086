// A first guide drafted from a screen recording: from its logged clicks and keys, its narration,
// its scene changes or evenly spaced moments. Pure: the caller renders the pending frames.
import { captureStepBlocks, type CaptureEvent } from "./capture";
import type { SopBlock, StepBlock } from "./document";
import { newMomentStep, newVideoBlock } from "./operations";
import { maskSensitiveText } from "./sensitive";

export interface RecordingInput {
  durationMs: number;
  clicks?: { startMs: number; x: number; y: number }[];
  keys?: { startMs: number; label: string }[];
  words?: { start: number; end: number; text: string }[];
  cuts?: { startMs: number; endMs: number }[];
  trim?: { startMs: number; endMs: number };
  sceneChanges?: number[];
  videoId?: string;
}

export type RecordingGuideKind = "clicks" | "transcript" | "scenes" | "interval" | "empty";

export interface Sentence {
  startMs: number;
  endMs: number;
  text: string;
}

const FRAME_WIDTH = 1920;
const FRAME_HEIGHT = 1080;
const MAX_STEPS = 200;

export function keptAt(time: number, cuts: RecordingInput["cuts"] = [], trim?: RecordingInput["trim"]): boolean {
  if (trim) {
    if (time < trim.startMs) return false;
    if (trim.endMs > 0 && time >= trim.endMs) return false;
  }
  return !cuts.some((cut) => time >= cut.startMs && time < cut.endMs);
}

// Cut to `max` units: the first max - 1, at the last space when that lies beyond 60 %, and "…".
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  let cut = text.slice(0, max - 1);
  const space = cut.lastIndexOf(" ");
  if (space > max * 0.6) cut = cut.slice(0, space);
  return `${cut.trimEnd()}…`;
}

const SENTENCE_END = /[.!?…]["'”’)\]]*$/;

export function transcriptSentences(words: RecordingInput["words"] = [], options: { maxWords?: number; pauseMs?: number } = {}): Sentence[] {
  const maxWords = options.maxWords ?? 40;
  const pauseMs = options.pauseMs ?? 1500;
  const usable = words
    .filter((word) => Number.isFinite(word.start) && Number.isFinite(word.end) && word.text.trim() !== "")
    .sort((a, b) => a.start - b.start);
  const sentences: Sentence[] = [];
  let current: typeof usable = [];
  const close = () => {
    if (current.length === 0) return;
    const text = current
      .map((word) => word.text)
      .join(" ")
      .replace(/\s+/g, " ")
      .replace(/\s+([,.!?;:…])/g, "$1")
      .trim();
    sentences.push({ startMs: current[0].start, endMs: current[current.length - 1].end, text });
    current = [];
  };
  for (const word of usable) {
    const previous = current.at(-1);
    if (previous && word.start - previous.end >= pauseMs) close();
    current.push(word);
    if (SENTENCE_END.test(word.text.trim()) || current.length >= maxWords) close();
  }
  close();
  return sentences;
}

function wordCount(text: string): number {
  return text.split(/\s+/).filter(Boolean).length;
}

export function mergeShortSentences(sentences: readonly Sentence[]): Sentence[] {
  const merged: Sentence[] = [];
  for (const sentence of sentences) {
    const previous = merged.at(-1);
    const joined = previous ? `${previous.text} ${sentence.text}` : "";
    if (
      previous &&
      (wordCount(previous.text) < 4 || wordCount(sentence.text) < 3) &&
      sentence.startMs - previous.endMs < 2000 &&
      joined.length <= 500
    ) {
      merged[merged.length - 1] = { startMs: previous.startMs, endMs: sentence.endMs, text: joined };
    } else {
      merged.push({ ...sentence });
    }
  }
  return merged;
}

export function narrationNear(
  words: RecordingInput["words"],
  time: number,
  options: { backMs?: number; aheadMs?: number; maxLength?: number } = {},
): string | undefined {
  const backMs = options.backMs ?? 4000;
  const aheadMs = options.aheadMs ?? 2000;
  const maxLength = options.maxLength ?? 500;
  const sentences = transcriptSentences(words);
  const sentence =
    sentences.find((candidate) => candidate.startMs <= time && candidate.endMs >= time) ??
    sentences.filter((candidate) => candidate.endMs < time && time - candidate.endMs <= backMs).at(-1) ??
    sentences.find((candidate) => candidate.startMs > time && candidate.startMs - time <= aheadMs);
  return sentence ? cutText(maskSensitiveText(sentence.text), maxLength) : undefined;
}

export function sceneChangeTimes(
  samples: readonly { tMs: number; luma: ArrayLike<number> }[],
  options: { threshold?: number; minGapMs?: number; max?: number } = {},
): number[] {
  const threshold = options.threshold ?? 0.08;
  const minGapMs = options.minGapMs ?? 2000;
  const max = options.max ?? 40;
  const starts: number[] = [];
  let scene: (typeof samples)[number] | undefined;
  for (const sample of samples) {
    if (starts.length >= max) break;
    if (!scene) {
      scene = sample;
      starts.push(sample.tMs);
      continue;
    }
    const count = Math.min(sample.luma.length, scene.luma.length);
    let sum = 0;
    for (let index = 0; index < count; index++) sum += Math.abs(sample.luma[index] - scene.luma[index]);
    const difference = count > 0 ? sum / count / 255 : 0;
    if (difference >= threshold && sample.tMs - scene.tMs >= minGapMs) {
      scene = sample;
      starts.push(sample.tMs);
    }
  }
  return starts;
}

const MODIFIER_SYMBOLS = /[⌘⌥⌃⇧]/;
const MODIFIER_WORDS = /^(cmd|ctrl|alt|option|shift|meta|win)\b/i;
const NAMED_KEYS = /^(enter|return|tab|esc|escape|space|backspace|delete|up|down|left|right|arrow ?(up|down|left|right)|home|end|page ?up|page ?down|f\d{1,2}|[↵⏎⇥⎋⌫⌦←→↑↓⇞⇟↖↘␣])$/i;

function isKeyLabel(label: string): boolean {
  return MODIFIER_SYMBOLS.test(label) || MODIFIER_WORDS.test(label) || NAMED_KEYS.test(label);
}

function samplingTimes(input: RecordingInput): number[] {
  const start = input.trim?.startMs ?? 0;
  const end = input.trim && input.trim.endMs > start ? input.trim.endMs : input.durationMs;
  const span = end - start;
  if (!(span > 0)) return [];
  const count = Math.min(8, Math.max(1, Math.floor(span / 4000)));
  return Array.from({ length: count }, (_, index) => Math.round(start + (span * (index + 0.5)) / count)).filter((time) => keptAt(time, input.cuts, input.trim));
}

function clampFraction(value: number): number {
  return Math.min(1, Math.max(0, value));
}

export function guideFromRecording(input: RecordingInput, mode: "clicks" | "empty" | string = "clicks"): { kind: RecordingGuideKind; blocks: SopBlock[] } {
  const blocks: SopBlock[] = [];
  if (input.videoId)
    blocks.push(newVideoBlock({ startMs: Math.max(0, Math.round(input.trim?.startMs ?? 0)), videoId: input.videoId }, "Watch the video"));
  if (mode === "empty") return { kind: "empty", blocks };
  const kept = (time: number) => Number.isFinite(time) && keptAt(time, input.cuts, input.trim);

  const events: CaptureEvent[] = [];
  for (const click of input.clicks ?? [])
    if (kept(click.startMs)) events.push({ tMs: click.startMs, type: "click", point: { x: click.x * FRAME_WIDTH, y: click.y * FRAME_HEIGHT } });
  const hasClicks = events.length > 0;
  for (const key of input.keys ?? []) {
    const label = key.label.trim();
    if (label === "" || !kept(key.startMs)) continue;
    events.push(isKeyLabel(label) ? { tMs: key.startMs, type: "key", value: label } : { tMs: key.startMs, type: "type", value: label });
  }

  if (hasClicks) {
    for (const step of captureStepBlocks(events).slice(0, MAX_STEPS)) {
      const time = step.timestampMs ?? 0;
      const type = step.action?.type;
      const pointed = type === "click" || type === "double_click" || type === "right_click" || type === "type";
      const click = pointed ? (input.clicks ?? []).find((candidate) => Math.abs(candidate.startMs - time) <= 1) : undefined;
      const frameTime = pointed ? time - 120 : time;
      const { image: _image, ...rest } = step;
      const built: StepBlock = {
        ...rest,
        pendingFrame: {
          timeMs: Math.max(0, Math.round(frameTime)),
          raw: true,
          ...(click ? { click: { x: clampFraction(click.x), y: clampFraction(click.y) } } : {}),
        },
      };
      if (input.videoId) built.videoId = input.videoId;
      const note = narrationNear(input.words, time, { maxLength: 5000 });
      if (note) built.note = note;
      blocks.push(built);
    }
    return { kind: "clicks", blocks };
  }

  const sentences = mergeShortSentences(transcriptSentences(input.words).filter((sentence) => kept((sentence.startMs + sentence.endMs) / 2)));
  if (sentences.length > 0) {
    for (const sentence of sentences.slice(0, MAX_STEPS)) {
      const time = Math.round((sentence.startMs + sentence.endMs) / 2);
      blocks.push(newMomentStep({ timeMs: time, text: cutText(maskSensitiveText(sentence.text), 500), videoId: input.videoId, pendingFrame: { timeMs: time } }));
    }
    return { kind: "transcript", blocks };
  }

  const scenes = (input.sceneChanges ?? []).filter(kept);
  const moments = scenes.length > 0 ? scenes : samplingTimes(input);
  for (const moment of moments.slice(0, MAX_STEPS))
    blocks.push(newMomentStep({ timeMs: moment, videoId: input.videoId, pendingFrame: { timeMs: Math.max(0, Math.round(moment)) } }));
  return { kind: scenes.length > 0 ? "scenes" : moments.length > 0 ? "interval" : "empty", blocks };
}
