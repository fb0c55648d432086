// Rendering the published video for an agent: the page renders it in the background through the
// same publish path as the editor and tracks one render per project, version and revision.
import { agentRenderRevision, type AgentProject } from "../export/publish";
import { beginAgentEdit } from "../export/desktopPublish";
import { announceAgentNotice, renderFailedNote } from "./agentNotices";
import { openAgentProject, revisionOf, versionHeader, type LibraryService, type Obj } from "./backend";
import { rendition } from "./libraryTools";
import type { Tool } from "./protocol";
import { defineTool, fail, requiredText, schema, writes } from "./toolKit";

export interface ExportBackend {
  library?: LibraryService;
}

// Settles once the project has taken the render on (`begin_publish`), or rejects with its refusal;
// the render itself goes on in the background and calls onSettled when it ends.
export type StartAgentRender = (publish: Parameters<typeof beginAgentEdit>[0] & { onSettled(): void }) => Promise<void>;

const RENDER_NOTE =
  "Tovrenic renders in real time in its window, so this takes about as long as the edited video. The window comes to the front; it must stay open and visible. Poll get_export_status.";

const startInBackground: StartAgentRender = async ({ onSettled, ...publish }) => {
  let run: Awaited<ReturnType<typeof beginAgentEdit>>;
  try {
    run = await beginAgentEdit(publish, announceAgentNotice);
  } catch (error) {
    onSettled();
    throw error;
  }
  run()
    .catch((error: unknown) => {
      // The failure is recorded on the project by the publish path; get_export_status reports it.
      announceAgentNotice(renderFailedNote, `${publish.project.title}: ${error instanceof Error && error.message !== "" ? error.message : "The video could not be rendered"}`);
    })
    .finally(onSettled);
};

// Renders this page started, by project and version, from the request until the render ends:
// the publish path marks its own only once the project has taken the render on.
const started = new Map<string, number>();
const startedKey = (projectId: string, versionId: string | null) => `${projectId}:${versionId ?? "main"}`;

export async function requestExport(library: LibraryService, args: Obj, start: StartAgentRender = startInBackground) {
  const videoId = requiredText(args, "videoId");
  const opened = await openAgentProject(library, videoId, args.versionId);
  const { project, version } = opened;
  const header = { videoId, ...versionHeader(project, version) };
  const editRevision = revisionOf(project, version);
  const versionId = version ? String(version.id) : null;
  if (rendition(project, version).current) return { ...header, status: "ready", editRevision, alreadyCurrent: true };
  const key = startedKey(videoId, versionId);
  if (started.get(key) === editRevision || agentRenderRevision(videoId, versionId) === editRevision)
    return { ...header, status: "rendering", editRevision, alreadyQueued: true };
  started.set(key, editRevision);
  const settled = () => {
    if (started.get(key) === editRevision) started.delete(key);
  };
  try {
    await start({
      project: project as unknown as AgentProject,
      editState: opened.current.editState,
      zoomEffects: opened.current.zoomEffects,
      durationMs: opened.durationMs,
      versionId,
      onSettled: settled,
    });
  } catch (error) {
    settled();
    throw error;
  }
  return { ...header, status: "rendering", editRevision, alreadyQueued: false, note: RENDER_NOTE };
}

export function exportTools<B extends ExportBackend>(start?: StartAgentRender): Map<string, Tool<B>> {
  const service = (backend: B) => backend.library ?? fail("The video library is not available in this window.");
  const tool = defineTool<B>({
    name: "request_export",
    title: "Render the published video",
    description:
      "Renders the current edit into the project's published video inside the app, in the background; poll get_export_status until it is current. preset and format are accepted as on the web server but have no effect here: the app always renders the project's native size in its own published format.",
    inputSchema: schema(
      {
        videoId: { type: "string", description: "Project ID from list_videos (a recording on this computer)." },
        versionId: { type: "string", description: "Version ID from list_versions; omit or \"main\" for the recording's own edit." },
        preset: { type: "string", enum: ["native", "1080p", "720p"] },
        format: { type: "string", enum: ["mp4", "webm"] },
      },
      ["videoId"],
    ),
    annotations: { ...writes, idempotentHint: true },
    call: (backend, args) => requestExport(service(backend), args, start),
  });
  return new Map([[tool.name, tool]]);
}
