import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { answerAgentMessage } from "./agent";
import { levelsAt } from "./agentTesting";
import { forgetAvailability, forgetSiteFeatures, GIF_TOOL, VOICEOVER_TOOLS } from "./backend";
import permissionTable from "../../../../src/config/tool-permissions.json";

// The desktop's tools in the order tools/list shows them.
const LISTING_ORDER = [
  "list_videos", "list_screenshots", "get_video", "get_transcript", "rename_video", "rename_screenshot", "list_title_themes",
  "set_thumbnail", "cut_range", "remove_cut", "set_trim", "delete_transcript_words", "delete_transcript_phrase",
  "restore_transcript_words", "remove_filler_words", "shorten_pauses", "upsert_zoom", "remove_zoom", "upsert_text", "remove_text",
  "upsert_object", "remove_object", "set_layout", "remove_layout", "set_camera", "set_output_aspect", "set_frame_style", "set_audio",
  "timeline_add_audio_track", "timeline_add_audio", "timeline_update_audio", "timeline_set_ducking", "timeline_add_media",
  "timeline_update_media", "timeline_add_track", "timeline_update_track", "timeline_delete_track", "timeline_add_text",
  "timeline_update_item", "timeline_move_item", "timeline_delete_item", "apply_edits", "timeline_list_tracks",
  "audio_list_sound_effects", "list_edit_history", "undo_last_edit", "restore_edit_snapshot", "request_export", "get_export_status",
  "share_video", "list_versions", "create_version", "create_clip", "update_version", "delete_version", "delete_screenshot",
  "sop_list", "sop_get", "sop_create", "sop_create_from_video", "sop_update", "rename_sop", "sop_add_frame", "sop_add_video",
  "sop_blur", "sop_delete", "sop_export", "sop_import", "sop_publish", "sop_share", "sop_upload",
  "doc_list", "doc_get", "doc_get_recording_context", "doc_create_article", "doc_create_draft", "doc_save_draft",
  "doc_insert_screenshot", "doc_export", "doc_translate", "doc_save_translation", "doc_list_categories", "doc_create_category",
  "doc_update_category", "doc_move_article", "doc_get_help_centre", "doc_update_help_centre",
  "list_bug_report_formats", "bug_get_recording_context", "get_video_diagnostics", "bug_save_report",
  "media_list", "media_upload_url", "media_finish_upload", "media_search_gifs",
  "voiceover_list_voices", "voiceover_generate", "voiceover_status", "voiceover_regenerate_line",
  "captions_style", "timeline_apply_preset", "timeline_add_sticker", "template_save", "template_list", "template_apply",
];

let native: ScriptedBridge;
let signedIn: boolean;
let webUrl: string;

beforeEach(() => {
  forgetAvailability();
  forgetSiteFeatures();
  native = installScriptedBridge();
  signedIn = true;
  webUrl = "https://site.example";
  native.answer("account", () => ({ signedIn }));
  native.answer("get_settings", () => ({ webUrl }));
  native.answer("media_cloud_call", () => ({ ok: true, value: { enabled: true } }));
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ aiVoiceover: true }), { status: 200 })));
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

async function listed(): Promise<string[]> {
  const reply = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/list" }, levelsAt("edit"))) as {
    result: { tools: { name: string }[] };
  };
  return reply.result.tools.map((tool) => tool.name);
}

it("lists every tool of the table once, in the listing order, for a token with every permission", async () => {
  expect(LISTING_ORDER).toHaveLength(105);
  expect(new Set(LISTING_ORDER)).toEqual(new Set(Object.keys(permissionTable.tools)));
  const names = await listed();
  expect(names).toEqual(LISTING_ORDER.filter((name) => names.includes(name)));
  for (const name of [GIF_TOOL, ...VOICEOVER_TOOLS, "doc_list", "doc_update_help_centre", "bug_save_report", "media_finish_upload"])
    expect(names).toContain(name);
});

it("leaves out exactly GIF search and the voice-over tools when signed out without a site", async () => {
  const all = await listed();
  forgetAvailability();
  signedIn = false;
  webUrl = "";
  expect(await listed()).toEqual(all.filter((name) => name !== GIF_TOOL && !VOICEOVER_TOOLS.includes(name)));
});
