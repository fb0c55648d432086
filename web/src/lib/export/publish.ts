// Publishing an edit: the render is started for one saved revision with begin_publish, and its
// bytes are stored with finish_publish, or its failure with fail_publish, for that revision.
import { captionTrackFromStored, normalizeCaptionStyle } from "../captions/track";
import { timelineOf } from "../compositor/scene";
import { toStoredEditState } from "../edit/forms";
import { asObject } from "../edit/json";
import type { WorkingEditState, ZoomEffect } from "../edit/model";
import { normalizeEditState } from "../edit/normalize";
import {
  renderEditedVideo,
  type ExportFormat,
  type ExportQuality,
  type ExportResolution,
  type RenderRequest,
  type RenderSources,
  type RenderedVideo,
} from "./renderEditedVideo";
import { noteRenderEnded, noteRenderRunning } from "./interruptedRender";
import { RenderUpload, type RenderPartsApi } from "./renderUpload";

export interface PublishApi {
  saveProjectEdits(id: string, editState: unknown, zoomEffects: unknown[], baseRevision?: number | null): Promise<unknown>;
  saveVersionEdits(id: string, versionId: string, editState: unknown, zoomEffects: unknown[], baseRevision?: number | null): Promise<unknown>;
  beginPublish(id: string, editRevision: number, versionId?: string | null): Promise<unknown>;
  finishPublish(video: StoredVideo, id: string, editRevision: number, durationMs: number, audioRanges: unknown[], versionId?: string | null): Promise<unknown>;
  failPublish(id: string, editRevision: number, message: string, versionId?: string | null): Promise<unknown>;
  // Where the program takes a render's file in parts while it is written; without them the
  // finished file is sent whole.
  writeRenderPart?: RenderPartsApi["writeRenderPart"];
  dropRenderParts?: RenderPartsApi["dropRenderParts"];
}

// The finished file: whole, or the upload of parts the program holds of it.
export type StoredVideo = Blob | { uploadId: string; sizeBytes: number; type: string };

export function storedVideo(video: RenderedVideo): StoredVideo {
  if (video.sent) return { ...video.sent, type: video.mimeType };
  return video.blob!;
}

// An upload of the render's file in parts, where the api takes them.
export function renderUploadFor(api: Partial<RenderPartsApi>, projectId: string): RenderUpload | undefined {
  if (!api.writeRenderPart || !api.dropRenderParts) return undefined;
  return new RenderUpload(api as RenderPartsApi, projectId);
}

export type Renderer = (request: RenderRequest) => Promise<RenderedVideo>;

export const renderFailedMessage = "The video could not be rendered";
export const stallMessage = "Rendering stalled. Keep the Tovrenic window visible while it renders, then try again.";
export { agentRenderNote, publishedNote } from "./notes";
import { agentRenderNote, publishedNote } from "./notes";
export const stallTimeoutMs = 60_000;

interface RevisionHolder {
  editRevision: number;
  versions?: { id: string; editRevision: number }[];
}

export const isMainVersion = (versionId?: string | null): boolean => !versionId || versionId === "main";
const versionArgument = (versionId?: string | null) => (isMainVersion(versionId) ? null : versionId!);

export function targetRevision(project: RevisionHolder, versionId?: string | null): number {
  if (isMainVersion(versionId)) return project.editRevision;
  const version = project.versions?.find((entry) => entry.id === versionId);
  if (!version) throw new Error("This version is no longer part of the recording. Open the recording again.");
  return version.editRevision;
}

// The stretches of the recording whose sound the published video keeps.
export function audioRangesOf(edit: WorkingEditState, durationMs: number): { startMs: number; endMs: number }[] {
  if (edit.audio.muted || edit.audio.gain === 0) return [];
  return timelineOf(edit, durationMs).ranges.map(({ startMs, endMs }) => ({ startMs, endMs }));
}

export function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text || renderFailedMessage;
}

interface RenderedPublish {
  api: PublishApi;
  projectId: string;
  versionId?: string | null;
  revision: number;
  request: RenderRequest;
  render: Renderer;
  // The text fail_publish records for a failure.
  failureMessage?: (error: unknown) => string;
}

async function renderAndStore(job: RenderedPublish): Promise<{ summary: unknown; video: RenderedVideo }> {
  const { api, projectId, revision } = job;
  const versionId = versionArgument(job.versionId);
  const upload = renderUploadFor(api, projectId);
  noteRenderRunning({ kind: "publish", projectId, uploadId: upload?.uploadId, editRevision: revision, versionId });
  try {
    return await renderAndStoreNoted(job, upload);
  } finally {
    noteRenderEnded();
  }
}

