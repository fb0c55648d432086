// The rows of the Transcripts screen.
import type { TranscriptState } from "./types";

export type RowStatus = "running" | "failed" | "ready" | "none";
export type RowFilter = "all" | "ready" | "not-transcribed";

export interface RowProject {
  id: string;
  title: string;
  status: string;
  createdAt: number;
  durationMs?: number;
  transcript?: TranscriptState | null;
}

export function rowStatus(transcript: TranscriptState | null | undefined): RowStatus {
  switch (transcript?.status) {
    case "pending":
      return "running";
    case "error":
      return "failed";
    case "done":
      return "ready";
    default:
      return "none";
  }
}

export const rowStatusLabel: Record<RowStatus, string> = {
  running: "Transcribing",
  failed: "Needs attention",
  ready: "Ready",
  none: "Not transcribed",
};

const passes = (filter: RowFilter, status: RowStatus) =>
  filter === "all" || (filter === "ready" ? status === "ready" : status === "none" || status === "failed");

/** Ready recordings matching the search and the filter, newest first. */
export function visibleRows<P extends RowProject>(projects: P[], search: string, filter: RowFilter): P[] {
  const needle = search.trim().toLocaleLowerCase();
  return projects
    .filter((project) => project.status === "ready")
    .filter((project) => needle === "" || project.title.toLocaleLowerCase().includes(needle))
    .filter((project) => passes(filter, rowStatus(project.transcript)))
    .sort((a, b) => b.createdAt - a.createdAt);
}

export const wordCountText = (count: number) => `${count} ${count === 1 ? "word" : "words"}`;
