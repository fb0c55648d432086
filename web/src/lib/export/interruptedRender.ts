// A render that the page was running when it stopped (its web process crashed, or it was closed or
// reloaded mid-render): noted in the page's storage while it runs, so that the page loaded next
// ends it with a sentence, removes what the program holds of its file and clears the busy flag.
import { readStoredJson, writeStored } from "../../shell/storage";

const storageKey = "tovrenic-render-running";

export const exportInterruptedMessage =
  "The last export stopped before it finished: the window's page stopped while it rendered the video, so no file was saved. Export it again to try once more.";
export const publishInterruptedMessage = "The video could not be rendered: the window's page stopped while it rendered it. Publish it again to try once more.";

export interface RunningRender {
  kind: "export" | "publish";
  projectId: string;
  // The upload of parts the render's file went to, if any.
  uploadId?: string;
  // For a publish: the revision begin_publish was called with, and the version.
  editRevision?: number;
  versionId?: string | null;
}

export interface InterruptedRenderApi {
  dropRenderParts?(projectId: string, uploadId: string): Promise<unknown>;
  setExportBusy(busy: boolean): Promise<unknown>;
  failPublish(id: string, editRevision: number, message: string, versionId?: string | null): Promise<unknown>;
}

export function noteRenderRunning(render: RunningRender): void {
  writeStored(storageKey, JSON.stringify(render));
}

export function noteRenderEnded(): void {
  try {
    window.localStorage.removeItem(storageKey);
  } catch {
    // A failing storage held nothing.
  }
}

function storedRender(): RunningRender | undefined {
  const stored = readStoredJson(storageKey) as Partial<RunningRender> | null;
  if (!stored || typeof stored.projectId !== "string" || (stored.kind !== "export" && stored.kind !== "publish")) return undefined;
  return stored as RunningRender;
}

// Ends the render the page before this one left running, if any: answers the sentence to show.
export async function endInterruptedRender(api: InterruptedRenderApi): Promise<string | undefined> {
  const render = storedRender();
  noteRenderEnded();
  if (!render) return undefined;
  if (render.uploadId) await api.dropRenderParts?.(render.projectId, render.uploadId).catch(() => {});
  if (render.kind === "export") {
    await api.setExportBusy(false).catch(() => {});
    return exportInterruptedMessage;
  }
  if (typeof render.editRevision === "number")
    await api.failPublish(render.projectId, render.editRevision, publishInterruptedMessage, render.versionId ?? null).catch(() => {});
  return publishInterruptedMessage;
}
