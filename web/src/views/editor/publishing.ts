// Publishing and exporting the open edit through the one renderer: publishing saves the edit and
// stores the video for the revision that save gave, exporting saves the file into the project's
// exports folder.
import { captionFileSavedMessage as savedInExportsMessage } from "../../lib/captions/desktopCaptions";
import { savedExportName } from "../../lib/export/fileNames";
import { outputFormats } from "../../lib/export/formats";
import { publishFromEditor, publishedNote, type PublishApi } from "../../lib/export/publish";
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
}

export interface MediaUrls {
  screenUrl: string;
  cameraUrl?: string;
}

export type Renderer = (request: RenderRequest) => Promise<RenderedVideo>;

type ExportApi = Pick<DesktopApi, "saveExport" | "setExportBusy">;

export interface PublishOutcome {
  // The project as the library last answered it during the publish: after the save, and after
  // the render was stored or its failure recorded.
  project?: ProjectSummary;
  message: string;
}

function burnedInCaptions(session: Session): RenderRequest["captions"] {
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

// Renders the edit and saves the file into the project's exports folder; the main window is kept
// open while it runs.
export async function exportEdit(
  api: ExportApi,
  session: Session,
  media: MediaUrls,
  settings: RenderSettings,
  render: Renderer = renderEditedVideo,
  onSaved?: (saved: { fileName: string; mimeType: string; durationMs: number }) => void,
): Promise<string> {
  await api.setExportBusy(true);
  try {
    const video = await render({
      sources: media,
      editState: session.document.edit,
      durationMs: session.facts.durationMs,
      zoomEffects: session.document.zooms,
      captions: burnedInCaptions(session),
      ...settings,
    });
    const name = savedExportName(session.project.title, outputFormats[video.format], versionNameOf(session));
    await api.saveExport(video.blob, session.project.id, name);
    onSaved?.({ fileName: name, mimeType: video.mimeType, durationMs: video.durationMs });
    return video.note ? `${savedInExportsMessage}. ${video.note}` : savedInExportsMessage;
  } finally {
    await api.setExportBusy(false).catch(() => {});
  }
}
