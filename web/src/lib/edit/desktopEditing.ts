// The editing backend of the running program: native commands through desktopApi, project
// files through the asset scheme.
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import type { EditingBackend, ProjectRecord } from "./openProject";

function projectFileUrl(project: ProjectRecord, fileName: string): string {
  return assetUrl(`${project.dir.replace(/\/+$/, "")}/${fileName}`);
}

async function readText(url: string): Promise<string | undefined> {
  const response = await fetch(url);
  return response.ok ? response.text() : undefined;
}

// Long enough for a large local file to be sought to its end on a busy machine.
export const VIDEO_DURATION_TIME_LIMIT_MS = 20_000;

// A file whose metadata carries no finite duration is sought to its end, which makes the
// browser work the length out. A file that never gives a finite length within the time limit
// reads as 0, so the editor reports it instead of waiting for ever.
export function videoDurationMs(url: string, timeLimitMs = VIDEO_DURATION_TIME_LIMIT_MS): Promise<number> {
  return new Promise((resolve) => {
    const video = document.createElement("video");
    let done = false;
    const finish = (ms: number) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      video.onerror = null;
      video.onloadedmetadata = null;
      video.ondurationchange = null;
      video.removeAttribute("src");
      video.load();
      resolve(ms);
    };
    const timer = setTimeout(() => finish(0), timeLimitMs);
    video.preload = "metadata";
    video.muted = true;
    video.onerror = () => finish(0);
    video.onloadedmetadata = () => {
      if (Number.isFinite(video.duration)) return finish(Math.round(video.duration * 1000));
      video.ondurationchange = () => {
        if (Number.isFinite(video.duration)) finish(Math.round(video.duration * 1000));
      };
      video.currentTime = Number.MAX_SAFE_INTEGER;
    };
    video.src = url;
  });
}

export function desktopEditingBackend(showWarning: EditingBackend["showWarning"]): EditingBackend {
  return {
    getProject: async (id) => (await desktopApi.getProject(id)) as ProjectRecord,
    saveProjectEdits: async (id, editState, zoomEffects, baseRevision) =>
      (await desktopApi.saveProjectEdits(id, editState, zoomEffects, baseRevision)) as ProjectRecord,
    getCaptionTrack: (id) => desktopApi.getCaptionTrack(id),
    readProjectFile: (project, fileName) => readText(projectFileUrl(project, fileName)),
    readVideoDurationMs: (project, fileName) => videoDurationMs(projectFileUrl(project, fileName)),
    showWarning,
  };
}
