// One open guide draft: its document saved 600 ms after the last change under the revision guard,
// saves run one after another, an AI agent's save announced by "sop-edited" loaded when nothing
// of the user's is waiting, and the conflict when a save found the draft moved on.
import { useCallback, useEffect, useRef, useState } from "react";
import { normalizeSopDocument, type SopDocument } from "../../lib/guides/document";
import { desktopApi } from "../../shell/desktopApi";
import type { JsonObject } from "../../shell/records";
import { errorText } from "../../shell/errorText";
import { onSopEdited, useDesktopEvent } from "../../shell/events";
import { toast } from "../../shell/toast";
import { openDraft, type DraftCapture } from "./sopDraft";

export const autosaveDelayMs = 600;
export const agentReloadDelayMs = 150;

export type SaveState = "saved" | "saving" | "unsaved";

export interface AgentUpdate {
  revision: number;
  summary: string;
}

export interface Notice {
  title: string;
  description?: string;
}

interface Options {
  /** A picture is being edited or re-rendered: an agent's version waits, and so do saves. */
  holding: boolean;
  onLeave(): void;
}

const conflictWords = "changed outside the review";
const saveFailure = "Could not save the SOP";

export function useDraftSession(id: string, { holding, onLeave }: Options) {
  const [document, setDocument] = useState<SopDocument | null>(null);
  const [capture, setCapture] = useState<DraftCapture>({});
  const [folders, setFolders] = useState({ dir: "", assetsDir: "" });
  const [openError, setOpenError] = useState<string | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [pending, setPending] = useState<AgentUpdate | null>(null);
  const [conflict, setConflict] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);

  const current = useRef<SopDocument | null>(null);
  const base = useRef(0);
  const changes = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const dropped = useRef(false);
  const held = useRef(holding);
  const deferred = useRef(false);
  // The screen has closed: what is still in flight saves as soon as it lands.
  const closed = useRef(false);
  const leave = useRef(onLeave);
  leave.current = onLeave;

  const cancelTimer = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
  };

  // Saves the document as it stands once the saves before it are done; true when it was stored.
  // With `raise`, a failure is thrown to the caller instead of being told.
  const save = useCallback(
    (overwrite = false, quiet = false, raise = false): Promise<boolean> => {
      const run = async () => {
        const document = current.current;
        if (!document || dropped.current) return false;
        const seen = changes.current;
        setSaveState("saving");
        try {
          const revision = await desktopApi.saveSopDocument(id, (normalizeSopDocument(document) ?? document) as unknown as JsonObject, base.current, overwrite);
          if (typeof revision === "number") base.current = revision;
          setSaveState(changes.current === seen ? "saved" : "unsaved");
          return true;
        } catch (failure) {
          setSaveState("unsaved");
          if (raise) throw failure;
          const message = errorText(failure, saveFailure);
          if (message.includes(conflictWords)) setConflict(true);
          else if (!quiet) toast.error(message);
          return false;
        }
      };
      const next = queue.current.then(run, run);
      queue.current = next;
      return next;
    },
    [id],
  );

  const autosave = useCallback(() => {
    timer.current = undefined;
    // A picture being written now must not be pruned by a save of a document that lacks it.
    if (held.current) deferred.current = true;
    else void save();
  }, [save]);

  useEffect(() => {
    held.current = holding;
    if (!holding && deferred.current) {
      deferred.current = false;
      void save();
    }
  }, [holding, save]);

  const change = useCallback(
    (update: (document: SopDocument) => SopDocument) => {
      const document = current.current;
      if (!document || dropped.current) return;
      const next = update(document);
      if (next === document) return;
      current.current = next;
      changes.current += 1;
      cancelTimer();
      if (closed.current) {
        // After closing, a change can only come from a picture that was being written: it ends the hold.
        deferred.current = false;
        void save(false, true);
        return;
      }
      setDocument(next);
      setSaveState("unsaved");
      timer.current = setTimeout(autosave, autosaveDelayMs);
    },
    [autosave, save],
  );

  /** Runs a save that is waiting for its timer now, and resolves once the saves before it are done. */
  const flushNow = useCallback(async () => {
    if (timer.current !== undefined) {
      cancelTimer();
      await save();
      return;
    }
    await queue.current.catch(() => undefined);
  }, [save]);

  /** Called when a picture edit has ended, also after the screen closed: a save left waiting runs now. */
  const released = useCallback(() => {
    if (closed.current && deferred.current && !dropped.current) {
      deferred.current = false;
      void save(false, true);
    }
  }, [save]);

  const load = useCallback(async () => {
    const opened = await openDraft(id);
    cancelTimer();
    current.current = opened.document;
    base.current = opened.revision;
    changes.current += 1;
    setDocument(opened.document);
    setCapture(opened.capture);
    setFolders({ dir: opened.dir, assetsDir: opened.assetsDir });
    setSaveState("saved");
    // A first document that cannot be stored leaves nothing to edit: the screen says why.
    if (opened.converted) await save(false, true, true);
  }, [id, save]);

  useEffect(() => {
    let live = true;
    closed.current = false;
    load().catch((failure) => live && setOpenError(errorText(failure, "Could not open this SOP")));
    return () => {
      live = false;
      closed.current = true;
      if (dropped.current) return;
      // Leaving with a change still waiting saves it now, or, while a picture is being written, as soon
      // as that picture is in the document (a save before it would prune the new file).
      const waiting = timer.current !== undefined || deferred.current;
      cancelTimer();
      if (!waiting) return;
      if (held.current) deferred.current = true;
      else {
        deferred.current = false;
        void save(false, true);
      }
    };
  }, [load, save]);

  const loadLatest = useCallback(
    async (update: AgentUpdate | null) => {
      setBusy(true);
      try {
        await load();
        setConflict(false);
        setPending(null);
        if (update) setNotice({ title: "Updated by an AI agent", description: update.summary || undefined });
      } catch {
        toast.error("The latest version could not be loaded");
      } finally {
        setBusy(false);
      }
    },
    [load],
  );

  const keepMine = useCallback(async () => {
    setBusy(true);
    cancelTimer();
    if (await save(true)) {
      setConflict(false);
      setPending(null);
    }
    setBusy(false);
  }, [save]);

  /** Stops saving for good (the draft is gone), or, when `stopped` is false, takes saving up again. */
  const stopSaving = useCallback(
    (stopped: boolean) => {
      dropped.current = stopped;
      if (stopped) cancelTimer();
      else if (saveState === "unsaved") void save();
    },
    [save, saveState],
  );

  useDesktopEvent(onSopEdited, (payload: unknown) => {
    const event = (payload ?? {}) as { sopId?: unknown; revision?: unknown; summary?: unknown; deleted?: unknown };
    if (event.sopId !== id) return;
    if (event.deleted === true) {
      stopSaving(true);
      current.current = null;
      setDocument(null);
      toast.success("An AI agent moved this SOP to the Trash");
      leave.current();
      return;
    }
    if (typeof event.revision === "number" && event.revision > base.current)
      setPending({ revision: event.revision, summary: typeof event.summary === "string" ? event.summary : "" });
  });

  useEffect(() => {
    if (!pending || conflict || busy || saveState !== "saved" || holding) return;
    const wait = setTimeout(() => void loadLatest(pending), agentReloadDelayMs);
    return () => clearTimeout(wait);
  }, [pending, conflict, busy, saveState, holding, loadLatest]);

  return {
    document,
    current,
    capture,
    folders,
    openError,
    saveState,
    pending,
    conflict,
    busy,
    notice,
    setNotice,
    change,
    loadLatest,
    keepMine,
    stopSaving,
    released,
    flushNow,
  };
}
