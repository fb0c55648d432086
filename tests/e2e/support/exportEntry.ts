// What the export test calls inside the page.
import { normalizeEditState } from "../../../web/src/lib/edit/normalize";
import type { ZoomEffect } from "../../../web/src/lib/edit/model";
import { desktopAgentHost, publishEditorEdit } from "../../../web/src/lib/export/desktopPublish";
import { offeredFormats } from "../../../web/src/lib/export/encoderConfig";
import { exportFormatChoices } from "../../../web/src/lib/export/formatOffer";
import { publishForAgent, type AgentProject } from "../../../web/src/lib/export/publish";
import { renderEditedVideo, type ExportFormat, type RenderRequest } from "../../../web/src/lib/export/renderEditedVideo";
import { skipAacPriming } from "../../../web/src/lib/mp4/aacPriming";
import { assetUrl } from "../../../web/src/shell/bridge";
import { desktopApi } from "../../../web/src/shell/desktopApi";
import { projectFilePath } from "../../../web/src/views/library/projectSummary";

export { exportFormatChoices, normalizeEditState, offeredFormats, renderEditedVideo, skipAacPriming };

interface StoredProject extends AgentProject {
  durationMs: number;
  editState: unknown;
  zoomEffects: unknown[];
}

const storedProject = async (projectId: string) => (await desktopApi.getProject(projectId)) as unknown as StoredProject;

export interface EditorPublishRequest {
  projectId: string;
  cuts: { id: string; startMs: number; endMs: number }[];
  zoomEffects: ZoomEffect[];
  format: ExportFormat;
}

// Publishes the Main edit of a recording in the library as the editor does: the edit is saved
// from the revision the program holds, then rendered from the recording's own file and stored.
export async function publishRecordingEdit(request: EditorPublishRequest) {
  const project = await storedProject(request.projectId);
  const { summary, video, revision } = await publishEditorEdit({
    projectId: project.id,
    baseRevision: project.editRevision,
    edit: normalizeEditState({ cuts: request.cuts }, project.durationMs, false),
    zoomEffects: request.zoomEffects,
    durationMs: project.durationMs,
    sources: { screenUrl: assetUrl(projectFilePath(project, project.files.screen!)) },
    format: request.format,
    quality: "high",
    resolution: "native",
  });
  return { summary, revision, video: { ...video, blob: undefined } };
}

export interface StalledAgentPublish {
  notes: string[][];
  // The render's cancel signal, once the renderer was called.
  request?: RenderRequest;
  outcome?: { finished: boolean; message?: string };
}

// Starts an agent's publish of the recording's stored edit whose render never reports progress,
// the way a render in a hidden window stops; the page's clock decides when the stall timer fires.
export async function startStalledAgentPublish(projectId: string): Promise<StalledAgentPublish> {
  const project = await storedProject(projectId);
  const state: StalledAgentPublish = { notes: [] };
  const host = desktopAgentHost((title, description) => state.notes.push([title, description]));
  const neverProgresses = (request: RenderRequest) => {
    state.request = request;
    return new Promise<never>(() => {});
  };
  publishForAgent(
    desktopApi,
    host,
    { project, editState: project.editState, zoomEffects: project.zoomEffects, durationMs: project.durationMs },
    neverProgresses,
  ).then(
    () => (state.outcome = { finished: true }),
    (error: Error) => (state.outcome = { finished: false, message: error.message }),
  );
  return state;
}
