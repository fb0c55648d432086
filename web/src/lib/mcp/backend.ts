// The frame the agent tools work through: the desktop services over the native commands, the
// shared rules for opening projects and versions, the site feature probe and the choice of tools.
import { desktopApi } from "../../shell/desktopApi";
import { invokeCommand } from "../../shell/invoke";
import { assetUrl } from "../../shell/bridge";
import type { JsonValue } from "../../shell/commands";
import { addDefaultCamera, firstEditOfRecording, hasCameraLayer } from "../edit/firstEdit";
import { toWorkingEditState } from "../edit/forms";
import { normalizeEditState } from "../edit/normalize";
import { videoDurationMs } from "../edit/desktopEditing";
import { FAILED_TEXT } from "./listener";
import { editorTranscript, type EditorTranscript } from "../transcription/transcriptModel";
import { isTranscriptFile, type TranscriptFile, type TranscriptState } from "../transcription/types";

export type Obj = Record<string, unknown>;

export const isObject = (value: unknown): value is Obj =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Every native command a service calls fails with the command's own text, word for word. */
export async function command<T = unknown>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (error) {
    const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
    throw new Error(text || FAILED_TEXT);
  }
}

/** The record a read answers, or the refusal when the read fails or answers something else. */
export async function recordOr(read: () => Promise<unknown>, refusal: () => Error): Promise<Obj> {
  let reply: unknown;
  try {
    reply = await read();
  } catch {
    throw refusal();
  }
  if (!isObject(reply)) throw refusal();
  return reply;
}

export const projectNotFound = (id: string) => `Project not found: ${id}. list_videos lists the projects on this computer.`;

const listOrEmpty = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export function makeId(prefix: string): string {
  return `${prefix}-${crypto.randomUUID().slice(0, 8)}`;
}

async function readLog(project: Obj, key: "cursor" | "keys"): Promise<unknown> {
  const path = isObject(project.files) ? project.files[key] : undefined;
  if (typeof path !== "string" || path === "") return null;
  try {
    const reply = await fetch(assetUrl(path));
    return reply.ok ? await reply.json() : null;
  } catch {
    return null;
  }
}

// Whether the program is signed in to the cloud, and its site address (null when none is set).
export const signedIn = async () => {
  const account = await desktopApi.account();
  return isObject(account) && account.signedIn === true;
};

export const webUrl = async (): Promise<string | null> => {
  const settings = await desktopApi.getSettings();
  return isObject(settings) && typeof settings.webUrl === "string" && settings.webUrl !== "" ? settings.webUrl : null;
};

export const libraryService = {
  // A project folder that cannot be read is listed for the person, not offered to agents.
  listProjects: async () =>
    listOrEmpty(await command(() => desktopApi.listProjects())).filter(
      (entry) => !(typeof entry === "object" && entry !== null && (entry as { damaged?: unknown }).damaged === true),
    ),
  getProject: (id: string) => command(() => desktopApi.getProject(id)),
  listScreenshots: async () => listOrEmpty(await command(() => desktopApi.listScreenshots())),
  renameProject: (id: string, title: string) => command(() => desktopApi.renameProject(id, title)),
  renameScreenshot: (path: string, title: string) => command(() => desktopApi.renameScreenshot(path, title)),
  deleteScreenshot: (path: string) => command(() => desktopApi.deleteScreenshot(path)),
  transcript: (id: string) => command(() => desktopApi.getTranscript(id)),
  cursorLog: (project: Obj) => readLog(project, "cursor"),
  keyLog: (project: Obj) => readLog(project, "keys"),
  probeDurationMs: async (project: Obj) => {
    const screen = isObject(project.files) ? project.files.screen : undefined;
    if (typeof screen !== "string" || screen === "") return 0;
    try {
      const ms = await videoDurationMs(assetUrl(screen));
      return Number.isFinite(ms) && ms > 0 ? Math.round(ms) : 0;
    } catch {
      return 0;
    }
  },
  saveEdits: (args: {
    id: string;
    expectedRevision: number;
    editState: JsonValue;
    zoomEffects: JsonValue[];
    summary: string;
    versionId?: string | null;
  }) => command(() => invokeCommand("agent_save_edits", args)),
  history: (id: string, versionId?: string | null) =>
    command(() => invokeCommand("agent_history", { id, versionId: versionId ?? null })),
  undo: (id: string, versionId?: string | null) =>
    command(() => invokeCommand("agent_undo", { id, versionId: versionId ?? null })),
  restore: (args: { id: string; snapshotId: string; expectedRevision?: number | null; versionId?: string | null }) =>
    command(() =>
      invokeCommand("agent_restore", {
        id: args.id,
        snapshotId: args.snapshotId,
        expectedRevision: args.expectedRevision ?? null,
        versionId: args.versionId ?? null,
      }),
    ),
  createVersions: (id: string, versions: Obj[]) => command(() => desktopApi.createVersions(id, versions)),
  updateVersion: (id: string, versionId: string, patch: Obj) =>
    command(() => desktopApi.updateVersion(id, versionId, patch)),
  setDefaultVersion: (id: string, versionId: string) => command(() => desktopApi.setDefaultVersion(id, versionId)),
  deleteVersion: (id: string, versionId: string) => command(() => desktopApi.deleteVersion(id, versionId)),
  signedIn,
  share: (args: { id: string; makePublic: boolean }) => command(() => desktopApi.uploadPublished(args)),
  makeId,
  captionTrack: (id: string) => command(() => desktopApi.getCaptionTrack(id)),
  saveCaptionTrack: (id: string, track: Obj) => command(() => desktopApi.saveCaptionTrack(id, track)),
};
export type LibraryService = typeof libraryService;

