// Every tool called as an agent would call it, with arguments it accepts, through the whole page
// path: each must reach the native command that does its work, with what the arguments ask for,
// or answer what it is meant to answer. The calls run in listing order against one library, so
// the item an upsert makes is there for the update and removal after it.
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type RecordedCall, type ScriptedBridge } from "../../testing/scriptedBridge";
import { newSopDocument } from "../guides/derived";
import { answerAgentMessage } from "./agent";
import { callTool, levelsAt } from "./agentTesting";
import { forgetAvailability, forgetSiteFeatures } from "./backend";

type Obj = Record<string, unknown>;

let native: ScriptedBridge;
let project: Obj;
// The recording's videos as the page asked to load them.
const videosLoaded: string[] = [];

const words = ["So", "um", "this", "is", "the", "checkout", "page"].map((text, index) => ({ text, start: index * 1000, end: index * 1000 + 600 }));
const guideDocument = newSopDocument({ title: "Guide", blocks: [{ id: "s1", kind: "step", text: "Open it" }] });
const articleDocument = {
  version: 1,
  title: "Refunds",
  topics: [{ id: "t1", type: "task", title: "Refund", blocks: [{ id: "b1", kind: "step", text: "Press **Refund**" }] }],
};

// The cloud behind the pass-through commands, by command and call name.
const cloud: Record<string, Record<string, (args: Obj) => unknown>> = {
  media_cloud_call: {
    gifStatus: () => ({ enabled: true }),
    list: () => [{ _id: "media-1", kind: "picture", name: "logo.png", url: "https://files.example/logo.png", width: 200, height: 100 }],
    prepareUpload: () => ({ uploadUrl: "https://files.example/upload/1" }),
    finishUpload: (args) => ({ mediaId: "media-2", name: args.name }),
    searchGifs: () => ({ results: [] }),
    voiceoverStatus: () => ({ voices: [{ id: "ava", provider: "xai", name: "Ava" }], minutesUsed: 1, minutesLimit: 60 }),
    voiceoverGenerate: () => ({ jobId: "job-1", status: "done", lines: [] }),
    voiceoverJob: () => ({ jobId: "job-1", status: "done", lines: [{ index: 0, text: "Hello again.", status: "done" }] }),
    voiceoverRegenerate: () => ({ jobId: "job-1", status: "running" }),
    templateSave: () => ({ templateId: "t-new" }),
    templateList: () => [{ templateId: "t1", name: "House look", look: { version: 1, outputAspect: "1:1" } }],
    templateGet: () => ({ templateId: "t1", name: "House look", look: { version: 1, outputAspect: "1:1", textLooks: [], stickers: [] } }),
  },
  doc_cloud_call: {
    list: () => [{ articleId: "a1", title: "Refunds", categoryId: "c1" }],
    categories: () => [{ categoryId: "c1", name: "Billing", slug: "billing" }],
    get: () => ({ articleId: "a1", title: "Refunds", revision: 0, types: ["task"], document: articleDocument }),
    recordingContext: () => ({ videoId: "cv1", moments: [] }),
    create: () => ({ articleId: "a2" }),
    save: (args) => ({ articleId: args.articleId, revision: 1 }),
    exportData: () => ({ articleId: "a1", title: "Refunds", document: articleDocument, images: {} }),
    translation: () => ({ language: "de", revision: 0, status: "draft", strings: [] }),
    saveTranslation: () => ({ revision: 1, status: "draft" }),
    createCategory: () => ({ categoryId: "c1" }),
    updateCategory: () => null,
    moveArticle: () => null,
    siteSettings: () => ({ name: "Help", slug: "help" }),
    languages: () => ({ enabled: false, defaultLang: "en", others: [] }),
    saveSite: () => null,
    saveLanguages: () => null,
    saveHeaderLinks: () => null,
  },
  bug_cloud_call: {
    formats: () => [{ formatId: "f1", name: "Jira", sections: [{ id: "expected" }] }],
    recordingContext: () => ({ videoId: "cv1", transcript: [] }),
    diagnostics: () => ({ console: [], total: 0 }),
    save: () => ({ reportId: "r1", ready: false }),
  },
  editor_sop_call: {
    list: () => [],
    get: () => ({ sopId: "cloud-1", status: "published", publishedVersion: 1, access: "private" }),
    publish: () => ({ publishedVersion: 2 }),
    setAccess: () => null,
    share: () => null,
  },
};

