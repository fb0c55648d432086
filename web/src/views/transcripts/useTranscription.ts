// The transcription settings and the latest progress of each project, as the views follow them.
import { useCallback, useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { onTranscriptionProgress, useDesktopEvent } from "../../shell/events";
import {
  isProgress,
  isSettingsView,
  type TranscriptionProgress,
  type TranscriptionSettingsView,
} from "../../lib/transcription/types";

export function useTranscriptionSettings() {
  const [settings, setSettings] = useState<TranscriptionSettingsView | null>(null);
  const reload = useCallback(() => {
    desktopApi.transcriptionSettings().then(
      (reply) => isSettingsView(reply) && setSettings(reply),
      () => {},
    );
  }, []);
  useEffect(reload, [reload]);
  const selected = settings?.models.find((model) => model.id === (settings?.model ?? "base"));
  return { settings, setSettings, selected, reload };
}

/** Calls `onEnd` when a job of any project ends; keeps the latest record per project. */
export function useTranscriptionProgress(onEnd: (progress: TranscriptionProgress) => void) {
  const [latest, setLatest] = useState<Record<string, TranscriptionProgress>>({});
  useDesktopEvent(onTranscriptionProgress, (payload: unknown) => {
    if (!isProgress(payload)) return;
    setLatest((current) => ({ ...current, [payload.projectId]: payload }));
    if (payload.stage === "done" || payload.stage === "error") onEnd(payload);
  });
  const set = useCallback((projectId: string, progress: TranscriptionProgress | null) => {
    setLatest((current) => {
      const next = { ...current };
      if (progress) next[projectId] = progress;
      else delete next[projectId];
      return next;
    });
  }, []);
  return { latest, set };
}
