// One agent message: the backend over the desktop services, the tool set in force, and the answer.
import {
  guideService,
  libraryService,
  mediaService,
  probeAvailability,
  readAgentTranscript,
  unavailableTools,
  type GuideService,
  type LibraryService,
  type MediaService,
  type Obj,
} from "./backend";
import { bugService, docService, type BugService, type DocService } from "./cloudServices";
import { bugTools } from "./bugTools";
import { docTools } from "./docTools";
import { docDraftTools } from "./docDraftTools";
import { mediaTools } from "./mediaTools";
import { voiceoverTools, type TranscriptSegment } from "./voiceoverTools";
import { editTools } from "./editTools";
import { exportTools } from "./exportTools";
import { themeTools } from "./themeTools";
import { timelineTools } from "./timelineTools";
import { presetTools } from "./presetTools";
import { thumbnailTools } from "./thumbnailTools";
import { transcriptTools } from "./transcriptTools";
import { guideTools } from "./guideTools";
import { guideFileTools } from "./guideFileTools";
import { guideStillTools, type StillHost } from "./guideStillTools";
import { guideCloudTools } from "./guideCloudTools";
import { historyTools } from "./historyTools";
import { libraryTools } from "./libraryTools";
import { handleMcpMessage, makeToolSet, requestContext, type Tool, type ToolSet } from "./protocol";
import type { Levels } from "./permissions";

export interface DesktopServices {
  library: LibraryService;
  guides: GuideService;
  media: MediaService;
  docs: DocService;
  bugs: BugService;
}

export interface AgentBackend {
  services: DesktopServices;
  library: LibraryService;
  guides: { service: GuideService; library: LibraryService; stills?: StillHost };
  bugs: { service: BugService; getProject: (id: string) => Promise<unknown> };
  docs: {
    service: DocService;
    getProject: (id: string) => Promise<unknown>;
    guideCloudId: (id: string) => Promise<string | null | undefined>;
  };
  media: { service: MediaService };
  voiceover: { service: MediaService; transcriptSegments: (id: string) => Promise<TranscriptSegment[] | null> };
}

export const desktopServices: DesktopServices = {
  library: libraryService,
  guides: guideService,
  media: mediaService,
  docs: docService,
  bugs: bugService,
};

/** The finished transcript's segments of a project ([] without one), or null when it is not found. */
async function transcriptSegments(library: LibraryService, id: string): Promise<TranscriptSegment[] | null> {
  let project: unknown;
  try {
    project = await library.getProject(id);
  } catch {
    return null;
  }
  if (typeof project !== "object" || project === null) return null;
  const record = project as Obj;
  let durationMs = Number(record.durationMs) > 0 ? Number(record.durationMs) : 0;
  if (!durationMs) durationMs = await library.probeDurationMs(record);
  const reading = await readAgentTranscript(library, record, durationMs);
  return reading.transcript.status === "done" ? reading.transcript.segments : [];
}

/** A guide draft's cloud guide id: null when it was never uploaded, undefined when there is no such draft. */
async function guideCloudId(guides: GuideService, id: string): Promise<string | null | undefined> {
  try {
    await guides.get(id);
  } catch {
    return undefined;
  }
  try {
    const link = await guides.cloudLink(id);
    return typeof link === "object" && link !== null && typeof (link as Obj).sopId === "string" ? ((link as Obj).sopId as string) : null;
  } catch {
    return null;
  }
}

export function buildAgentBackend(services: DesktopServices): AgentBackend {
  return {
    services,
    library: services.library,
    guides: { service: services.guides, library: services.library },
    bugs: { service: services.bugs, getProject: (id) => services.library.getProject(id) },
    docs: {
      service: services.docs,
      getProject: (id) => services.library.getProject(id),
      guideCloudId: (id) => guideCloudId(services.guides, id),
    },
    media: { service: services.media },
    voiceover: { service: services.media, transcriptSegments: (id) => transcriptSegments(services.library, id) },
  };
}