const passThrough = (command: string) => (payload: unknown) => {
  const { call, args } = payload as { call: string; args: Obj | null };
  const handler = cloud[command]?.[call];
  if (!handler) throw `Could not find public function for '${call}'`;
  return { ok: true, value: handler(args ?? {}) };
};

beforeAll(() => {
  forgetAvailability();
  forgetSiteFeatures();
  native = installScriptedBridge();
  project = {
    id: "p1",
    title: "Demo",
    status: "ready",
    mode: "screen_camera",
    durationMs: 7000,
    width: 1920,
    height: 1080,
    dir: "/videos/p1.tovrenic",
    files: { screen: "screen.mp4", camera: "camera.webm", cursor: null, thumbnail: null },
    editRevision: 5,
    editState: { version: 3, tracks: [] },
    zoomEffects: [],
    transcript: { status: "done" },
    versions: [{ id: "v-abcdef", name: "Short", editRevision: 2, editState: { version: 3, tracks: [] }, zoomEffects: [] }],
    cloud: { videoId: "cv1", server: "https://site.example", shareUrl: "https://site.example/v/cv1", editRevision: 5 },
    createdAt: 1,
    updatedAt: 2,
    sizeBytes: 100,
  };
  native.answer("account", { value: { signedIn: true } });
  native.answer("get_settings", { value: { webUrl: "https://site.example" } });
  native.answer("list_projects", () => [project]);
  native.answer("get_project", (payload) => {
    if ((payload as Obj).id !== "p1") throw "This project no longer exists.";
    return project;
  });
  native.answer("get_transcript", {
    value: {
      schema: "tovrenic.transcript",
      version: 1,
      engine: "whisper",
      language: "en",
      wordTiming: "word",
      durationMs: 7000,
      segments: [{ start: 0, end: 6600, text: "So um this is the checkout page" }],
      words,
      createdAt: 1,
    },
  });
  native.answer("list_screenshots", {
    value: [{ fileName: "Shot 1.png", path: "/shots/Shot 1.png", title: "Shot 1", width: 10, height: 10, sizeBytes: 1, createdAt: 0, edited: false, shareUrl: null }],
  });
  native.answer("rename_screenshot", (payload) => ({ path: "/shots/Login form.png", title: (payload as Obj).title }));
  native.answer("agent_save_edits", (payload) => {
    const { editState, zoomEffects } = payload as Obj;
    project = { ...project, editState, zoomEffects: zoomEffects ?? project.zoomEffects, editRevision: Number(project.editRevision) + 1 };
    return { project, changed: true };
  });
  native.answer("agent_history", { value: { currentRevision: 6, canUndo: true, snapshots: [{ snapshotId: "snap-1", revision: 5 }] } });
  native.answer("agent_undo", () => ({ project, undone: "MCP: Output aspect 9:16" }));
  native.answer("agent_restore", () => ({ project, changed: true, restoredRevision: 5 }));
  native.answer("create_versions", (payload) => {
    const { versions } = payload as { versions: Obj[] };
    project = { ...project, versions: [...(project.versions as Obj[]), ...versions.map((version) => ({ ...version, editRevision: 0 }))] };
    return project;
  });
  const draft = { id: "g1", title: "Guide", createdAt: 0, updatedAt: 0, revision: 3, document: guideDocument, capture: { status: "done" }, stepCount: 1, apps: [], dir: "/sops/g1", assetsDir: "/sops/g1/assets" };
  native.answer("list_sop_drafts", () => [draft]);
  native.answer("get_sop_draft", (payload) => {
    if ((payload as Obj).id !== "g1") throw "This guide no longer exists.";
    return draft;
  });
  native.answer("agent_create_sop", { value: { id: "g1" } });
  native.answer("agent_save_sop", () => 4);
  native.answer("sop_cloud_link", { value: { sopId: "cloud-1", url: "https://site.example/sops/cloud-1", revision: 1, assets: {} } });
  native.answer("sop_cloud_begin", { value: { sopId: "cloud-1" } });
  native.answer("sop_cloud_save", { value: { status: "saved", link: { sopId: "cloud-1", url: "https://site.example/sops/cloud-1", revision: 2, assets: {} } } });
  for (const command of Object.keys(cloud)) native.answer(command, passThrough(command));
  const features = { docs: true, knowledgeBase: true, recordingLinks: true, mediaOverlays: true, aiVoiceover: true };
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(features), { status: 200 })));
  // jsdom plays no video: the recording's file is noted and reported unreadable, as a broken file would be.
  vi.spyOn(HTMLMediaElement.prototype, "src", "set").mockImplementation(function (this: HTMLMediaElement, url: string) {
    videosLoaded.push(url);
    setTimeout(() => this.dispatchEvent(new Event("error")), 0);
  });
});

