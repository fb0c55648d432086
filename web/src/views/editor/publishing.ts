// Publishing and exporting the open edit through the one renderer: publishing saves the edit and
// stores the video for the revision that save gave, exporting saves the file into the project's
// exports folder.
import { captionFileSavedMessage as savedInExportsMessage } from "../../lib/captions/desktopCaptions";
import { savedExportName } from "../../lib/export/fileNames";
import { outputFormats } from "../../lib/export/formats";
import { noteRenderEnded, noteRenderRunning } from "../../lib/export/interruptedRender";
import { publishFromEditor, publishedNote, renderUploadFor, storedVideo, type PublishApi } from "../../lib/export/publish";
import {
  renderEditedVideo,
  type ExportFormat,
  type ExportQuality,
  type ExportResolution,
  type RenderRequest,
  type RenderedVideo,
} from "../../lib/export/renderEditedVideo";
import type { DesktopApi } from "../../shell/desktopApi";
import type { ProjectSummary } from "../library/projectSummary";
import { isNamedVersion } from "./editorSave";
import type { Session } from "./useEditorSession";

export interface RenderSettings {
  format: ExportFormat;
  quality: ExportQuality;
  resolution: ExportResolution;
  frameRate?: number | "source";
}

export interface MediaUrls {
  screenUrl: string;
  cameraUrl?: string;
}

export type Renderer = (request: RenderRequest) => Promise<RenderedVideo>;

type ExportApi = Pick<DesktopApi, "saveExport" | "saveExportToFolder" | "setExportBusy"> &
  Partial<Pick<DesktopApi, "writeRenderPart" | "dropRenderParts">>;

// Where an export goes: the project's exports folder, or a folder the user chose.
export type ExportDestination = { folder?: string };

export interface ExportRun {
  signal?: AbortSignal;
  onProgress?: (progress: number) => void;
}

export interface ExportOutcome {
  message: string;
  // The full path of the written file.
  path: string;
  fileName: string;
  mimeType: string;
  durationMs: number;
  // Saved in the project's exports folder, where an upload can find it.
  inProject: boolean;
}

export const exportCancelledMessage = "The export was cancelled.";
export const savedInFolderMessage = "Saved in the folder you chose";

export interface PublishOutcome {
  // The project as the library last answered it during the publish: after the save, and after
  // the render was stored or its failure recorded.
  project?: ProjectSummary;
  message: string;
}

export function burnedInCaptions(session: Session): RenderRequest["captions"] {
  const { captions } = session.document;
  return captions.style.burnIn && captions.cues.length > 0 ? { cues: captions.cues, style: captions.style } : undefined;
}

function versionNameOf(session: Session): string | undefined {
  return isNamedVersion(session.versionId) ? session.opened.version?.name : undefined;
}

// Every reply that names the project is kept, so the editor learns the saved revision even when
// the render fails afterwards.
function watchingReplies(api: PublishApi, seen: (project: ProjectSummary) => void): PublishApi {
  const watch =
    <A extends unknown[]>(call: (...args: A) => Promise<unknown>) =>
    async (...args: A) => {
      const reply = await call(...args);
      if (typeof reply === "object" && reply !== null && "editRevision" in reply) seen(reply as ProjectSummary);
      return reply;
    };
  return {
    saveProjectEdits: watch(api.saveProjectEdits),
    saveVersionEdits: watch(api.saveVersionEdits),
    beginPublish: watch(api.beginPublish),
    finishPublish: watch(api.finishPublish),
    failPublish: watch(api.failPublish),
  };
}

export async function publishSession(
  api: PublishApi,
  session: Session,
  media: MediaUrls,
  settings: RenderSettings,
  render: Renderer = renderEditedVideo,
): Promise<PublishOutcome> {
  let project: ProjectSummary | undefined;
  try {
    const { video } = await publishFromEditor(
      watchingReplies(api, (reply) => (project = reply)),
      {
        projectId: session.project.id,
        versionId: session.versionId,
        baseRevision: session.revision,
        previousStored: session.previousStored,
        edit: session.document.edit,
        zoomEffects: session.document.zooms,
        durationMs: session.facts.durationMs,
        sources: media,
        captions: burnedInCaptions(session),
        ...settings,
      },
      render,
    );
    return { project, message: video.note ? `${publishedNote}. ${video.note}` : publishedNote };
  } catch (failure) {
    return { project, message: failure instanceof Error ? failure.message : String(failure) };
  }
}

// Renders the edit and saves the file into the project's exports folder or a chosen folder; the
// main window is kept open while it runs.
export async function exportEdit(
  api: ExportApi,
  session: Session,
  media: MediaUrls,
  settings: RenderSettings,
  render: Renderer = renderEditedVideo,
  destination: ExportDestination = {},
  run: ExportRun = {},
): Promise<ExportOutcome> {
  await api.setExportBusy(true);
  try {
    // The file goes over in parts while it is written, into the project's folder until it is saved.
    const upload = renderUploadFor(api, session.project.id);
    noteRenderRunning({ kind: "export", projectId: session.project.id, uploadId: upload?.uploadId });
    let video: RenderedVideo;
    try {
      video = await render({
        sources: media,
        editState: session.document.edit,
        durationMs: session.facts.durationMs,
        zoomEffects: session.document.zooms,
        captions: burnedInCaptions(session),
        ...settings,
        signal: run.signal,
        onProgress: run.onProgress,
        output: upload,
      });
    } catch (failure) {
      await upload?.drop();
      if (run.signal?.aborted) throw new Error(exportCancelledMessage);
      throw failure;
    }
    // A Cancel that came as the render finished still cancels: the file is not saved.
    if (run.signal?.aborted) {
      await upload?.drop();
      throw new Error(exportCancelledMessage);
    }
    const name = savedExportName(session.project.title, outputFormats[video.format], versionNameOf(session));
    const path = String(
      await (destination.folder === undefined
        ? api.saveExport(storedVideo(video), session.project.id, name)
        : api.saveExportToFolder(storedVideo(video), destination.folder, name, session.project.id)
      ).catch(async (failure: unknown) => {
        await upload?.drop();
        throw failure;
      }),
    );
    const saved = destination.folder === undefined ? savedInExportsMessage : savedInFolderMessage;
    return {
      message: video.note ? `${saved}. ${video.note}` : saved,
      path,
      fileName: name,
      mimeType: video.mimeType,
      durationMs: video.durationMs,
      inProject: destination.folder === undefined,
    };
  } finally {
    noteRenderEnded();
    await api.setExportBusy(false).catch(() => {});
  }
}