async function renderAndStoreNoted(job: RenderedPublish, upload: RenderUpload | undefined): Promise<{ summary: unknown; video: RenderedVideo }> {
  const { api, projectId, revision } = job;
  const versionId = versionArgument(job.versionId);
  let video: RenderedVideo;
  try {
    video = await job.render(upload ? { ...job.request, output: upload } : job.request);
  } catch (error) {
    await upload?.drop();
    const message = (job.failureMessage ?? failureText)(error);
    await api.failPublish(projectId, revision, message, versionId).catch(() => {});
    throw new Error(message);
  }
  const edited = timelineOf(job.request.editState, job.request.durationMs).durationMs;
  // A video whose recording sound could not be read is stored as one without sound, and one whose
  // sound was read in part with only the stretches it holds.
  const audioRanges = video.soundless ? [] : (video.soundRanges ?? audioRangesOf(job.request.editState, job.request.durationMs));
  try {
    const summary = await api.finishPublish(storedVideo(video), projectId, revision, edited, audioRanges, versionId);
    return { summary, video };
  } catch (error) {
    await upload?.drop();
    // A video the program would not store (the edit changed meanwhile, the disk is full) fails the
    // publish too, so the edit does not stay "rendering".
    const message = failureText(error);
    await api.failPublish(projectId, revision, message, versionId).catch(() => {});
    throw new Error(message);
  }
}

export interface EditorPublish {
  projectId: string;
  versionId?: string | null;
  // The revision the editor holds, the guard of the save.
  baseRevision: number;
  // The edit as stored before, whose track layout the saved one keeps.
  previousStored?: unknown;
  edit: WorkingEditState;
  zoomEffects: readonly ZoomEffect[];
  durationMs: number;
  sources: RenderSources;
  captions?: RenderRequest["captions"];
  format: ExportFormat;
  quality: ExportQuality;
  resolution: ExportResolution;
  frameRate?: number | "source";
  signal?: AbortSignal;
  onProgress?: (progress: number) => void;
}

// The editor's publish: the edit is saved first, and the revision that save gives is the one
// published.
export async function publishFromEditor(api: PublishApi, publish: EditorPublish, render: Renderer = renderEditedVideo) {
  const stored = toStoredEditState(publish.edit, publish.previousStored);
  const zoomEffects = publish.zoomEffects.map((zoom) => ({ ...zoom }));
  const saved = (
    isMainVersion(publish.versionId)
      ? await api.saveProjectEdits(publish.projectId, stored, zoomEffects, publish.baseRevision)
      : await api.saveVersionEdits(publish.projectId, publish.versionId!, stored, zoomEffects, publish.baseRevision)
  ) as RevisionHolder;
  const revision = targetRevision(saved, publish.versionId);
  await api.beginPublish(publish.projectId, revision, versionArgument(publish.versionId));
  const { summary, video } = await renderAndStore({
    api,
    projectId: publish.projectId,
    versionId: publish.versionId,
    revision,
    render,
    request: {
      sources: publish.sources,
      editState: publish.edit,
      durationMs: publish.durationMs,
      zoomEffects: publish.zoomEffects,
      captions: publish.captions,
      format: publish.format,
      quality: publish.quality,
      resolution: publish.resolution,
      frameRate: publish.frameRate,
      signal: publish.signal,
      onProgress: publish.onProgress,
    },
  });
  return { summary, video, revision };
}

export interface AgentProject extends RevisionHolder {
  id: string;
  title: string;
  mode: string;
  dir: string;
  files: { screen?: string | null; camera?: string | null; cursor?: string | null };
  versions?: { id: string; editRevision: number; captionStyle?: unknown }[];
}

export interface AgentPublishHost {
  showMain(projectId: string): Promise<unknown>;
  notify(title: string, description: string): void;
  // The address the page reads a file of the project folder at.
  projectFileUrl(project: AgentProject, fileName: string): string;
  readJson(url: string): Promise<unknown>;
  getCaptionTrack(projectId: string): Promise<unknown>;
}

// Revisions being rendered for an agent, by project and version.
const agentRenders = new Map<string, number>();
const renderKey = (projectId: string, versionId?: string | null) => `${projectId}:${isMainVersion(versionId) ? "main" : versionId}`;

export function agentRenderRevision(projectId: string, versionId?: string | null): number | undefined {
  return agentRenders.get(renderKey(projectId, versionId));
}

export interface AgentPublish {
  project: AgentProject;
  editState: unknown;
  zoomEffects: unknown[];
  durationMs: number;
  versionId?: string | null;
}

