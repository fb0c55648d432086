// The native commands behind the review screen's video choices and local uploads.
import { loadSopVideoChoices, uploadLocalVideoChoice, type LocalUploadSources } from "../../../lib/guides/videoChoices";
import { assetUrl } from "../../../shell/bridge";
import { desktopApi } from "../../../shell/desktopApi";
import { onUploadProgress } from "../../../shell/events";
import { isUploadProgress, uploadStageLabels } from "../../sharing/shareStages";
import { uploadPublishedRecording, type PublishedUploadTools } from "../../sharing/publishedUpload";
import type { VideosBackend } from "./SopVideosSection";

// `tools` draw the thumbnail and read the size of the video being shared; tests give their own.
export function desktopVideoSourcesWith(tools?: PublishedUploadTools): LocalUploadSources {
  return {
    videoChoices: () => desktopApi.editorSopCall("videoChoices"),
    listProjects: () => desktopApi.listProjects(),
    getSettings: () => desktopApi.getSettings(),
    getProject: (id) => desktopApi.getProject(id),
    fileUrl: (path) => assetUrl(path),
    stageLabel: (stage) => uploadStageLabels[stage] ?? stage,
    share: async (projectId, onProgress) => {
      // Shared as the Share dialog shares it: with the thumbnail frame and the video's size.
      const project = (await desktopApi.getProject(projectId)) as { id: string; dir: string; published?: unknown } | null;
      const stop = await onUploadProgress((payload: unknown) => {
        if (isUploadProgress(payload) && payload.projectId === projectId) onProgress(payload);
      });
      try {
        if (!project?.dir) return await desktopApi.uploadPublished({ id: projectId, makePublic: true });
        return await uploadPublishedRecording(project, true, tools);
      } finally {
        stop();
      }
    },
  };
}

export const desktopVideoSources = desktopVideoSourcesWith();

export const desktopVideosBackend: VideosBackend = {
  load: () => loadSopVideoChoices(desktopVideoSources),
  uploadLocal: (choiceId, onProgress) => uploadLocalVideoChoice(desktopVideoSources, choiceId, onProgress),
};
