// The native commands behind the review screen's video choices and local uploads.
import { loadSopVideoChoices, uploadLocalVideoChoice, type LocalUploadSources } from "../../../lib/guides/videoChoices";
import { assetUrl } from "../../../shell/bridge";
import { desktopApi } from "../../../shell/desktopApi";
import { onUploadProgress } from "../../../shell/events";
import { isUploadProgress, uploadStageLabels } from "../../sharing/shareStages";
import type { VideosBackend } from "./SopVideosSection";

export const desktopVideoSources: LocalUploadSources = {
  videoChoices: () => desktopApi.editorSopCall("videoChoices"),
  listProjects: () => desktopApi.listProjects(),
  getSettings: () => desktopApi.getSettings(),
  getProject: (id) => desktopApi.getProject(id),
  fileUrl: (path) => assetUrl(path),
  stageLabel: (stage) => uploadStageLabels[stage] ?? stage,
  share: async (projectId, onProgress) => {
    const stop = await onUploadProgress((payload: unknown) => {
      if (isUploadProgress(payload) && payload.projectId === projectId) onProgress(payload);
    });
    try {
      return await desktopApi.uploadPublished({ id: projectId, makePublic: true });
    } finally {
      stop();
    }
  },
};

export const desktopVideosBackend: VideosBackend = {
  load: () => loadSopVideoChoices(desktopVideoSources),
  uploadLocal: (choiceId, onProgress) => uploadLocalVideoChoice(desktopVideoSources, choiceId, onProgress),
};
