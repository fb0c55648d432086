// The autosave engine as a React hook: one engine per editor, saves on hide and a leave prompt
// while changes are unsaved.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { cloudGuideAutosave, saveFailedText, type AutosaveOptions, type CloudGuideAutosave } from "../../lib/cloudGuides/autosave";
import { toast } from "../../shell/toast";

export function useAutosave(options: Omit<AutosaveOptions, "onSaveFailed">): CloudGuideAutosave {
  const engine = useRef<CloudGuideAutosave | null>(null);
  if (!engine.current)
    engine.current = cloudGuideAutosave({ ...options, onSaveFailed: () => toast.error(saveFailedText, { id: "cloud-guide-save-failed" }) });
  const autosave = engine.current;
  useSyncExternalStore(autosave.subscribe, autosave.snapshot);

  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === "hidden") void autosave.save();
    };
    const leaving = (event: BeforeUnloadEvent) => {
      if (!autosave.snapshot().dirty) return;
      void autosave.save();
      event.preventDefault();
      event.returnValue = "";
    };
    document.addEventListener("visibilitychange", hidden);
    window.addEventListener("beforeunload", leaving);
    return () => {
      document.removeEventListener("visibilitychange", hidden);
      window.removeEventListener("beforeunload", leaving);
    };
  }, [autosave]);

  // Leaving the screen saves what is left; the engine stops once the screen is really gone (a
  // remount straight after, as in development checks, keeps it).
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      void autosave.save();
      setTimeout(() => {
        if (!mounted.current) autosave.dispose();
      }, 0);
    };
  }, [autosave]);
  return autosave;
}
