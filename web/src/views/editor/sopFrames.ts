// What the video editor gives its guide panel: the frames target bound to the native commands and
// the account, the frame renderer of the open media, and the transcript's words.
import { useEffect, useMemo, useRef, useState } from "react";
import type { FrameScene } from "../../lib/compositor/drawFrame";
import { accountStatus, loadCloudSettings, signIn, useAccount } from "../../lib/account/account";
import { sourceToEditedMs, editedTimeline } from "../../lib/edit/timeline";
import type { WorkingEditState } from "../../lib/edit/model";
import { sopFramesTarget, type FramesCommands, type SopFramesTarget } from "../../lib/guides/framesTarget";
import type { RecordingInput } from "../../lib/guides/fromRecording";
import { desktopApi } from "../../shell/desktopApi";
import type { JsonObject } from "../../shell/records";
import { openUrl } from "../../shell/opener";
import { sopFrameRenderer, type FrameMedia, type ReleasableRenderer } from "./sopFrameRenderer";

export const desktopFramesCommands: FramesCommands = {
  call: (name, args) => desktopApi.editorSopCall(name, args as JsonObject),
  frame: (image, sopId, width, height, role) => desktopApi.editorSopFrame(image, sopId, width, height, role),
  open: (url) => openUrl(url),
};

interface ProjectFacts {
  id: string;
  editRevision: number;
  cloud?: { server?: string; videoId?: string; editRevision?: number } | null;
  transcript?: { status?: string } | null;
}

export function useSopFramesTarget(project: ProjectFacts, edit: WorkingEditState, durationMs: number): SopFramesTarget | null {
  const account = useAccount();
  const status = accountStatus(account);
  const [webUrl, setWebUrl] = useState<string | null>(account.settings?.webUrl ?? null);
  useEffect(() => {
    if (account.settings?.webUrl) setWebUrl(account.settings.webUrl);
    else void loadCloudSettings().then((settings) => settings && setWebUrl(settings.webUrl), () => undefined);
  }, [account.settings?.webUrl]);
  const timeline = useMemo(() => editedTimeline(durationMs, edit.cuts, edit.trim), [durationMs, edit.cuts, edit.trim]);
  const { server, videoId, editRevision } = project.cloud ?? {};
  const known = account.view !== null && webUrl !== null;
  return useMemo(
    () =>
      sopFramesTarget(
        known
          ? {
              signedIn: status === "signedIn",
              checking: status === "checking",
              signIn,
              webUrl: webUrl ?? "",
              cloud: videoId ? { server, videoId, editRevision } : null,
              editRevision: project.editRevision,
              editedMs: (ms) => sourceToEditedMs(timeline, ms),
            }
          : null,
        desktopFramesCommands,
      ),
    [known, status, webUrl, server, videoId, editRevision, project.editRevision, timeline],
  );
}

/** The renderer of the open media; released when the media change or the editor closes. */
export function useSopFrameRenderer(media: FrameMedia, scene: FrameScene): ReleasableRenderer {
  const current = useRef(scene);
  current.current = scene;
  const renderer = useMemo(() => sopFrameRenderer(media, () => current.current), [media]);
  useEffect(() => () => renderer.release(), [renderer]);
  return renderer;
}

/** The transcript's words when the recording has a finished transcript. */
export function useTranscriptWords(project: Pick<ProjectFacts, "id" | "transcript">): RecordingInput["words"] {
  const [words, setWords] = useState<RecordingInput["words"]>(undefined);
  const done = project.transcript?.status === "done";
  useEffect(() => {
    if (!done) {
      setWords(undefined);
      return;
    }
    let live = true;
    desktopApi.getTranscript(project.id).then(
      (file) => {
        const list = (file as { words?: unknown } | null)?.words;
        if (live) setWords(Array.isArray(list) ? (list as RecordingInput["words"]) : undefined);
      },
      () => live && setWords(undefined),
    );
    return () => {
      live = false;
    };
  }, [project.id, done]);
  return words;
}