afterAll(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// What a call must do: reach a native command with (at least) this payload, or for a cloud
// pass-through command ("doc_cloud_call:save") this call with these arguments; and answer with
// (at least) this result.
interface Expected {
  reaches?: [command: string, payload?: Obj][];
  answers?: Obj | unknown[];
  // It draws a frame of the recording in the page (checked with a real video in the desktop suites).
  draws?: string;
}

// The native commands that change something.
const WRITES = new Set([
  "agent_save_edits", "rename_project", "rename_screenshot", "delete_screenshot", "create_versions", "update_version", "set_default_version",
  "delete_version", "agent_undo", "agent_restore", "begin_publish", "upload_published", "save_caption_track", "agent_create_sop", "agent_save_sop",
  "agent_delete_sop", "write_sop_export", "sop_cloud_begin", "sop_cloud_save", "write_doc_export", "write_project_file",
]);

const v = { videoId: "p1" };
const saved = (editState: Obj): Expected => ({ reaches: [["agent_save_edits", { id: "p1", editState: expect.objectContaining(editState) }]] });
const edit = (summary: string): Expected => ({ reaches: [["agent_save_edits", { id: "p1", summary: `MCP: ${summary}` }]] });

const CALLS: Record<string, [Obj, Expected]> = {
  list_videos: [{ type: "all", sort: "name", limit: 5, query: "demo" }, { answers: [{ videoId: "p1", title: "Demo" }] }],
  list_screenshots: [{ sort: "newest", limit: 5 }, { reaches: [["list_screenshots"]], answers: [{ screenshotId: "Shot 1.png" }] }],
  get_video: [{ ...v, versionId: "v-abcdef" }, { answers: { videoId: "p1", versionId: "v-abcdef", versionName: "Short" } }],
  get_transcript: [{ ...v, offset: 1, limit: 2 }, { reaches: [["get_transcript", { id: "p1" }]], answers: { offset: 1, words: [{ index: 1, text: "um" }, { index: 2, text: "this" }] } }],
  rename_video: [{ ...v, title: "Checkout walkthrough" }, { reaches: [["rename_project", { id: "p1", title: "Checkout walkthrough" }]] }],
  rename_screenshot: [{ screenshotId: "Shot 1.png", title: "Login form" }, { reaches: [["rename_screenshot", { path: "/shots/Shot 1.png", title: "Login form" }]] }],
  list_title_themes: [{}, { answers: { defaultTheme: "classic", layouts: ["card", "lower-third"] } }],
  set_thumbnail: [{ ...v, theme: "paper", title: "Checkout", frameMs: 1000 }, { reaches: [["show_main", { projectId: "p1" }]], draws: "screen.mp4" }],
  cut_range: [{ ...v, expectedRevision: 5, id: "cut-a", startMs: 1000, endMs: 2000 }, { reaches: [["agent_save_edits", { id: "p1", expectedRevision: 5, summary: "MCP: Cut 1.00s–2.00s" }]] }],
  remove_cut: [{ ...v, id: "cut-a" }, saved({ cuts: [] })],
  set_trim: [{ ...v, startMs: 500, endMs: 6500 }, saved({ trim: { startMs: 500, endMs: 6500 } })],
  delete_transcript_words: [{ ...v, fromIndex: 1, toIndex: 2 }, edit('Deleted words 1–2: "um this"')],
  delete_transcript_phrase: [{ ...v, phrase: "the checkout" }, edit('Deleted "the checkout" at word 4')],
  restore_transcript_words: [{ ...v, fromIndex: 1, toIndex: 2 }, edit('Restored words 1–2: "um this"')],
  remove_filler_words: [{ ...v }, edit("Removed 1 filler word(s): um")],
  shorten_pauses: [{ ...v, minPauseMs: 300, keptMs: 100 }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { changed: true } }],
  upsert_zoom: [{ ...v, id: "zoom-a", startMs: 1000, endMs: 3000, x: 0.25, y: 0.75, scale: 2 }, { reaches: [["agent_save_edits", { zoomEffects: [expect.objectContaining({ id: "zoom-a", x: 0.25, y: 0.75, scale: 2 })] }]] }],
  remove_zoom: [{ ...v, id: "zoom-a" }, { reaches: [["agent_save_edits", { zoomEffects: [] }]] }],
  upsert_text: [{ ...v, id: "text-a", startMs: 0, endMs: 2000, text: "Welcome", x: 0.5, y: 0.2 }, edit('Added text "Welcome" 0.00s–2.00s')],
  remove_text: [{ ...v, id: "text-a" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "remove_text" }] } }],
  upsert_object: [{ ...v, id: "box-a", kind: "rectangle", startMs: 0, endMs: 2000, x: 0.1, y: 0.1, width: 0.3, height: 0.2 }, edit("Added rectangle 0.00s–2.00s")],
  remove_object: [{ ...v, id: "box-a" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "remove_object" }] } }],
  set_layout: [{ ...v, id: "layout-a", startMs: 0, endMs: 3000, view: "screen" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "set_layout", id: "layout-a" }] } }],
  remove_layout: [{ ...v, id: "layout-a" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "remove_layout" }] } }],
  set_camera: [{ ...v, x: 0.9, y: 0.9, size: 0.2, shape: "rounded" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "set_camera" }] } }],
  set_output_aspect: [{ ...v, aspect: "1:1" }, edit("Output aspect 1:1")],
  set_frame_style: [{ ...v, preset: "clean", padding: 0.05 }, edit("Frame style clean")],
  set_audio: [{ ...v, gain: 0.8, fadeInMs: 200 }, edit("Updated master audio")],
  timeline_add_audio_track: [{ ...v, name: "Music", trackId: "music" }, edit('Added audio track "Music" (music)')],
  timeline_add_audio: [{ ...v, id: "song", source: "sfx:click", trackId: "music", startMs: 0 }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_add_audio", id: "song" }] } }],
  timeline_update_audio: [{ ...v, id: "song", volume: 0.5 }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_update_audio" }] } }],
  timeline_set_ducking: [{ ...v, enabled: true, strength: 0.6 }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_set_ducking" }] } }],
  timeline_add_media: [{ ...v, id: "pic", mediaId: "media-1", startMs: 0, endMs: 2000, preset: "pip-top-right" }, { reaches: [["media_cloud_call", { call: "list" }], ["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_add_media", id: "pic" }] } }],
  timeline_update_media: [{ ...v, id: "pic", opacity: 0.5 }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_update_media" }] } }],
  timeline_add_track: [{ ...v, trackId: "overlay", name: "Overlay" }, edit('Added overlay track "Overlay" (overlay)')],
  timeline_update_track: [{ ...v, trackId: "overlay", name: "Overlays", hidden: true }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_update_track" }] } }],
  timeline_delete_track: [{ ...v, trackId: "overlay" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_delete_track" }] } }],
  timeline_add_text: [{ ...v, id: "label", startMs: 0, endMs: 2000, text: "Step one", preset: "label" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_add_text", id: "label" }] } }],
  timeline_update_item: [{ ...v, kind: "text", id: "label", text: "Step 1" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_update_item" }] } }],
  timeline_move_item: [{ ...v, kind: "text", id: "label", startMs: 1000, endMs: 3000 }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_move_item" }] } }],
  timeline_delete_item: [{ ...v, kind: "text", id: "label" }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_delete_item" }] } }],
  apply_edits: [
    { ...v, operations: [{ type: "cut_range", id: "cut-b", startMs: 4000, endMs: 4500 }, { type: "set_output_aspect", aspect: "9:16" }] },
    edit("Cut 4.00s–4.50s; Output aspect 9:16"),
  ],
  timeline_list_tracks: [{ ...v }, { answers: { videoId: "p1", counts: { audioTracks: 1 } } }],
  audio_list_sound_effects: [{ category: "ui" }, { answers: { effects: expect.arrayContaining([expect.objectContaining({ source: "sfx:click", category: "ui" })]) } }],
  list_edit_history: [{ ...v }, { reaches: [["agent_history", { id: "p1", versionId: null }]], answers: { currentRevision: 6, snapshots: [{ snapshotId: "snap-1" }] } }],
  undo_last_edit: [{ ...v }, { reaches: [["agent_undo", { id: "p1", versionId: null }]], answers: { undone: "MCP: Output aspect 9:16" } }],
  restore_edit_snapshot: [{ ...v, snapshotId: "snap-1" }, { reaches: [["agent_restore", { id: "p1", snapshotId: "snap-1" }]], answers: { restoredRevision: 5 } }],
  request_export: [{ ...v, preset: "720p", format: "mp4" }, { reaches: [["begin_publish"], ["show_main", { projectId: "p1" }]], answers: { status: "rendering" } }],
  get_export_status: [{ ...v }, { answers: { videoId: "p1", cloud: { videoId: "cv1" } } }],
  share_video: [{ ...v, visibility: "private" }, { answers: { error: expect.stringMatching(/^Publish the video first/) } }],
  list_versions: [{ ...v }, { answers: { videoId: "p1", versions: [{ versionId: "main" }, { versionId: "v-abcdef" }] } }],
  create_version: [{ ...v, from: "duplicate", name: "Teaser" }, { reaches: [["create_versions", { id: "p1", versions: [expect.objectContaining({ name: "Teaser" })] }]] }],
  create_clip: [{ ...v, name: "Intro", startMs: 0, endMs: 3000 }, { reaches: [["create_versions", { id: "p1", versions: [expect.objectContaining({ name: "Intro" })] }]], answers: { range: { startMs: 0, endMs: 3000 } } }],
  update_version: [{ ...v, versionId: "v-abcdef", name: "Shorter", makeDefault: true }, { reaches: [["update_version", { id: "p1", versionId: "v-abcdef", patch: { name: "Shorter" } }], ["set_default_version", { id: "p1", versionId: "v-abcdef" }]] }],
  delete_version: [{ ...v, versionId: "v-abcdef" }, { reaches: [["delete_version", { id: "p1", versionId: "v-abcdef" }]] }],
  delete_screenshot: [{ screenshotId: "Shot 1.png" }, { reaches: [["delete_screenshot", { path: "/shots/Shot 1.png" }]], answers: { movedToTrash: true } }],
  sop_list: [{ status: "draft", sort: "name", limit: 10 }, { reaches: [["list_sop_drafts"]], answers: { total: 1, sops: [{ sopId: "g1" }] } }],
  sop_get: [{ sopId: "g1" }, { reaches: [["get_sop_draft", { id: "g1" }]], answers: { sopId: "g1", revision: 3 } }],
  sop_create: [{ title: "Refund a payment", blocks: [{ kind: "step", text: "Open **Payments**" }] }, { reaches: [["agent_create_sop"], ["agent_save_sop", { id: "g1", document: expect.objectContaining({ title: "Refund a payment" }) }]] }],
  sop_create_from_video: [{ ...v, mode: "empty", title: "From the demo" }, { reaches: [["agent_create_sop"], ["agent_save_sop", { id: "g1", document: expect.objectContaining({ title: "From the demo" }) }]] }],
  sop_update: [{ sopId: "g1", expectedRevision: 3, operations: [{ type: "set_title", title: "Open the page" }] }, { reaches: [["agent_save_sop", { id: "g1", expectedRevision: 3, document: expect.objectContaining({ title: "Open the page" }) }]] }],
  rename_sop: [{ sopId: "g1", title: "Open the page" }, { reaches: [["agent_save_sop", { id: "g1", document: expect.objectContaining({ title: "Open the page" }) }]] }],
  sop_add_frame: [{ sopId: "g1", videoId: "p1", timeMs: 1000, text: "Press Pay" }, { reaches: [["show_main", { projectId: "p1" }]], draws: "screen.mp4" }],
  sop_add_video: [{ sopId: "g1", videoId: "p1", caption: "The whole flow" }, { reaches: [["agent_save_sop", { id: "g1" }]] }],
  sop_blur: [{ sopId: "g1", stepIds: ["s1"] }, { answers: { error: expect.stringMatching(/^Nothing to blur/) } }],
  sop_delete: [{ sopId: "g1" }, { reaches: [["agent_delete_sop", { id: "g1" }]], answers: { movedToTrash: true } }],
  sop_export: [{ sopId: "g1", format: "markdown" }, { reaches: [["write_sop_export", { id: "g1", contents: expect.stringContaining("Open it") }]], answers: { format: "markdown" } }],
  sop_import: [{ json: { version: 1, title: "Imported", blocks: [{ kind: "step", text: "One" }] } }, { reaches: [["agent_create_sop"], ["agent_save_sop", { document: expect.objectContaining({ title: "Imported" }) }]] }],
  sop_publish: [{ sopId: "g1", changeNote: "First" }, { reaches: [["sop_cloud_save", { id: "g1" }], ["editor_sop_call", { call: "publish" }]] }],
  sop_share: [{ sopId: "g1", access: "link", allowEmbed: true }, { reaches: [["editor_sop_call"]], answers: { sopId: "g1", access: "link" } }],
  sop_upload: [{ sopId: "g1" }, { reaches: [["sop_cloud_begin", { id: "g1" }], ["sop_cloud_save", { id: "g1" }]] }],
  doc_list: [{ query: "refund", limit: 5 }, { reaches: [["doc_cloud_call", { call: "list" }]], answers: [{ articleId: "a1" }] }],
  doc_get: [{ articleId: "a1" }, { reaches: [["doc_cloud_call", { call: "get", args: { articleId: "a1" } }]], answers: { articleId: "a1", title: "Refunds" } }],
  doc_get_recording_context: [{ videoId: "p1" }, { reaches: [["doc_cloud_call", { call: "recordingContext", args: expect.objectContaining({ videoId: "cv1" }) }]] }],
  doc_create_article: [{ videoId: "p1", types: ["task"], title: "Refunds" }, { reaches: [["doc_cloud_call", { call: "create", args: expect.objectContaining({ title: "Refunds" }) }]] }],
  doc_create_draft: [
    { title: "Refunds", topics: [{ type: "task", title: "Refund", blocks: [{ kind: "step", text: "Press **Refund**" }] }] },
    { reaches: [["doc_cloud_call", { call: "create", args: expect.objectContaining({ title: "Refunds", types: ["task"] }) }]], answers: { articleId: "a2" } },
  ],
  doc_save_draft: [
    { articleId: "a1", expectedRevision: 0, topics: [{ type: "task", title: "Refund", blocks: [{ kind: "step", text: "Press **Refund**" }] }] },
    { reaches: [["doc_cloud_call", { call: "save", args: expect.objectContaining({ articleId: "a1", expectedRevision: 0 }) }]], answers: { revision: 1 } },
  ],
  doc_insert_screenshot: [{ articleId: "a1", expectedRevision: 0, timeMs: 1000, topic: "task", caption: "The page" }, { reaches: [["doc_cloud_call", { call: "save", args: expect.objectContaining({ articleId: "a1", expectedRevision: 0 }) }]] }],
  doc_export: [{ articleId: "a1", format: "markdown", language: "de" }, { reaches: [["doc_cloud_call", { call: "exportData" }], ["write_doc_export"]], answers: { format: "markdown" } }],
  doc_translate: [{ articleId: "a1", language: "de" }, { reaches: [["doc_cloud_call", { call: "translation", args: { articleId: "a1", lang: "de" } }]] }],
  doc_save_translation: [
    { articleId: "a1", language: "de", strings: [{ key: "title", text: "Erstattungen" }] },
    { reaches: [["doc_cloud_call", { call: "saveTranslation", args: expect.objectContaining({ articleId: "a1", lang: "de", entries: [{ key: "title", text: "Erstattungen" }] }) }]] },
  ],
  doc_list_categories: [{}, { reaches: [["doc_cloud_call", { call: "categories" }]], answers: { categories: [{ categoryId: "c1", name: "Billing" }] } }],
  doc_create_category: [{ name: "Billing", description: "Paying", visibility: "public" }, { reaches: [["doc_cloud_call", { call: "createCategory", args: expect.objectContaining({ name: "Billing", description: "Paying" }) }], ["doc_cloud_call", { call: "updateCategory", args: { categoryId: "c1", visibility: "public" } }]] }],
  doc_update_category: [{ categoryId: "c1", name: "Payments" }, { reaches: [["doc_cloud_call", { call: "updateCategory", args: expect.objectContaining({ categoryId: "c1", name: "Payments" }) }]] }],
  doc_move_article: [{ articleId: "a1", categoryId: "c1", index: 0 }, { reaches: [["doc_cloud_call", { call: "moveArticle", args: expect.objectContaining({ articleId: "a1", categoryId: "c1" }) }]] }],
  doc_get_help_centre: [{}, { reaches: [["doc_cloud_call", { call: "siteSettings" }]], answers: { configured: true, name: "Help", slug: "help" } }],
  doc_update_help_centre: [{ name: "Help desk", tagline: "Answers", live: true }, { reaches: [["doc_cloud_call", { call: "saveSite", args: expect.objectContaining({ name: "Help desk", tagline: "Answers" }) }]] }],
  list_bug_report_formats: [{}, { reaches: [["bug_cloud_call", { call: "formats" }]] }],
  bug_get_recording_context: [{ videoId: "p1" }, { reaches: [["bug_cloud_call", { call: "recordingContext", args: expect.objectContaining({ videoId: "cv1" }) }]] }],
  get_video_diagnostics: [{ ...v, kinds: ["console"], level: "error", limit: 10 }, { reaches: [["bug_cloud_call", { call: "diagnostics", args: expect.objectContaining({ kinds: ["console"], level: "error", limit: 10 }) }]] }],
  bug_save_report: [
    { videoId: "p1", title: "Checkout fails", fields: { expected: "Paid" }, steps: [{ text: "Press Pay", t_ms: 1200 }] },
    { reaches: [["bug_cloud_call", { call: "save", args: expect.objectContaining({ title: "Checkout fails", fields: { expected: "Paid" } }) }]] },
  ],
  media_list: [{ kind: "picture", view: "all", limit: 10 }, { reaches: [["media_cloud_call", { call: "list", args: { kinds: ["picture"], view: "all", limit: 10 } }]] }],
  media_upload_url: [{ contentType: "image/png", sizeBytes: 1024 }, { reaches: [["media_cloud_call", { call: "prepareUpload" }]], answers: { method: "PUT", headers: { "Content-Type": "image/png" } } }],
  media_finish_upload: [{ storageId: "st-1", name: "logo.png", width: 10, height: 10 }, { reaches: [["media_cloud_call", { call: "finishUpload", args: expect.objectContaining({ storageId: "st-1", name: "logo.png" }) }]] }],
  media_search_gifs: [{ query: "cats", offset: 0 }, { reaches: [["media_cloud_call", { call: "searchGifs", args: expect.objectContaining({ query: "cats" }) }]], answers: { attribution: "Powered by GIPHY" } }],
  voiceover_list_voices: [{}, { reaches: [["media_cloud_call", { call: "voiceoverStatus" }]] }],
  voiceover_generate: [{ script: "Welcome to the demo.", speed: 1.25 }, { reaches: [["media_cloud_call", { call: "voiceoverGenerate", args: expect.objectContaining({ speed: 1.25 }) }]], answers: { jobId: "job-1" } }],
  voiceover_status: [{ jobId: "job-1" }, { reaches: [["media_cloud_call", { call: "voiceoverJob", args: expect.objectContaining({ jobId: "job-1" }) }]], answers: { jobId: "job-1" } }],
  voiceover_regenerate_line: [{ jobId: "job-1", lineIndex: 0, text: "Hello again." }, { reaches: [["media_cloud_call", { call: "voiceoverRegenerate", args: expect.objectContaining({ jobId: "job-1", index: 0, text: "Hello again." }) }]] }],
  captions_style: [{ ...v, preset: "karaoke", position: "bottom", lines: 2 }, { reaches: [["save_caption_track", { id: "p1" }]], answers: { style: { preset: "karaoke", position: "bottom", lines: 2 } } }],
  timeline_apply_preset: [{ ...v, kind: "text", preset: "title", text: "Hello", startMs: 0, endMs: 2000 }, { reaches: [["agent_save_edits", { id: "p1" }]] }],
  timeline_add_sticker: [{ ...v, sticker: "subscribe", startMs: 0, endMs: 2000, x: 0.8, y: 0.2 }, { reaches: [["agent_save_edits", { id: "p1" }]], answers: { results: [{ type: "timeline_add_sticker" }] } }],
  template_save: [{ ...v, name: "House look" }, { reaches: [["media_cloud_call", { call: "templateSave", args: expect.objectContaining({ name: "House look" }) }]] }],
  template_list: [{}, { reaches: [["media_cloud_call", { call: "templateList" }]], answers: { templates: [{ templateId: "t1" }] } }],
  template_apply: [{ templateId: "t1", ...v, name: "Styled" }, { reaches: [["media_cloud_call", { call: "templateGet" }], ["create_versions", { id: "p1", versions: [expect.objectContaining({ name: "Styled" })] }]] }],
};

it("has a call for every tool, in listing order", async () => {
  const reply = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/list" }, levelsAt("edit"))) as { result: { tools: { name: string }[] } };
  expect(Object.keys(CALLS)).toEqual(reply.result.tools.map((tool) => tool.name));
  expect(Object.keys(CALLS)).toHaveLength(105);
});

it.each(Object.entries(CALLS))("%s reaches its work", async (name, [args, expected]) => {
  const before = native.calls.length;
  const loadedBefore = videosLoaded.length;
  const outcome = await callTool(name, args);
  const made: RecordedCall[] = native.calls.slice(before);
  expect(outcome?.refused, name).toBeUndefined();
  if (expected.draws) {
    // The frame is drawn from the project's own screen video; jsdom reports it unreadable.
    expect(videosLoaded.slice(loadedBefore).some((url) => decodeURIComponent(url).endsWith(`/videos/p1.tovrenic/${expected.draws}`)), JSON.stringify(videosLoaded)).toBe(true);
    expect(outcome).toEqual({ error: expect.stringContaining("The recording's video could not be read.") });
  } else if (!expected.answers || !("error" in (expected.answers as Obj))) expect(outcome?.error, name).toBeUndefined();
  for (const [command, payload] of expected.reaches ?? []) {
    const sent = made.filter((call) => call.name === command).map((call) => call.payload);
    expect(sent, `${name} → ${command}`).toContainEqual(expect.objectContaining(payload ?? {}));
  }
  if (expected.answers) expect(outcome).toMatchObject(expected.answers);
});

// The tools' own checks answer a wrong value with a sentence that says what to send; a field the
// schema requires is refused when it is missing, whichever check notices, and nothing is done.
const definitions = async () =>
  ((await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/list" }, levelsAt("edit"))) as {
    result: { tools: { name: string; inputSchema: { required?: string[] } }[] };
  }).result.tools;

it("refuses a call without a required field with a sentence, before any work", async () => {
  const answered: string[] = [];
  let checked = 0;
  for (const { name, inputSchema } of await definitions()) {
    for (const field of inputSchema.required ?? []) {
      const args = { ...CALLS[name]![0] };
      delete args[field];
      const before = native.calls.length;
      const outcome = await callTool(name, args);
      const wrote = native.calls.slice(before).filter((call) => WRITES.has(call.name));
      checked++;
      if (typeof outcome?.error !== "string" || outcome.error.trim() === "" || wrote.length > 0)
        answered.push(`${name} without ${field}: ${JSON.stringify(outcome).slice(0, 160)}${wrote.length ? ` (wrote ${wrote.map((call) => call.name).join(", ")})` : ""}`);
    }
  }
  expect(checked).toBeGreaterThan(100);
  expect(answered).toEqual([]);
});

