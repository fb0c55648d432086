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

export function captionsToSubRip(cues: readonly CaptionCue[]): string {
  return cues
    .map((cue, index) => `${index + 1}\n${clockTime(cue.startMs, ",")} --> ${clockTime(cue.endMs, ",")}\n${cue.text}\n`)
    .join("\n");
}

export function captionsToWebVtt(cues: readonly CaptionCue[]): string {
  const blocks = cues.map((cue) => `${cue.id}\n${clockTime(cue.startMs, ".")} --> ${clockTime(cue.endMs, ".")}\n${cue.text}\n`);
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
  if (body.startsWith("WEBVTT")) body = body.slice(body.indexOf("\n") === -1 ? body.length : body.indexOf("\n") + 1);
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
      .map((line) => line.replace(/<[^>]*>/g, "").trim())
      .filter((line) => line !== "")
      .join("\n");
    if (startMs === undefined || endMs === undefined || cueText === "") return;
    cues.push({ id: `caption-${index + 1}`, startMs, endMs, text: cueText, words: [] });
  });
  return normalizeCaptionCues(cues, durationMs);
}