/** Every tool this build offers, in the order tools/list shows them. */
const built = new Map([...libraryTools<AgentBackend>(), ...editTools<AgentBackend>(), ...transcriptTools<AgentBackend>(), ...themeTools<AgentBackend>(), ...exportTools<AgentBackend>(), ...historyTools<AgentBackend>(), ...timelineTools<AgentBackend>(), ...presetTools<AgentBackend>(), ...thumbnailTools<AgentBackend>()]);
const builtInOrder = [
  "list_videos",
  "list_screenshots",
  "get_video",
  "get_transcript",
  "rename_video",
  "rename_screenshot",
  "list_title_themes",
  "set_thumbnail",
  "cut_range",
  "remove_cut",
  "set_trim",
  "delete_transcript_words",
  "delete_transcript_phrase",
  "restore_transcript_words",
  "remove_filler_words",
  "shorten_pauses",
  "upsert_zoom",
  "remove_zoom",
  "upsert_text",
  "remove_text",
  "upsert_object",
  "remove_object",
  "set_layout",
  "remove_layout",
  "set_camera",
  "set_output_aspect",
  "set_frame_style",
  "set_audio",
  "timeline_add_audio_track",
  "timeline_add_audio",
  "timeline_update_audio",
  "timeline_set_ducking",
  "timeline_add_media",
  "timeline_update_media",
  "timeline_add_track",
  "timeline_update_track",
  "timeline_delete_track",
  "timeline_add_text",
  "timeline_update_item",
  "timeline_move_item",
  "timeline_delete_item",
  "apply_edits",
  "timeline_list_tracks",
  "audio_list_sound_effects",
  "list_edit_history",
  "undo_last_edit",
  "restore_edit_snapshot",
  "request_export",
  "get_export_status",
  "share_video",
  "list_versions",
  "create_version",
  "create_clip",
  "update_version",
  "delete_version",
  "delete_screenshot",
];
// The editor's presets and templates come last in the listing.
const presetOrder = [
  "captions_style",
  "timeline_apply_preset",
  "timeline_add_sticker",
  "template_save",
  "template_list",
  "template_apply",
];
const guides = new Map(
  [...guideTools<AgentBackend>(), ...guideStillTools<AgentBackend>(), ...guideFileTools<AgentBackend>(), ...guideCloudTools<AgentBackend>()].map((tool) => [tool.name, tool]),
);
const guideOrder = [
  "sop_list",
  "sop_get",
  "sop_create",
  "sop_create_from_video",
  "sop_update",
  "rename_sop",
  "sop_add_frame",
  "sop_add_video",
  "sop_blur",
  "sop_delete",
  "sop_export",
  "sop_import",
  "sop_publish",
  "sop_share",
  "sop_upload",
];
const docs = new Map([...docTools<AgentBackend>(), ...docDraftTools<AgentBackend>()].map((tool) => [tool.name, tool]));
const docOrder = [
  "doc_list",
  "doc_get",
  "doc_get_recording_context",
  "doc_create_article",
  "doc_create_draft",
  "doc_save_draft",
  "doc_insert_screenshot",
  "doc_export",
  "doc_translate",
  "doc_save_translation",
  "doc_list_categories",
  "doc_create_category",
  "doc_update_category",
  "doc_move_article",
  "doc_get_help_centre",
  "doc_update_help_centre",
];
export const DESKTOP_TOOLS: readonly Tool<AgentBackend>[] = [
  ...builtInOrder.map((name) => built.get(name)!),
  ...guideOrder.map((name) => guides.get(name)!),
  ...docOrder.map((name) => docs.get(name)!),
  ...bugTools<AgentBackend>(),
  ...mediaTools<AgentBackend>(),
  ...voiceoverTools<AgentBackend>(),
  ...presetOrder.map((name) => built.get(name)!),
];

const toolSets = new Map<string, ToolSet<AgentBackend>>();

function toolSetWithout(left: string[]): ToolSet<AgentBackend> {
  const key = left.join(",");
  let set = toolSets.get(key);
  if (!set) {
    set = makeToolSet(DESKTOP_TOOLS.filter((tool) => !left.includes(tool.name)));
    toolSets.set(key, set);
  }
  return set;
}

export async function chooseToolSet(media: Partial<MediaService> | undefined): Promise<ToolSet<AgentBackend>> {
  return toolSetWithout(unavailableTools(await probeAvailability(media)));
}

export async function answerAgentMessage(
  message: unknown,
  levels: Levels,
  services: DesktopServices = desktopServices,
): Promise<unknown> {
  const tools = await chooseToolSet(services.media);
  return handleMcpMessage(message, requestContext(buildAgentBackend(services), levels, tools));
}