function cursorSamplesOf(value: unknown): unknown[] | undefined {
  if (Array.isArray(value)) return value;
  const samples = asObject(value)?.samples;
  return Array.isArray(samples) ? samples : undefined;
}

// A publish started by the local agent endpoint, recorded in real time at the recording's size.
// `begin_publish` takes the render on first, or refuses it (the revision moved on); only once it
// has, the returned run renders and records the outcome on the project, so that every failure
// after the start shows in the project's publish state.
export async function beginAgentPublish(
  api: PublishApi,
  host: AgentPublishHost,
  publish: AgentPublish,
  render: Renderer = renderEditedVideo,
): Promise<() => Promise<{ summary: unknown; video: RenderedVideo }>> {
  const { project, versionId } = publish;
  const revision = targetRevision(project, versionId);
  await api.beginPublish(project.id, revision, versionArgument(versionId));
  const key = renderKey(project.id, versionId);
  agentRenders.set(key, revision);
  return () => runAgentPublish(api, host, publish, render, revision, key);
}

export async function publishForAgent(
  api: PublishApi,
  host: AgentPublishHost,
  publish: AgentPublish,
  render: Renderer = renderEditedVideo,
) {
  return (await beginAgentPublish(api, host, publish, render))();
}

// A stall timer cancels a render that reports no progress for a minute.
async function runAgentPublish(
  api: PublishApi,
  host: AgentPublishHost,
  publish: AgentPublish,
  render: Renderer,
  revision: number,
  key: string,
) {
  const { project, versionId } = publish;
  const controller = new AbortController();
  let stalled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const restartStallTimer = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stalled = true;
      controller.abort(new DOMException(stallMessage, "AbortError"));
    }, stallTimeoutMs);
  };
  const failureMessage = (error: unknown) => (stalled ? stallMessage : failureText(error));
  // The timer stops the reading of the render's inputs as well as the render itself.
  const stopped = new Promise<never>((_, reject) =>
    controller.signal.addEventListener("abort", () => reject(controller.signal.reason), { once: true }),
  );
  stopped.catch(() => {});
  const untilStalled = <T>(work: Promise<T>) => Promise.race([work, stopped]);
  try {
    await host.showMain(project.id).catch(() => {});
    host.notify(agentRenderNote, `${project.title}: keep this window visible until it finishes.`);
    restartStallTimer();
    const request = await untilStalled(agentRenderRequest(host, publish, controller.signal, restartStallTimer)).catch(async (error) => {
      await api.failPublish(project.id, revision, failureMessage(error), versionArgument(versionId)).catch(() => {});
      throw new Error(failureMessage(error));
    });
    const renderUntilStalled: Renderer = (req) => untilStalled(render(req));
    const done = await renderAndStore({ api, projectId: project.id, versionId, revision, request, render: renderUntilStalled, failureMessage });
    host.notify(publishedNote, project.title);
    return done;
  } finally {
    clearTimeout(timer);
    agentRenders.delete(key);
  }
}

async function agentRenderRequest(
  host: AgentPublishHost,
  publish: AgentPublish,
  signal: AbortSignal,
  onProgress: () => void,
): Promise<RenderRequest> {
  const { project, versionId } = publish;
  if (!project.files.screen) throw new Error("This recording has no screen video");
  const withCamera = project.mode === "screen_camera" && Boolean(project.files.camera);
  const edit = normalizeEditState(publish.editState, publish.durationMs, withCamera);
  const cursor = project.files.cursor
    ? cursorSamplesOf(await host.readJson(host.projectFileUrl(project, project.files.cursor)).catch(() => undefined))
    : undefined;
  const track = captionTrackFromStored(await host.getCaptionTrack(project.id).catch(() => undefined), publish.durationMs);
  const version = isMainVersion(versionId) ? undefined : project.versions?.find((entry) => entry.id === versionId);
  const style = asObject(version?.captionStyle) ? normalizeCaptionStyle(version!.captionStyle) : track?.style;
  return {
    sources: {
      screenUrl: host.projectFileUrl(project, project.files.screen),
      cameraUrl: withCamera ? host.projectFileUrl(project, project.files.camera!) : undefined,
    },
    editState: edit,
    durationMs: publish.durationMs,
    zoomEffects: publish.zoomEffects as ZoomEffect[],
    cursorSamples: cursor,
    captions: track && style?.burnIn ? { cues: track.cues, style } : undefined,
    format: "webm",
    quality: "high",
    resolution: "native",
    realTime: true,
    signal,
    onProgress: () => onProgress(),
  };
}
