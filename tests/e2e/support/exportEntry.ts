// What the export test calls inside the page.
import { normalizeEditState } from "../../../web/src/lib/edit/normalize";
import type { ZoomEffect } from "../../../web/src/lib/edit/model";
import { desktopAgentHost, publishEditorEdit } from "../../../web/src/lib/export/desktopPublish";
import { offeredFormats } from "../../../web/src/lib/export/encoderConfig";
import { exportFormatChoices } from "../../../web/src/lib/export/formatOffer";
import { publishForAgent, type AgentProject } from "../../../web/src/lib/export/publish";
import { renderEditedVideo, type ExportFormat, type RenderRequest } from "../../../web/src/lib/export/renderEditedVideo";
import { RenderUpload } from "../../../web/src/lib/export/renderUpload";
import { measuredExportBytes } from "../../../web/src/lib/export/sizeProbe";
import { skipAacPriming } from "../../../web/src/lib/mp4/aacPriming";
import { assetUrl } from "../../../web/src/shell/bridge";
import { pageGifMaker } from "../../../web/src/views/captureStack/gifMaker";
import { desktopApi } from "../../../web/src/shell/desktopApi";
import { projectFilePath } from "../../../web/src/views/library/projectSummary";

export { measuredExportBytes, pageGifMaker };
export { exportFormatChoices, normalizeEditState, offeredFormats, renderEditedVideo, RenderUpload, skipAacPriming };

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

// publishRecordingEdit, with the parts the page sent recorded in order and laid down one after
// the other as the program lays them: their offsets and lengths, and the SHA-256 of that file.
export async function publishRecordingEditInParts(request: EditorPublishRequest) {
  const original = desktopApi.writeRenderPart;
  const parts: { offset: number; length: number }[] = [];
  let file = new Uint8Array(0);
  desktopApi.writeRenderPart = async (part, projectId, uploadId, offset) => {
    const bytes = part instanceof Uint8Array ? part : new Uint8Array(part as ArrayBuffer);
    parts.push({ offset, length: bytes.byteLength });
    if (offset + bytes.byteLength > file.byteLength) {
      const grown = new Uint8Array(offset + bytes.byteLength);
      grown.set(file);
      file = grown;
    }
    file.set(bytes, offset);
    return original(part, projectId, uploadId, offset);
  };
  try {
    const published = await publishRecordingEdit(request);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", file));
    const sha256 = Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
    return { ...published, parts, sha256, sizeBytes: file.byteLength };
  } finally {
    desktopApi.writeRenderPart = original;
  }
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
