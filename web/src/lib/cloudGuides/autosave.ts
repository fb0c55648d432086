// The cloud guide editor's document history and automatic saving: edits go into an undo history
// (quick typing in one field merges into one entry), every change is saved after a short quiet
// time with the last known revision, failed saves are retried with growing delays, and a save
// refused because the guide changed elsewhere stops automatic saving until the user chooses.
import type { SopDocument } from "../guides/document";

export const quietBeforeSaveMs = 800;
export const mergeWindowMs = 1_200;
export const maxUndoEntries = 200;
export const retryDelaysMs = [2_000, 5_000, 15_000, 30_000] as const;
export const saveFailedText = "Couldn't save. Tovrenic will keep trying.";

export type SaveState = "saved" | "saving" | "error" | "conflict";
export type ShownSaveState = SaveState | "dirty";

export interface SaveReply {
  revision: number;
}

export interface AutosaveOptions {
  document: SopDocument;
  revision: number;
  save(document: SopDocument, expectedRevision: number, force: boolean): Promise<SaveReply>;
  /** A save failed for another reason than a conflict; the editor keeps trying. */
  onSaveFailed?(error: unknown): void;
  now?(): number;
}

export interface AutosaveSnapshot {
  present: SopDocument;
  canUndo: boolean;
  canRedo: boolean;
  state: SaveState;
  shown: ShownSaveState;
  revision: number;
  savedAt: number | null;
  failures: number;
  dirty: boolean;
}

export type Edit = (document: SopDocument) => SopDocument;

function sameDocument(a: SopDocument, b: SopDocument): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

/** The code of a refused save, read from the error's data or from JSON in its text. */
export function errorCode(error: unknown): string | undefined {
  const read = (value: unknown): string | undefined => {
    if (typeof value === "string") {
      const start = value.indexOf("{");
      if (start < 0) return undefined;
      try {
        return read(JSON.parse(value.slice(start)));
      } catch {
        return undefined;
      }
    }
    if (value && typeof value === "object" && typeof (value as { code?: unknown }).code === "string") return (value as { code: string }).code;
    return undefined;
  };
  if (error && typeof error === "object" && "data" in error) {
    const code = read((error as { data: unknown }).data);
    if (code) return code;
  }
  if (error instanceof Error) return read(error.message);
  return read(error);
}

export function isConflictError(error: unknown): boolean {
  const code = errorCode(error);
  return code === "SOP_CONFLICT" || code === "DOC_CONFLICT";
}

export const shownSaveStateText: Record<ShownSaveState, string> = {
  saving: "Saving…",
  dirty: "Unsaved",
  error: "Not saved, retrying",
  conflict: "Changed elsewhere",
  saved: "Saved",
};

export function saveStateText(snapshot: Pick<AutosaveSnapshot, "shown" | "savedAt">): string {
  if (snapshot.shown === "saved" && snapshot.savedAt === null) return "All changes saved";
  return shownSaveStateText[snapshot.shown];
}

export interface CloudGuideAutosave {
  snapshot(): AutosaveSnapshot;
  subscribe(listener: () => void): () => void;
  apply(edit: Edit, key?: string): void;
  undo(): void;
  redo(): void;
  /** Saves now (unless a save runs, or nothing changed and it is not forced). */
  save(force?: boolean): Promise<void>;
  /** Makes the latest cloud document the saved one, kept in the history so undo brings the user's back. */
  acceptLatest(document: SopDocument, revision: number): void;
  dispose(): void;
}

export function cloudGuideAutosave(options: AutosaveOptions): CloudGuideAutosave {
  const now = options.now ?? (() => Date.now());
  let past: SopDocument[] = [];
  let present = options.document;
  let future: SopDocument[] = [];
  let saved = options.document;
  let revision = options.revision;
  let state: SaveState = "saved";
  let savedAt: number | null = null;
  let failures = 0;
  let retries = 0;
  let saving = false;
  let lastKey: string | null = null;
  let lastEditAt = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;
  let current: AutosaveSnapshot | null = null;
  const listeners = new Set<() => void>();

  const dirty = () => !sameDocument(present, saved);

  function changed(): void {
    current = null;
    schedule();
    for (const listener of listeners) listener();
  }

  function schedule(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (disposed || state === "conflict" || state === "saving" || !dirty()) return;
    let delay = quietBeforeSaveMs;
    if (state === "error") delay = retryDelaysMs[Math.min(retries++, retryDelaysMs.length - 1)];
    timer = setTimeout(() => {
      timer = null;
      void save(false);
    }, delay);
  }

  async function save(force: boolean): Promise<void> {
    if (saving || disposed) return;
    if (!force && !dirty()) return;
    saving = true;
    const sent = present;
    state = "saving";
    changed();
    try {
      const reply = await options.save(sent, revision, force);
      if (disposed) return;
      revision = reply.revision;
      saved = sent;
      failures = 0;
      retries = 0;
      savedAt = now();
      state = "saved";
    } catch (error) {
      if (disposed) return;
      failures += 1;
      if (isConflictError(error)) state = "conflict";
      else {
        state = "error";
        options.onSaveFailed?.(error);
      }
    } finally {
      saving = false;
    }
    changed();
  }

  return {
    snapshot() {
      if (!current) {
        const isDirty = dirty();
        current = {
          present,
          canUndo: past.length > 0,
          canRedo: future.length > 0,
          state,
          shown: state === "saved" && isDirty ? "dirty" : state,
          revision,
          savedAt,
          failures,
          dirty: isDirty,
        };
      }
      return current;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    apply(edit, key) {
      const next = edit(present);
      if (next === present || sameDocument(next, present)) return;
      const at = now();
      if (key !== undefined && key === lastKey && at - lastEditAt < mergeWindowMs && past.length > 0) {
        present = next;
      } else {
        past = [...past, present].slice(-maxUndoEntries);
        present = next;
        future = [];
      }
      lastKey = key ?? null;
      lastEditAt = at;
      changed();
    },
    undo() {
      if (past.length === 0) return;
      future = [present, ...future];
      present = past[past.length - 1];
      past = past.slice(0, -1);
      lastKey = null;
      changed();
    },
    redo() {
      if (future.length === 0) return;
      past = [...past, present].slice(-maxUndoEntries);
      present = future[0];
      future = future.slice(1);
      lastKey = null;
      changed();
    },
    save,
    acceptLatest(document, latestRevision) {
      past = [...past, present].slice(-maxUndoEntries);
      present = document;
      future = [];
      saved = document;
      revision = latestRevision;
      state = "saved";
      retries = 0;
      lastKey = null;
      changed();
    },
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      listeners.clear();
    },
  };
}
