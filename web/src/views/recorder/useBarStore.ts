// One bar store per view, followed while mounted: its events, window focus, devices and stored timer.
import { useEffect, useState, useSyncExternalStore } from "react";
import {
  onAreaCancelled,
  onAreaSelected,
  onAreaState,
  onGlobalShortcut,
  onRecorderShown,
  onRecordingCaptureProblem,
  onRecordingStartAwaitsDialog,
  onTeleprompterNotice,
  onWindowSelected,
  useDesktopEvent,
} from "../../shell/events";
import { selfTimerKey } from "../../lib/recorder/selfTimer";
import { BarStore, type BarState } from "./barStore";
import { handleBarKey } from "./barKeys";
import { onMediaDevicesChange } from "./cameraDevices";

export function useBarStore(): [BarStore, BarState] {
  const [store] = useState(() => new BarStore());
  const state = useSyncExternalStore(store.subscribe, store.snapshot);

  useEffect(() => {
    void store.mount();
    const refresh = () => void store.refresh();
    const stopDevices = onMediaDevicesChange(refresh);
    const onStorage = (event: StorageEvent) => {
      if (event.key === selfTimerKey) store.reloadSelfTimer();
    };
    const onKey = (event: KeyboardEvent) => {
      if (handleBarKey(store, event)) event.preventDefault();
    };
    window.addEventListener("focus", refresh);
    window.addEventListener("storage", onStorage);
    window.addEventListener("keydown", onKey);
    return () => {
      stopDevices();
      window.removeEventListener("focus", refresh);
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("keydown", onKey);
      store.unmount();
    };
  }, [store]);

  useDesktopEvent(onGlobalShortcut, (action: string, immediate: boolean) => void store.globalShortcut(action, immediate));
  useDesktopEvent(onRecorderShown, (mode: unknown) => void store.recorderShown(mode));
  useDesktopEvent(onAreaSelected, (area: unknown) => void store.areaSelected(area));
  useDesktopEvent(onAreaCancelled, () => void store.areaCancelled());
  useDesktopEvent(onAreaState, (payload: unknown) => store.areaState(payload));
  useDesktopEvent(onWindowSelected, (entry: unknown) => store.windowSelected(entry));
  useDesktopEvent(onTeleprompterNotice, (kind: unknown) => store.teleprompterNotice(kind));
  useDesktopEvent(onRecordingCaptureProblem, (payload: unknown) => store.captureProblem(payload));
  useDesktopEvent(onRecordingStartAwaitsDialog, () => store.startAwaitsDialog());

  return [store, state];
}