export const guideService = {
  list: async () => listOrEmpty(await command(() => desktopApi.listSopDrafts())),
  get: (id: string) => command(() => desktopApi.getSopDraft(id)),
  create: () => command(() => desktopApi.agentCreateSop()),
  save: (id: string, document: unknown, expectedRevision: number, summary: string) =>
    command(() => desktopApi.agentSaveSop(id, document as Obj, expectedRevision, summary)),
  remove: (id: string) => command(() => desktopApi.agentDeleteSop(id)),
  writeExport: (id: string, fileName: string, contents: string) =>
    command(() => desktopApi.writeSopExport(id, fileName, contents)),
  writeExportFile: (id: string, fileName: string, bytes: Uint8Array) =>
    command(() => desktopApi.writeSopExportFile(bytes, id, fileName)),
  readAsset: (id: string, assetId: string) => command(() => desktopApi.readSopAsset(id, assetId)),
  readImportFile: (path: string) => command(() => desktopApi.readSopImportFile(path)),
  cloudCall: (call: string, args?: Obj | null) => command(() => desktopApi.editorSopCall(call, args ?? null)),
  webUrl,
  signedIn,
  cloudLink: (id: string) => command(() => desktopApi.sopCloudLink(id)),
  upload: {
    begin: (id: string, title: string) => command(() => desktopApi.sopCloudBegin(id, title)),
    asset: (id: string, assetId: string) => command(() => desktopApi.sopCloudAsset(id, assetId)),
    save: (id: string, document: unknown, force: boolean, fingerprint: string | null) =>
      command(() => desktopApi.sopCloudSave(id, document as JsonValue, force, fingerprint)),
  },
};
export type GuideService = typeof guideService;

// ---- Projects, versions and revisions ----

export class McpEditError extends Error {}

export interface OpenedProject {
  project: Obj;
  version?: Obj;
  durationMs: number;
  current: { editState: Obj; zoomEffects: unknown[] };
}

export function findVersion(project: Obj, versionId: unknown): Obj | undefined {
  if (versionId === undefined || versionId === null || versionId === "" || versionId === "main") return undefined;
  const found = listOrEmpty(project.versions).find((version) => isObject(version) && version.id === versionId);
  if (!isObject(found))
    throw new McpEditError(`Version not found: ${String(versionId)}. list_versions lists this project's versions.`);
  return found;
}

export function versionHeader(project: Obj, version: Obj | undefined) {
  const versionId = version ? String(version.id) : "main";
  const mainName = typeof project.mainVersionName === "string" && project.mainVersionName !== "" ? project.mainVersionName : "Main";
  const defaultId = typeof project.defaultVersionId === "string" && project.defaultVersionId !== "" ? project.defaultVersionId : "main";
  return { versionId, versionName: version ? String(version.name ?? "") : mainName, isDefaultVersion: defaultId === versionId };
}

