import { useCallback, useEffect, useRef, useState } from "react";
import { cutScript } from "../../lib/teleprompter/script";
import { normalizeSettings } from "../../lib/teleprompter/settings";
import {
  readTeleprompterState,
  writeTeleprompterState,
  type TeleprompterState,
} from "../../lib/teleprompter/storedState";

export const storeDelayMs = 700;

export type StateChange = (state: TeleprompterState) => TeleprompterState;

/**
 * The script and settings: a change shows at once and is stored 700 ms after the last change; a write
 * still pending when the view goes away is made then.
 */
export function useStoredTeleprompter(): [TeleprompterState, (change: StateChange) => void] {
  const [state, setState] = useState(readTeleprompterState);
  const latest = useRef(state);
  const pending = useRef<TeleprompterState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flush = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (pending.current) writeTeleprompterState(pending.current);
    pending.current = null;
  }, []);

  useEffect(() => {
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [flush]);

  const update = useCallback(
    (change: StateChange) => {
      const changed = change(latest.current);
      const next = { settings: normalizeSettings(changed.settings), script: cutScript(changed.script) };
      latest.current = next;
      pending.current = next;
      setState(next);
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(flush, storeDelayMs);
    },
    [flush],
  );

  return [state, update];
}
