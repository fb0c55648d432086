// What the transcription commands and the "transcription-progress" event carry.

export interface TimedText {
  start: number;
  end: number;
  text: string;
}

export interface TranscriptFile {
  schema: string;
  version: number;
  engine: string;
  language: string | null;
  wordTiming: string;
  durationMs: number;
  segments: TimedText[];
  words: TimedText[];
  createdAt: number;
}

export interface TranscriptState {
  status: string;
  engine?: string | null;
  language?: string | null;
  error?: string | null;
  wordCount?: number;
  updatedAt?: number;
}

export interface TranscriptionModelView {
  id: string;
  label: string;
  description: string;
  sizeBytes: number;
  downloaded: boolean;
}

export interface TranscriptionSettingsView {
  model: string;
  autoTranscribe: boolean;
  models: TranscriptionModelView[];
}

export type ProgressStage = "queued" | "model" | "audio" | "transcribing" | "done" | "error";

export interface TranscriptionProgress {
  projectId: string;
  stage: ProgressStage;
  fraction: number | null;
  message: string | null;
}

export interface TranscribableProject {
  id: string;
  files: { audio?: string | null; screen?: string | null; camera?: string | null };
  dir?: string;
  transcript?: TranscriptState | null;
}

export const isSettingsView = (value: unknown): value is TranscriptionSettingsView =>
  typeof value === "object" && value !== null && Array.isArray((value as TranscriptionSettingsView).models);

export const isTranscriptFile = (value: unknown): value is TranscriptFile =>
  typeof value === "object" && value !== null && Array.isArray((value as TranscriptFile).segments);

export const isProgress = (value: unknown): value is TranscriptionProgress =>
  typeof value === "object" && value !== null && typeof (value as TranscriptionProgress).projectId === "string";
