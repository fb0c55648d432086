// The line that tells the user what a running transcription is doing.
import type { TranscriptionProgress } from "./types";

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

/** The fraction clamped to 0..1, or null when the progress has no number. */
export function progressFraction(progress: TranscriptionProgress | null | undefined): number | null {
  const fraction = progress?.fraction;
  return typeof fraction === "number" && Number.isFinite(fraction) ? clamp01(fraction) : null;
}

function percentSuffix(progress: TranscriptionProgress): string {
  const fraction = progressFraction(progress);
  return fraction === null ? "" : ` ${Math.round(fraction * 100)}%`;
}

export function progressText(progress: TranscriptionProgress | null | undefined): string {
  if (!progress) return "Transcribing on this computer…";
  switch (progress.stage) {
    case "queued":
      return "Waiting for another transcription to finish…";
    case "model":
      return (progress.message || "Downloading the transcription model") + percentSuffix(progress);
    case "audio":
      return "Reading the audio…";
    case "transcribing":
      if (progress.message && progressFraction(progress) === null) return `${progress.message}…`;
      return "Transcribing on this computer" + percentSuffix(progress);
    case "done":
      return "Transcript ready";
    case "error":
      return progress.message || "Transcription failed";
    default:
      return "Transcribing on this computer…";
  }
}
