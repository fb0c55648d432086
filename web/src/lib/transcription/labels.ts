// How transcripts and models are named to the user.
import type { TranscriptionModelView } from "./types";

const cloudEngine = "tovrenic";

const withoutPrefix = (engine: string) => (engine.startsWith("whisper-") ? engine.slice("whisper-".length) : engine);

/** The editor's line about where the transcript came from. */
export function engineLabel(engine: string, models: TranscriptionModelView[]): string {
  if (engine === cloudEngine) return "From Tovrenic";
  const model = models.find((row) => `whisper-${row.id}` === engine);
  return `Transcribed on this computer (Whisper ${model ? model.label : withoutPrefix(engine)})`;
}

/** The list's short engine name. */
export function shortEngineLabel(engine: string | null | undefined): string {
  if (!engine) return "";
  return engine === cloudEngine ? "From Tovrenic" : `Whisper ${withoutPrefix(engine)}`;
}

export function formatModelSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  return `${Math.round(bytes / 1_000_000)} MB`;
}

/** " Downloads the Fast model (148 MB) once." when the model is not on disk yet, else nothing. */
export function downloadNote(model: TranscriptionModelView | undefined): string {
  if (!model || model.downloaded) return "";
  return ` Downloads the ${model.label} model (${formatModelSize(model.sizeBytes)}) once.`;
}

export function languageName(code: string | null | undefined, locale?: string): string {
  if (!code) return "";
  try {
    const names = new Intl.DisplayNames(locale ? [locale] : undefined, { type: "language" });
    return names.of(code) ?? code;
  } catch {
    return code;
  }
}
