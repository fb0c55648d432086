// The project summary as the library commands answer it, and how the library shows its facts.
import type { ProjectRecord } from "../../lib/edit/openProject";
import type { CloudCopyRecord } from "../sharing/shareTypes";

export interface PublishedFile {
  editRevision: number;
  [member: string]: unknown;
}

export interface ProjectSummary extends ProjectRecord {
  title: string;
  status: string;
  createdAt: number;
  updatedAt: number;
  width: number;
  height: number;
  files: ProjectRecord["files"] & { thumbnail?: string | null };
  failure?: string | null;
  description?: string;
  published?: PublishedFile | null;
  publishStatus?: string | null;
  publishError?: string | null;
  cloud?: Partial<CloudCopyRecord> | null;
  sizeBytes: number;
}

/** A project folder whose project.json is there but cannot be read: shown, never opened. */
export interface DamagedProject {
  damaged: true;
  folder: string;
  dir: string;
  reason: string;
}

export function isDamagedProject(value: unknown): value is DamagedProject {
  const entry = value as DamagedProject;
  return typeof value === "object" && value !== null && entry.damaged === true && typeof entry.folder === "string";
}

export function isProjectSummary(value: unknown): value is ProjectSummary {
  return (
    typeof value === "object" && value !== null && typeof (value as ProjectSummary).id === "string" && !isDamagedProject(value)
  );
}

export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// What a card says about the last "import-progress" of its project, or undefined when that
// progress says nothing to show (a finished import, or a stage this page does not know).
export function importProgressText(progress: unknown): string | undefined {
  const { stage, file, receivedBytes, totalBytes } = (progress ?? {}) as Record<string, unknown>;
  if (stage === "copying") return "Importing…";
  if (stage !== "downloading") return undefined;
  const what = file === "camera" ? "camera layer" : typeof file === "string" && file !== "screen" ? file : "video";
  const received = typeof receivedBytes === "number" && receivedBytes > 0 ? receivedBytes : 0;
  const total = typeof totalBytes === "number" && totalBytes > 0 ? totalBytes : 0;
  if (total > 0) return `Downloading ${what} ${Math.min(100, Math.floor((received * 100) / total))}%`;
  return `Downloading ${what} (${formatSize(received)})`;
}

export function formatDate(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

// A file of the project folder, as the asset scheme serves it.
export function projectFilePath(project: Pick<ProjectRecord, "dir">, fileName: string): string {
  return `${project.dir.replace(/\/+$/, "")}/${fileName}`;
}

export function statusText(project: ProjectSummary): string | undefined {
  switch (project.status) {
    case "recording":
      return "Recording…";
    case "importing":
      return "Importing…";
    case "failed":
      return project.failure ? `Failed: ${project.failure}` : "Failed";
    default:
      return undefined;
  }
}
