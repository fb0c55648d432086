// The publish flows wired to the running program: commands through desktopApi, project files
// through the asset scheme.
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { beginAgentPublish, publishFromEditor, type AgentPublish, type AgentPublishHost, type EditorPublish } from "./publish";

export function desktopAgentHost(notify: AgentPublishHost["notify"]): AgentPublishHost {
  return {
    showMain: (projectId) => desktopApi.showMain(projectId),
    notify,
    projectFileUrl: (project, fileName) => assetUrl(`${project.dir.replace(/\/+$/, "")}/${fileName}`),
    readJson: async (url) => {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`${url} could not be read.`);
      return response.json();
    },
    getCaptionTrack: (projectId) => desktopApi.getCaptionTrack(projectId),
  };
}

export const publishEditorEdit = (publish: EditorPublish) => publishFromEditor(desktopApi, publish);

export const beginAgentEdit = (publish: AgentPublish, notify: AgentPublishHost["notify"]) =>
  beginAgentPublish(desktopApi, desktopAgentHost(notify), publish);