export const revisionOf = (project: Obj, version: Obj | undefined): number =>
  Number((version ?? project).editRevision ?? 0);

export const revisionConflictText = (current: number, expected: number) =>
  `The project changed since you read it (now at revision ${current}, you expected ${expected}). Read it again with get_video and retry.`;

export async function openAgentProject(
  library: Pick<LibraryService, "getProject" | "probeDurationMs" | "cursorLog" | "keyLog">,
  videoId: string,
  versionId?: unknown,
): Promise<OpenedProject> {
  const project = await recordOr(
    () => library.getProject(videoId),
    () => new McpEditError(projectNotFound(videoId)),
  );
  if (project.status !== "ready") {
    if (project.status === "failed")
      throw new McpEditError(
        `This project could not be recorded or imported: ${typeof project.failure === "string" && project.failure !== "" ? project.failure : "unknown error"}`,
      );
    throw new McpEditError("This project is still being recorded or imported. Try again when it is ready.");
  }
  const files = isObject(project.files) ? project.files : {};
  if (typeof files.screen !== "string" || files.screen === "") throw new McpEditError("This project has no screen video");
  const given = Number(project.durationMs);
  const durationMs = given > 0 ? given : await library.probeDurationMs(project);
  if (!(durationMs > 0)) throw new McpEditError("The recording file could not be read");
  const mode = String(project.mode ?? "");
  const hasCameraFile = typeof files.camera === "string" && files.camera !== "";
  const withCamera = hasCameraLayer(mode, hasCameraFile);
  const withCameraPlacement = (stored: unknown) => {
    const working = toWorkingEditState(stored);
    return addDefaultCamera(working, mode, hasCameraFile) ?? working;
  };
  let state: unknown;
  let zoomEffects: unknown[];
  if (project.editState !== undefined && project.editState !== null) {
    state = withCameraPlacement(project.editState);
    zoomEffects = listOrEmpty(project.zoomEffects);
  } else {
    const first = firstEditOfRecording({
      mode,
      hasCameraFile,
      pausedRanges: listOrEmpty(project.pausedRanges) as number[][],
      clickHighlights: project.clickHighlights === false ? false : undefined,
      durationMs,
      cursorLog: await library.cursorLog(project),
      keyLog: await library.keyLog(project),
    });
    state = first.editState;
    zoomEffects = first.zoomEffects;
  }
  const version = findVersion(project, versionId);
  if (version) {
    if (version.editState !== undefined && version.editState !== null) state = withCameraPlacement(version.editState);
    zoomEffects = listOrEmpty(version.zoomEffects);
  }
  const editState = normalizeEditState(state, durationMs, withCamera) as unknown as Obj;
  return { project, version, durationMs, current: { editState, zoomEffects: zoomEffects.map((zoom) => structuredClone(zoom)) } };
}

// ---- Site features ----

export interface SiteFeatures {
  [flag: string]: unknown;
}

const featureRequests = new Map<string, Promise<SiteFeatures | null>>();

/**
 * The features a site turns on; null when they cannot be read, and while nobody is signed in (the
 * site is not asked then). Concurrent callers share one request.
 */
export function fetchSiteFeatures(site: string): Promise<SiteFeatures | null> {
  const key = site.replace(/\/+$/, "");
  const cached = featureRequests.get(key);
  if (cached) return cached;
  const request = (async () => {
    try {
      if (!(await signedIn())) return null;
      const reply = await fetch(`${key}/api/features`, { cache: "no-store", credentials: "omit" });
      if (!reply.ok) return null;
      const body: unknown = await reply.json();
      return isObject(body) ? body : null;
    } catch {
      return null;
    }
  })();
  featureRequests.set(key, request);
  void request.then((features) => {
    if (features === null && featureRequests.get(key) === request) featureRequests.delete(key);
  });
  return request;
}

export function forgetSiteFeatures(): void {
  featureRequests.clear();
}

/** A feature that counts as on unless the site says it is off (a failed probe counts as on). */
async function siteFlagOn(flag: string): Promise<boolean> {
  const site = await webUrl();
  if (!site) return true;
  const features = await fetchSiteFeatures(site);
  return features?.[flag] !== false;
}

