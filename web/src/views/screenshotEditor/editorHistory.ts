import { useCallback, useState } from "react";
import type { AnnotationDocument } from "../../lib/annotations/document";

export const historyLimit = 200;

interface History {
  past: AnnotationDocument[];
  present: AnnotationDocument;
  future: AnnotationDocument[];
}

/** The document with undo and redo; at most 200 earlier states are kept. */
export function useDocumentHistory(initial: AnnotationDocument) {
  const [history, setHistory] = useState<History>({ past: [], present: initial, future: [] });
  const change = useCallback((next: (document: AnnotationDocument) => AnnotationDocument) => {
    setHistory((h) => {
      const changed = next(h.present);
      if (changed === h.present) return h;
      return { past: [...h.past, h.present].slice(-historyLimit), present: changed, future: [] };
    });
  }, []);
  const undo = useCallback(
    () =>
      setHistory((h) =>
        h.past.length === 0 ? h : { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] },
      ),
    [],
  );
  const redo = useCallback(
    () =>
      setHistory((h) =>
        h.future.length === 0 ? h : { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) },
      ),
    [],
  );
  return { document: history.present, change, undo, redo, canUndo: history.past.length > 0, canRedo: history.future.length > 0 };
}
