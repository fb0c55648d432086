import { useEffect, useLayoutEffect, useRef } from "react";
import type { Unlisten } from "../../shell/bridge";
import { onTeleprompterSave, onTeleprompterStatus } from "../../shell/events";

export interface TeleprompterEventHandlers {
  status(status: unknown): void;
  save(projectId: unknown): void;
  /** Called once both events are followed. */
  loaded(): void;
}

/** Follows the recorder bar's events while mounted. */
export function useTeleprompterEvents(handlers: TeleprompterEventHandlers): void {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  useEffect(() => {
    let stopped = false;
    const stops: Unlisten[] = [];
    const listening = [
      onTeleprompterStatus((status) => latest.current.status(status)),
      onTeleprompterSave((projectId) => latest.current.save(projectId)),
    ];
    for (const started of listening) started.then((stop) => (stopped ? stop() : stops.push(stop)), () => {});
    Promise.all(listening).then(
      () => stopped || latest.current.loaded(),
      () => {},
    );
    return () => {
      stopped = true;
      stops.forEach((stop) => stop());
    };
  }, []);
}
