// The videos a guide can show: the account's cloud videos, those of this computer's library
// marked, and the library's finished recordings that are not in the cloud yet, which are uploaded
// and shared before a guide refers to them. And the time field of the picker.

export interface VideoChoice {
  videoId: string;
  title: string;
  durationMs: number;
  thumbnailUrl?: string;
  visibility: string;
  hasPassword: boolean;
  sharePath?: string;
  createdAt: number;
  local?: boolean;
}

export interface VideoChoices {
  choices: VideoChoice[];
  byId: Map<string, VideoChoice>;
}

export interface LibraryProject {
  id: string;
  title?: string;
  status?: string;
  createdAt?: number;
  durationMs?: number;
  dir?: string;
  files?: { thumbnail?: string | null };
  published?: { durationMs?: number } | null;
  cloud?: { server?: string; videoId?: string; shareUrl?: string; uploadedAt?: number } | null;
}

/** What the choices are read from; the page passes the native commands. */
export interface VideoChoiceSources {
  videoChoices(): Promise<unknown>;
  listProjects(): Promise<unknown>;
  getSettings(): Promise<unknown>;
  fileUrl(path: string): string;
}

export interface LocalUploadSources extends VideoChoiceSources {
  getProject(id: string): Promise<unknown>;
  /** Shares the project's published video with a public link, reporting the upload's progress. */
  share(projectId: string, onProgress: (progress: { stage: string; sentBytes: number; totalBytes: number }) => void): Promise<unknown>;
  stageLabel(stage: string): string;
}

export const localPrefix = "local:";
export const onThisComputer = " · on this computer";

const trimSlashes = (text: string) => text.trim().replace(/\/+$/, "");
const number = (value: unknown, fallback = 0) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);

export function cloudVideoChoice(value: unknown): VideoChoice | null {
  if (typeof value !== "object" || value === null) return null;
  const entry = value as Record<string, unknown>;
  const videoId = text(entry.videoId) ?? text(entry._id);
  if (!videoId) return null;
  const choice: VideoChoice = {
    videoId,
    title: text(entry.title) ?? "",
    durationMs: number(entry.durationMs),
    visibility: text(entry.visibility) ?? "private",
    hasPassword: entry.hasPassword === true,
    createdAt: number(entry.createdAt),
  };
  const thumbnail = text(entry.thumbnailUrl);
  if (thumbnail) choice.thumbnailUrl = thumbnail;
  const sharePath = text(entry.sharePath);
  if (sharePath) choice.sharePath = sharePath;
  return choice;
}

export function localVideoChoice(project: LibraryProject, fileUrl: (path: string) => string): VideoChoice | null {
  if (project.cloud?.videoId || !project.published || project.status !== "ready") return null;
  const choice: VideoChoice = {
    videoId: `${localPrefix}${project.id}`,
    title: project.title ?? "",
    durationMs: number(project.published.durationMs),
    visibility: "private",
    hasPassword: false,
    createdAt: number(project.createdAt),
    local: true,
  };
  const thumbnail = project.files?.thumbnail;
  if (thumbnail && project.dir) choice.thumbnailUrl = fileUrl(`${project.dir.replace(/\/+$/, "")}/${thumbnail}`);
  return choice;
}

const projectsOf = (value: unknown): LibraryProject[] =>
  Array.isArray(value) ? value.filter((entry): entry is LibraryProject => typeof entry === "object" && entry !== null && typeof entry.id === "string") : [];

export async function loadSopVideoChoices(sources: VideoChoiceSources): Promise<VideoChoices> {
  const [reply, projects, settings] = await Promise.all([
    sources.videoChoices(),
    sources.listProjects().then(projectsOf, () => [] as LibraryProject[]),
    sources.getSettings().catch(() => null),
  ]);
  const site = trimSlashes(text((settings as { webUrl?: unknown } | null)?.webUrl) ?? "");
  const here = new Set(
    projects.filter((project) => project.cloud?.videoId && trimSlashes(project.cloud.server ?? "") === site).map((project) => project.cloud!.videoId!),
  );
  const cloud = (Array.isArray(reply) ? reply : []).map(cloudVideoChoice).filter((choice): choice is VideoChoice => choice !== null);
  const byId = new Map(cloud.map((choice) => [choice.videoId, choice]));
  const mine = cloud.filter((choice) => here.has(choice.videoId)).map((choice) => ({ ...choice, title: `${choice.title}${onThisComputer}` }));
  const local = projects
    .map((project) => localVideoChoice(project, sources.fileUrl))
    .filter((choice): choice is VideoChoice => choice !== null)
    .sort((a, b) => b.createdAt - a.createdAt);
  const others = cloud.filter((choice) => !here.has(choice.videoId));
  return { choices: [...mine, ...local, ...others], byId };
}

