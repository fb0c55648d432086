// Saving the editor's edit under the revision guard: the edit goes out in its stored form with
// the revision it was opened at; a change made elsewhere meanwhile answers the conflict, which
// the editor may override.
import { toStoredEditState } from "../../lib/edit/forms";
import type { WorkingEditState, ZoomEffect } from "../../lib/edit/model";
import { checkTimelineLimits } from "../../lib/edit/timeline";
import type { DesktopApi } from "../../shell/desktopApi";
import type { ProjectSummary } from "../library/projectSummary";

export interface SaveTarget {
  projectId: string;
  // Absent or "main" for the recording's own edit.
  versionId?: string;
  baseRevision: number;
  // The edit as stored before this save, whose track layout the new one keeps.
  previousStored: unknown;
}

export interface SavedEdit {
  project: ProjectSummary;
  revision: number;
  stored: unknown;
}

type SaveApi = Pick<DesktopApi, "saveProjectEdits" | "saveVersionEdits">;

export function isNamedVersion(versionId: string | undefined): versionId is string {
  return versionId !== undefined && versionId !== "main";
}

// The revision and stored edit of the saved edit, read from the project the save answered.
export function savedEditOf(project: ProjectSummary, versionId: string | undefined): { revision: number; stored: unknown } {
  if (!isNamedVersion(versionId)) return { revision: project.editRevision, stored: project.editState };
  const version = project.versions?.find((entry) => entry.id === versionId);
  if (!version) throw new Error("This version is no longer part of the recording. Open the recording again.");
  return { revision: version.editRevision, stored: version.editState };
}

export async function saveEdit(
  api: SaveApi,
  target: SaveTarget,
  edit: WorkingEditState,
  zooms: readonly ZoomEffect[],
  overwrite = false,
): Promise<SavedEdit> {
  const stored = toStoredEditState(edit, target.previousStored);
  const limit = checkTimelineLimits(stored, target.previousStored);
  if (limit) throw new Error(limit);
  const zoomEffects = zooms.map((zoom) => ({ ...zoom }));
  const reply = isNamedVersion(target.versionId)
    ? await api.saveVersionEdits(target.projectId, target.versionId, stored, zoomEffects, target.baseRevision, overwrite || null)
    : await api.saveProjectEdits(target.projectId, stored, zoomEffects, target.baseRevision, overwrite || null);
  const project = reply as ProjectSummary;
  return { project, ...savedEditOf(project, target.versionId) };
}

type VersionApi = Pick<DesktopApi, "createVersions">;

// A new named version's id: "v-" and ten lower-case hexadecimal characters.
export function newVersionId(): string {
  const uuid = globalThis.crypto?.randomUUID?.() ?? Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join("");
  return `v-${uuid.replace(/-/g, "").slice(0, 10)}`;
}

// Stores the edit as it stands as a new version of the recording, made from the edit it was
// opened from, and answers the new version's id.
export async function saveAsNewVersion(
  api: VersionApi,
  target: Pick<SaveTarget, "projectId" | "versionId" | "previousStored">,
  name: string,
  edit: WorkingEditState,
  zooms: readonly ZoomEffect[],
): Promise<{ project: ProjectSummary; versionId: string }> {
  const versionId = newVersionId();
  const project = (await api.createVersions(target.projectId, [
    {
      id: versionId,
      name,
      kind: "version",
      source: { kind: "duplicate", fromVersionId: target.versionId ?? "main" },
      editState: toStoredEditState(edit, target.previousStored),
      zoomEffects: zooms.map((zoom) => ({ ...zoom })),
    },
  ])) as ProjectSummary;
  return { project, versionId };
}
