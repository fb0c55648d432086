// Publishing and exporting the open edit. Both render through the one renderer; publishing
// stores the video as the edit's published video for the revision it was saved at, exporting
// saves it into the project's exports folder.
import { captionFileSavedMessage as savedInExportsMessage } from "../../lib/captions/desktopCaptions";
import { exportFileName } from "../../lib/captions/exportName";
import { timelineOf } from "../../lib/compositor/scene";
import type { WorkingEditState } from "../../lib/edit/model";
import {
  renderEditedVideo,
  type ExportFormat,
  type ExportQuality,
  type ExportResolution,
  type RenderRequest,
  type RenderedVideo,
} from "../../lib/export/renderEditedVideo";
import type { DesktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import type { ProjectSummary } from "../library/projectSummary";
import { isNamedVersion } from "./editorSave";
import type { Session } from "./useEditorSession";

export interface RenderSettings {
  format: ExportFormat;
  quality: ExportQuality;
  resolution: ExportResolution;
}

export interface MediaUrls {
  screenUrl: string;
  cameraUrl?: string;
}

export type Renderer = (request: RenderRequest) => Promise<RenderedVideo>;

type PublishApi = Pick<DesktopApi, "beginPublish" | "finishPublish" | "failPublish">;
type ExportApi = Pick<DesktopApi, "saveExport" | "setExportBusy">;

export const publishedMessage = "Published video is ready";

// A render that failed, with the project as the library recorded the failure (when it could).
export class PublishFailed extends Error {
  constructor(
    message: string,
    readonly project?: ProjectSummary,
  ) {
    super(message);
  }
}
const renderFailedText = "The video could not be rendered";

// The stretches of the recording whose sound the video keeps.
export function audioRangesOf(edit: WorkingEditState, durationMs: number): { startMs: number; endMs: number }[] {
  if (edit.audio.muted || edit.audio.gain === 0) return [];
  return timelineOf(edit, durationMs).ranges.map(({ startMs, endMs }) => ({ startMs, endMs }));
}

function renderRequest(session: Session, media: MediaUrls, settings: RenderSettings, onProgress?: (p: number) => void): RenderRequest {
  const { edit, zooms, captions } = session.document;
  return {
    sources: media,
    editState: edit,
    durationMs: session.facts.durationMs,
    zoomEffects: zooms,
    captions: captions.style.burnIn && captions.cues.length > 0 ? { cues: captions.cues, style: captions.style } : undefined,
    onProgress,
    ...settings,
  };
}

// Publishes a session whose edit was just saved: the render is started for the saved revision and
// its result, or its failure, is stored for that revision.
export async function publishSavedEdit(
  api: PublishApi,
  session: Session,
  media: MediaUrls,
  settings: RenderSettings,
  render: Renderer = renderEditedVideo,
  onProgress?: (progress: number) => void,
): Promise<ProjectSummary> {
  const id = session.project.id;
  const revision = session.revision;
  const versionId = isNamedVersion(session.versionId) ? session.versionId : null;
  await api.beginPublish(id, revision, versionId);
  let video: RenderedVideo;
  try {
    video = await render(renderRequest(session, media, settings, onProgress));
  } catch (failure) {
    const message = errorText(failure, renderFailedText) || renderFailedText;
    const recorded = await api.failPublish(id, revision, message, versionId).catch(() => undefined);
    throw new PublishFailed(message, recorded as ProjectSummary | undefined);
  }
  const edited = timelineOf(session.document.edit, session.facts.durationMs).durationMs;
  const audioRanges = audioRangesOf(session.document.edit, session.facts.durationMs);
  return (await api.finishPublish(video.blob, id, revision, edited, audioRanges, versionId)) as ProjectSummary;
}

export function exportNameOf(session: Session): string {
  const versionName = isNamedVersion(session.versionId) ? session.opened.version?.name : undefined;
  return versionName ? `${session.project.title} - ${versionName}` : session.project.title;
}

// Renders the edit and saves the file into the project's exports folder; the main window is kept
// open while it runs.
export async function exportEdit(
  api: ExportApi,
  session: Session,
  media: MediaUrls,
  settings: RenderSettings,
  render: Renderer = renderEditedVideo,
  onProgress?: (progress: number) => void,
): Promise<string> {
  await api.setExportBusy(true);
  try {
    const video = await render(renderRequest(session, media, settings, onProgress));
    await api.saveExport(video.blob, session.project.id, exportFileName(exportNameOf(session), `.${video.extension}`));
    return savedInExportsMessage;
  } finally {
    await api.setExportBusy(false).catch(() => {});
  }
}
