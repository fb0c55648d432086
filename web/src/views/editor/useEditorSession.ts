// One project open in the editor: opening it (which saves a new recording's first edit), the
// working document with what is unsaved, and saving under the revision guard.
import { useCallback, useEffect, useRef, useState } from "react";
import { saveEditedCaptions } from "../../lib/captions/desktopCaptions";
import type { CaptionTrack } from "../../lib/captions/track";
import { desktopEditingBackend } from "../../lib/edit/desktopEditing";
import type { ZoomEffect } from "../../lib/edit/model";
import { isRevisionConflict, openProjectForEditing, type OpenedProject } from "../../lib/edit/openProject";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import type { ProjectSummary } from "../library/projectSummary";
import {
  normalizedCues,
  normalizedEdit,
  normalizedZooms,
  type DocumentFacts,
  type EditedCaptions,
  type EditorDocument,
} from "./editorDocument";
import { saveEdit, savedEditOf } from "./editorSave";

export interface Session {
  opened: OpenedProject;
  project: ProjectSummary;
  versionId?: string;
  facts: DocumentFacts;
  revision: number;
  previousStored: unknown;
  storedTrack?: CaptionTrack;
  document: EditorDocument;
  editDirty: boolean;
  captionsDirty: boolean;
}

export type Opening = { kind: "opening" } | { kind: "failed"; message: string } | { kind: "open"; session: Session };

export type SaveStatus =
  | { kind: "idle" }
  | { kind: "saving" }
  | { kind: "saved" }
  | { kind: "failed"; message: string; conflict: boolean };

export interface Warning {
  title: string;
  description: string;
}

function sessionOf(opened: OpenedProject, versionId: string | undefined): Session {
  const project = opened.project as ProjectSummary;
  const { stored } = savedEditOf(project, versionId);
  const track = opened.captionTrack;
  return {
    opened,
    project,
    versionId,
    facts: { durationMs: opened.durationMs, hasCameraLayer: opened.hasCameraLayer },
    revision: opened.editRevision,
    previousStored: stored,
    storedTrack: track,
    document: {
      edit: opened.editState,
      zooms: normalizedZooms(opened.zoomEffects as ZoomEffect[], opened),
      captions: { language: track?.language ?? "en", cues: track?.cues ?? [], style: opened.captionStyle },
    },
    editDirty: false,
    captionsDirty: false,
  };
}

export function useEditorSession(projectId: string, versionId?: string) {
  const [opening, setOpening] = useState<Opening>({ kind: "opening" });
  const [saveStatus, setSaveStatus] = useState<SaveStatus>({ kind: "idle" });
  const [warning, setWarning] = useState<Warning | null>(null);
  const current = useRef<Session | null>(null);
  const [generation, setGeneration] = useState(0);

  const setSession = useCallback((next: Session) => {
    current.current = next;
    setOpening({ kind: "open", session: next });
  }, []);

  useEffect(() => {
    let cancelled = false;
    let warningTimer: ReturnType<typeof setTimeout> | undefined;
    setOpening({ kind: "opening" });
    setSaveStatus({ kind: "idle" });
    current.current = null;
    const backend = desktopEditingBackend((title, description, durationMs) => {
      if (cancelled) return;
      setWarning({ title, description });
      warningTimer = setTimeout(() => setWarning(null), durationMs);
    });
    openProjectForEditing(backend, projectId, versionId).then(
      (opened) => !cancelled && setSession(sessionOf(opened, versionId)),
      (failure) => !cancelled && setOpening({ kind: "failed", message: errorText(failure, "Could not open the recording") }),
    );
    return () => {
      cancelled = true;
      if (warningTimer) clearTimeout(warningTimer);
    };
  }, [projectId, versionId, generation, setSession]);

  const reopen = useCallback(() => setGeneration((n) => n + 1), []);

  const change = useCallback(
    (update: (document: EditorDocument, facts: DocumentFacts) => Partial<EditorDocument>) => {
      const session = current.current;
      if (!session) return;
      const changed = update(session.document, session.facts);
      const document: EditorDocument = {
        edit: changed.edit ? normalizedEdit(changed.edit, session.facts) : session.document.edit,
        zooms: changed.zooms ? normalizedZooms(changed.zooms, session.facts) : session.document.zooms,
        captions: changed.captions
          ? { ...changed.captions, cues: normalizedCues(changed.captions.cues, session.facts) }
          : session.document.captions,
      };
      setSession({
        ...session,
        document,
        editDirty: session.editDirty || Boolean(changed.edit || changed.zooms),
        captionsDirty: session.captionsDirty || Boolean(changed.captions),
      });
      setSaveStatus((status) => (status.kind === "saved" ? { kind: "idle" } : status));
    },
    [setSession],
  );

  // Saves what is unsaved (the edit always when `force`); answers the session after the save,
  // or nothing when the save failed.
  const save = useCallback(
    async (options: { overwrite?: boolean; force?: boolean } = {}): Promise<Session | undefined> => {
      const session = current.current;
      if (!session) return undefined;
      setSaveStatus({ kind: "saving" });
      try {
        let next = session;
        if (session.editDirty || options.force) {
          const saved = await saveEdit(
            desktopApi,
            {
              projectId: session.project.id,
              versionId: session.versionId,
              baseRevision: session.revision,
              previousStored: session.previousStored,
            },
            session.document.edit,
            session.document.zooms,
            options.overwrite,
          );
          next = { ...next, project: saved.project, revision: saved.revision, previousStored: saved.stored, editDirty: false };
        }
        if (session.captionsDirty) {
          const edited: EditedCaptions = session.document.captions;
          const track = await saveEditedCaptions(session.project.id, edited, session.storedTrack, session.versionId);
          next = { ...next, storedTrack: track, captionsDirty: false };
        }
        const latest = current.current ?? next;
        // Changes made while the save ran stay unsaved.
        const changedMeanwhile = latest.document !== session.document;
        const merged: Session = {
          ...next,
          document: latest.document,
          editDirty: changedMeanwhile ? latest.editDirty : next.editDirty,
          captionsDirty: changedMeanwhile ? latest.captionsDirty : next.captionsDirty,
        };
        setSession(merged);
        setSaveStatus({ kind: "saved" });
        return merged;
      } catch (failure) {
        setSaveStatus({
          kind: "failed",
          message: errorText(failure, "Could not save the edit"),
          conflict: isRevisionConflict(failure),
        });
        return undefined;
      }
    },
    [setSession],
  );

  // Takes over a project that was saved outside `save` (a publish saves the edit first); the edit
  // counts as saved when it did not change since `savedFrom`.
  const adoptSaved = useCallback(
    (project: ProjectSummary, savedFrom: EditorDocument) => {
      const session = current.current;
      if (!session) return;
      const { revision, stored } = savedEditOf(project, session.versionId);
      if (revision === session.revision) return setSession({ ...session, project });
      const unchanged = session.document === savedFrom;
      setSession({ ...session, project, revision, previousStored: stored, editDirty: unchanged ? false : session.editDirty });
    },
    [setSession],
  );

  const updateProject = useCallback(
    (update: (project: ProjectSummary) => ProjectSummary) => {
      const session = current.current;
      if (session) setSession({ ...session, project: update(session.project) });
    },
    [setSession],
  );

  return { opening, saveStatus, warning, change, save, reopen, updateProject, adoptSaved };
}
