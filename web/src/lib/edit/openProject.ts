// Opening a recording for editing: the project, its duration and logs, the starting edit
// (built and saved at once on the first opening), the caption track and the script.
import { captionTrackFromStored, normalizeCaptionStyle, type CaptionStyle, type CaptionTrack } from "../captions/track";
import { addDefaultCamera, firstEditOfRecording, hasCameraLayer } from "./firstEdit";
import { toStoredEditState, toWorkingEditState } from "./forms";
import { asArray, asObject, type JsonObject } from "./json";
import type { WorkingEditState } from "./model";
import { normalizeEditState } from "./normalize";

// The members of a project summary that opening reads; the rest travels along untouched.
export interface ProjectRecord {
  id: string;
  mode: string;
  durationMs: number;
  editRevision: number;
  editState?: unknown;
  zoomEffects: unknown[];
  files: { screen?: string | null; camera?: string | null; cursor?: string | null; keys?: string | null };
  pausedRanges: number[][];
  clickHighlights?: boolean | null;
  cameraError?: string | null;
  // What the recording lost while it ran (pictures left out, a capture that stopped).
  recordingWarning?: string | null;
  script?: unknown;
  versions?: ProjectVersionRecord[];
  dir: string;
  [member: string]: unknown;
}

export interface ProjectVersionRecord {
  id: string;
  name: string;
  editState?: unknown;
  zoomEffects: unknown[];
  editRevision: number;
  captionStyle?: unknown;
  [member: string]: unknown;
}

export interface EditingBackend {
  getProject(id: string): Promise<ProjectRecord>;
  saveProjectEdits(id: string, editState: JsonObject, zoomEffects: unknown[], baseRevision: number): Promise<ProjectRecord>;
  getCaptionTrack(id: string): Promise<unknown>;
  // The text of a file in the project folder, or nothing when it is missing or unreadable.
  readProjectFile(project: ProjectRecord, fileName: string): Promise<string | undefined>;
  // The length of a video in the project folder from its metadata; 0 when it cannot be read.
  readVideoDurationMs(project: ProjectRecord, fileName: string): Promise<number>;
  showWarning(title: string, description: string, durationMs: number): void;
}

export interface OpenedProject {
  project: ProjectRecord;
  version?: ProjectVersionRecord;
  durationMs: number;
  hasCameraLayer: boolean;
  editState: WorkingEditState;
  zoomEffects: unknown[];
  // The revision of the opened edit, the base of its next save.
  editRevision: number;
  // The shared track as stored, and the style the opened edit shows it in.
  captionTrack?: CaptionTrack;
  captionStyle: CaptionStyle;
  script?: unknown;
}

export const revisionConflictPrefix = "This project changed outside the editor";
const cameraWarningMs = 12_000;

export function isRevisionConflict(error: unknown): boolean {
  return errorMessage(error).startsWith(revisionConflictPrefix);
}

function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function workingFormOf(stored: unknown): JsonObject | undefined {
  return stored === undefined || stored === null ? undefined : toWorkingEditState(stored);
}

async function readLog(backend: EditingBackend, project: ProjectRecord, fileName: string | null | undefined) {
  if (!fileName) return undefined;
  try {
    const text = await backend.readProjectFile(project, fileName);
    return text === undefined ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

async function openOnce(backend: EditingBackend, projectId: string, versionId?: string | null): Promise<OpenedProject> {
  let project = await backend.getProject(projectId);
  const screen = project.files?.screen;
  if (!screen) throw new Error("This recording has no screen video");
  const durationMs = project.durationMs > 0 ? project.durationMs : await backend.readVideoDurationMs(project, screen);
  if (!(durationMs > 0)) throw new Error("The recording file could not be read");
  const [cursorLog, keyLog] = await Promise.all([
    readLog(backend, project, project.files.cursor),
    readLog(backend, project, project.files.keys),
  ]);
  const hasCameraFile = Boolean(project.files.camera);
  const withCamera = hasCameraLayer(project.mode, hasCameraFile);

  let mainEdit: WorkingEditState;
  let mainZooms: unknown[];
  if (project.editState !== undefined && project.editState !== null) {
    const working = workingFormOf(project.editState)!;
    const completed = addDefaultCamera(working, project.mode, hasCameraFile);
    mainEdit = normalizeEditState(completed ?? working, durationMs, withCamera);
    mainZooms = asArray(project.zoomEffects);
    if (completed) {
      const stored = toStoredEditState(mainEdit, project.editState);
      project = await backend.saveProjectEdits(project.id, stored, mainZooms, project.editRevision);
    }
  } else {
    if (project.cameraError) {
      backend.showWarning("The camera could not be saved with this recording", project.cameraError, cameraWarningMs);
    }
    if (project.recordingWarning) {
      backend.showWarning("This recording is not whole", project.recordingWarning, cameraWarningMs);
    }
    const first = firstEditOfRecording({
      mode: project.mode,
      hasCameraFile,
      pausedRanges: asArray(project.pausedRanges) as number[][],
      clickHighlights: project.clickHighlights ?? undefined,
      durationMs,
      cursorLog,
      keyLog,
    });
    mainEdit = first.editState;
    mainZooms = first.zoomEffects;
    project = await backend.saveProjectEdits(project.id, toStoredEditState(mainEdit), mainZooms, project.editRevision);
  }

  const storedTrack = captionTrackFromStored(await backend.getCaptionTrack(project.id), durationMs);
  const opened: OpenedProject = {
    project,
    durationMs,
    hasCameraLayer: withCamera,
    editState: mainEdit,
    zoomEffects: mainZooms,
    editRevision: project.editRevision,
    captionTrack: storedTrack,
    captionStyle: storedTrack?.style ?? normalizeCaptionStyle(),
    script: project.script,
  };
  if (!versionId || versionId === "main") return opened;

  const version = asArray(project.versions).find((entry) => asObject(entry)?.id === versionId) as
    | ProjectVersionRecord
    | undefined;
  if (!version) throw new Error("This version is no longer part of the recording. Open the recording again.");
  return {
    ...opened,
    version,
    editState: normalizeEditState(workingFormOf(version.editState), durationMs, withCamera),
    zoomEffects: asArray(version.zoomEffects),
    editRevision: version.editRevision,
    captionStyle: asObject(version.captionStyle) ? normalizeCaptionStyle(version.captionStyle) : opened.captionStyle,
  };
}

// A save that meets a change made elsewhere opens the project once more from the start.
export async function openProjectForEditing(
  backend: EditingBackend,
  projectId: string,
  versionId?: string | null,
): Promise<OpenedProject> {
  try {
    return await openOnce(backend, projectId, versionId);
  } catch (error) {
    if (!isRevisionConflict(error)) throw error;
    return openOnce(backend, projectId, versionId);
  }
}