export const siteHasDocs = () => siteFlagOn("docs");
export const siteHasKnowledgeBase = () => siteFlagOn("knowledgeBase");
export const siteHasBugs = () => siteFlagOn("recordingLinks");
export const siteHasMedia = () => siteFlagOn("mediaOverlays");
export async function siteHasVoiceover(): Promise<boolean> {
  const site = await webUrl();
  if (!site) return false;
  return (await fetchSiteFeatures(site))?.aiVoiceover === true;
}

export const mediaService = {
  call: (name: string, args?: Obj | null) => command(() => desktopApi.mediaCloudCall(name, args ?? null)),
  signedIn,
  siteHasMedia,
  siteHasVoiceover,
};
export type MediaService = typeof mediaService;

// ---- Choosing the tool set ----

export const VOICEOVER_TOOLS = ["voiceover_list_voices", "voiceover_generate", "voiceover_status", "voiceover_regenerate_line"];
export const GIF_TOOL = "media_search_gifs";

interface Remembered {
  service: unknown;
  askedAt: number;
  available: boolean;
}
const availabilityLifetimeMs = 60_000;
let gifAnswer: Remembered | null = null;
let voiceoverAnswer: Remembered | null = null;

export function forgetAvailability(): void {
  gifAnswer = null;
  voiceoverAnswer = null;
}

async function remembered(
  slot: "gif" | "voiceover",
  service: unknown,
  now: () => number,
  ask: () => Promise<boolean>,
): Promise<boolean> {
  const last = slot === "gif" ? gifAnswer : voiceoverAnswer;
  const askedAt = now();
  if (last && last.service === service && askedAt - last.askedAt < availabilityLifetimeMs) return last.available;
  let available: boolean;
  try {
    available = await ask();
  } catch {
    available = false;
  }
  const answer = { service, askedAt, available };
  if (slot === "gif") gifAnswer = answer;
  else voiceoverAnswer = answer;
  return available;
}

export type Availability = { gifSearch: boolean; voiceover: boolean };

/** Whether GIF search and AI voice-over are available now; each answer is reused for a minute. */
export async function probeAvailability(
  media: Partial<MediaService> | undefined,
  now: () => number = Date.now,
): Promise<Availability> {
  const gif = media
    ? remembered("gif", media, now, async () => {
        if (!(await media.signedIn?.())) return false;
        if (!(await media.siteHasMedia?.())) return false;
        const reply = await media.call?.("gifStatus", null);
        return isObject(reply) && reply.ok === true && isObject(reply.value) && reply.value.enabled === true;
      })
    : Promise.resolve(true);
  const voiceover =
    media && media.siteHasVoiceover
      ? remembered("voiceover", media, now, () => media.siteHasVoiceover!())
      : Promise.resolve(true);
  const [gifSearch, voiceoverOn] = await Promise.all([gif, voiceover]);
  return { gifSearch, voiceover: voiceoverOn };
}

/** The names a tool set leaves out for what is not available. */
export function unavailableTools({ gifSearch, voiceover }: Availability): string[] {
  return [...(gifSearch ? [] : [GIF_TOOL]), ...(voiceover ? [] : VOICEOVER_TOOLS)];
}

// ---- Transcripts ----

export interface AgentTranscript {
  file: TranscriptFile | null;
  transcript: EditorTranscript;
  words: EditorTranscript["words"] | null;
  wordTiming: "word" | "estimated" | "none";
}

export async function readAgentTranscript(
  library: Pick<LibraryService, "transcript">,
  project: Obj,
  durationMs: number,
): Promise<AgentTranscript> {
  let file: TranscriptFile | null = null;
  try {
    const reply = await library.transcript(String(project.id));
    file = isTranscriptFile(reply) ? reply : null;
  } catch {
    file = null;
  }
  const state = isObject(project.transcript) ? (project.transcript as unknown as TranscriptState) : null;
  const transcript = editorTranscript(state, file, durationMs);
  if (transcript.status !== "done") return { file, transcript, words: null, wordTiming: "none" };
  return transcript.words.length > 0
    ? { file, transcript, words: transcript.words, wordTiming: "word" }
    : { file, transcript, words: null, wordTiming: "estimated" };
}