export async function uploadLocalVideoChoice(sources: LocalUploadSources, choiceId: string, onProgress: (text: string) => void): Promise<VideoChoice> {
  const projectId = choiceId.startsWith(localPrefix) ? choiceId.slice(localPrefix.length) : choiceId;
  let project = (await sources.getProject(projectId)) as LibraryProject;
  if (!project?.cloud?.videoId) {
    try {
      await sources.share(projectId, (progress) => {
        const label = sources.stageLabel(progress.stage);
        const percent = progress.stage === "video" && progress.totalBytes > 0 ? ` · ${Math.round((progress.sentBytes / progress.totalBytes) * 100)}%` : "";
        onProgress(`${label}${percent}`);
      });
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
      throw new Error(message || "The upload failed");
    }
    project = (await sources.getProject(projectId)) as LibraryProject;
  }
  const copy = project?.cloud;
  if (!copy?.videoId) throw new Error("The upload didn't finish. Try again, or use Share in the editor.");
  try {
    const known = (await loadSopVideoChoices(sources)).byId.get(copy.videoId);
    if (known) return known;
  } catch {
    // A fresh list is only a better title and thumbnail; the copy itself is enough.
  }
  const choice: VideoChoice = {
    videoId: copy.videoId,
    title: project.title ?? "",
    durationMs: number(project.published?.durationMs, number(project.durationMs)),
    visibility: "public",
    hasPassword: false,
    createdAt: number(copy.uploadedAt),
  };
  const path = sharePathOf(copy.shareUrl);
  if (path) choice.sharePath = path;
  return choice;
}

function sharePathOf(shareUrl: string | undefined): string | undefined {
  if (!shareUrl) return undefined;
  try {
    const path = new URL(shareUrl).pathname;
    return path.startsWith("/v/") ? path : undefined;
  } catch {
    return shareUrl.startsWith("/v/") ? shareUrl : undefined;
  }
}

/** "1:02:03", "65", "1.5": hours, minutes and seconds from the right; null when it does not parse. */
export function parseVideoTime(input: string): number | null | undefined {
  const value = input.trim();
  if (value === "") return undefined;
  const match = /^(\d+)(?::(\d{1,2}))?(?::(\d{1,2}))?(\.\d+)?$/.exec(value);
  if (!match) return null;
  const parts = [match[1], match[2], match[3]].filter((part): part is string => part !== undefined).map(Number);
  let seconds = 0;
  for (const part of parts) seconds = seconds * 60 + part;
  if (match[4]) seconds += Number(match[4]);
  return Math.round(seconds * 1000);
}

/** Minutes and two-digit seconds, with hours in front from one hour on. */
export function formatVideoTime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

export type VideoState = { text: string; hint?: string };

export function videoStateOf(choice: VideoChoice | null | undefined): VideoState {
  if (!choice) return { text: "Recording not found" };
  if (choice.local) return { text: "On this computer · uploads and shares when added", hint: "Adding it uploads it to Tovrenic and shares it, as Share does" };
  if (choice.visibility === "public" && choice.hasPassword) return { text: "Shared with a password" };
  if (choice.visibility === "public") return { text: "Shared · viewers can watch" };
  return { text: "Private · viewers see “Video not shared”", hint: "Viewers see “Video not shared” until you share this recording" };
}

/** The first rule a start and end break, or null. */
export function videoRangeProblem(start: string, end: string, durationMs: number | undefined): string | null {
  const startMs = parseVideoTime(start);
  const endMs = parseVideoTime(end);
  if (startMs === null || endMs === null) return "Use minutes:seconds, like 1:05.";
  const duration = durationMs !== undefined && durationMs > 0 ? durationMs : undefined;
  if (duration !== undefined && startMs !== undefined && startMs >= duration) return "The start is after the end of the recording.";
  if (endMs !== undefined && endMs <= (startMs ?? 0)) return "The end must be after the start.";
  if (duration !== undefined && endMs !== undefined && endMs > duration + 999) return `The recording is ${formatVideoTime(duration)} long.`;
  return null;
}
