import { useCallback, useEffect, useRef } from "react";

// Reads a list with `readOnce` now, whenever the window comes back (what changed while it was in the
// background shows), and whenever the returned function is called. One listing runs at a time:
// calls while one runs are answered by one more listing after it, so the list ends as the source is
// and a burst of changes costs two listings, not one each.
export function useOneListing(readOnce: () => Promise<void>): () => Promise<void> {
  const listing = useRef<{ running: Promise<void> | null; again: boolean }>({ running: null, again: false });
  const load = useCallback((): Promise<void> => {
    const state = listing.current;
    if (state.running) {
      state.again = true;
      return state.running;
    }
    const run = async () => {
      do {
        state.again = false;
        await readOnce();
      } while (state.again);
      state.running = null;
    };
    state.running = run();
    return state.running;
  }, [readOnce]);

  useEffect(() => {
    void load();
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [load]);

  return load;
}
