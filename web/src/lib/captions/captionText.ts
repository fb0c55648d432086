// SubRip and WebVTT texts of a caption track, written for download and read back on import.
import { normalizeCaptionCues, type CaptionCue } from "./track";

function clockTime(ms: number, separator: "," | "."): string {
  const total = Math.max(0, Math.round(ms));
  const pad = (value: number, digits = 2) => String(value).padStart(digits, "0");
  const hours = Math.floor(total / 3_600_000);
  const minutes = Math.floor(total / 60_000) % 60;
  const seconds = Math.floor(total / 1000) % 60;
  return `${pad(hours)}:${pad(minutes)}:${pad(seconds)}${separator}${pad(total % 1000, 3)}`;
}

// A blank line ends a cue in both formats, so a cue's text keeps only its lines that hold
// something.
function cueLines(text: string): string[] {
  return text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((line) => line.trimEnd())
    .filter((line) => line.trim() !== "");
}

// WebVTT reads "&" and "<" as the start of a character reference or a tag, and a line holding
// "-->" as a cue's times: all three are written as character references.
function webVttText(line: string): string {
  return line.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

const webVttReferences: Record<string, string> = { amp: "&", lt: "<", gt: ">", nbsp: "\u00a0", lrm: "\u200e", rlm: "\u200f" };

function webVttPlainText(text: string): string {
  return text.replace(/&(amp|lt|gt|nbsp|lrm|rlm);/g, (_, name: string) => webVttReferences[name]);
}

export function captionsToSubRip(cues: readonly CaptionCue[]): string {
  return cues
    .map((cue, index) => `${index + 1}\n${clockTime(cue.startMs, ",")} --> ${clockTime(cue.endMs, ",")}\n${cueLines(cue.text).join("\n")}\n`)
    .join("\n");
}

export function captionsToWebVtt(cues: readonly CaptionCue[]): string {
  const blocks = cues.map((cue) => {
    // An identifier is one line without "-->"; any other is left out (identifiers are optional).
    const id = /-->|[\r\n]/.test(cue.id) || cue.id.trim() === "" ? "" : `${cue.id}\n`;
    const text = cueLines(cue.text).map(webVttText).join("\n");
    return `${id}${clockTime(cue.startMs, ".")} --> ${clockTime(cue.endMs, ".")}\n${text}\n`;
  });
  return "WEBVTT\n\n" + blocks.join("\n");
}

function readClockTime(text: string): number | undefined {
  const match = /^(?:(\d+):)?(\d+):(\d+)[,.](\d{3})$/.exec(text.trim());
  if (!match) return undefined;
  const [, hours = "0", minutes, seconds, millis] = match;
  return ((Number(hours) * 60 + Number(minutes)) * 60 + Number(seconds)) * 1000 + Number(millis);
}

// Reads SubRip or WebVTT text; blocks without times or text are skipped.
export function captionsFromText(text: string, durationMs: number): CaptionCue[] {
  let body = text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n");
  const webVtt = body.startsWith("WEBVTT");
  if (webVtt) body = body.slice(body.indexOf("\n") === -1 ? body.length : body.indexOf("\n") + 1);
  const blocks = body.split(/\n[ \t]*\n/).filter((block) => block.trim() !== "");
  const cues: CaptionCue[] = [];
  blocks.forEach((block, index) => {
    const lines = block.split("\n");
    const timing = lines.findIndex((line) => line.includes("-->"));
    if (timing === -1) return;
    const [before, after] = lines[timing].split("-->", 2);
    const startMs = readClockTime(before);
    const endMs = readClockTime(after.trim().split(/\s+/, 1)[0] ?? "");
    const cueText = lines
      .slice(timing + 1)
      .map((line) => line.replace(/<[^>]*>/g, ""))
      .map((line) => (webVtt ? webVttPlainText(line) : line).trim())
      .filter((line) => line !== "")
      .join("\n");
    if (startMs === undefined || endMs === undefined || cueText === "") return;
    cues.push({ id: `caption-${index + 1}`, startMs, endMs, text: cueText, words: [] });
  });
  return normalizeCaptionCues(cues, durationMs);
}
