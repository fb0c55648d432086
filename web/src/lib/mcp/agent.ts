// One agent message: the backend over the desktop services, the tool set in force, and the answer.
import {
  guideService,
  libraryService,
  mediaService,
  probeAvailability,
  unavailableTools,
  type GuideService,
  type LibraryService,
  type MediaService,
} from "./backend";
import { editTools } from "./editTools";
import { exportTools } from "./exportTools";
import { themeTools } from "./themeTools";
import { timelineTools } from "./timelineTools";
import { presetTools } from "./presetTools";
import { thumbnailTools } from "./thumbnailTools";
import { transcriptTools } from "./transcriptTools";
import { guideTools } from "./guideTools";
import { historyTools } from "./historyTools";
import { libraryTools } from "./libraryTools";
import { handleMcpMessage, makeToolSet, requestContext, type Tool, type ToolSet } from "./protocol";
import type { Levels } from "./permissions";

export interface DesktopServices {
  library: LibraryService;
  guides: GuideService;
  media: MediaService;
}

export interface AgentBackend {
  services: DesktopServices;
  library: LibraryService;
  guides: { service: GuideService; library: LibraryService };
}

export const desktopServices: DesktopServices = { library: libraryService, guides: guideService, media: mediaService };

export function buildAgentBackend(services: DesktopServices): AgentBackend {
  return { services, library: services.library, guides: { service: services.guides, library: services.library } };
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
  "apply_edits",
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
  "upsert_object",
  "remove_text",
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
  "timeline_list_tracks",
  "audio_list_sound_effects",
  "captions_style",
  "timeline_apply_preset",
  "timeline_add_sticker",
  "template_save",
  "template_list",
  "template_apply",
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
export const DESKTOP_TOOLS: readonly Tool<AgentBackend>[] = [
  ...builtInOrder.map((name) => built.get(name)!),
  ...guideTools<AgentBackend>(),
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
