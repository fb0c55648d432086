// The one object through which views call native commands. Each method calls one command: an argument
// the caller leaves out of an optional slot is sent as null, a command without arguments gets {}.
import type * as R from "./records";
import type { JsonValue } from "./commands";
import { bridge, windowLabel } from "./bridge";
import { invokeBytes, invokeCommand, type Body } from "./invoke";
import { getAreaState, setAreaSettings } from "./areaState";
import { currentEditState } from "./editState";

type Opt<T> = T | null | undefined;
type Json = JsonValue | R.JsonObject | unknown[];

const orNull = <T>(value: Opt<T>): T | null => value ?? null;

// A render the program already holds in parts (write_render_part), named by its upload.
export interface SentRender {
  uploadId: string;
  sizeBytes: number;
  type: string;
}
type RenderedFile = Blob | SentRender;
const isSent = (file: unknown): file is SentRender =>
  typeof file === "object" && file !== null && typeof (file as SentRender).uploadId === "string";
const renderedBody = (file: Body | SentRender): Body => (isSent(file) ? new Uint8Array(0) : file);
const uploadHeaders = (file: Body | SentRender) =>
  isSent(file) ? { "x-upload-id": file.uploadId, "x-upload-size": file.sizeBytes } : {};

// A version other than the recording itself names its folder in headers.
const versionHeader = (versionId: Opt<string>) =>
  versionId && versionId !== "main" ? versionId : undefined;

export interface AreaPickerOptions {
  purpose?: string | null;
  remembered?: boolean;
}

export interface AreaSelectedInput {
  x: number;
  y: number;
  width: number;
  height: number;
  pixelWidth?: number | null;
  pixelHeight?: number | null;
  [member: string]: unknown;
}

export const desktopApi = {
  // App shell
  platformInfo: () => invokeCommand("platform_info"),
  showMain: (projectId?: Opt<string>) => invokeCommand("show_main", { projectId: orNull(projectId) }),
  hideMain: () => invokeCommand("hide_main"),
  showRecorder: (mode?: Opt<string>) => invokeCommand("show_recorder", { mode: orNull(mode) }),
  hideRecorder: () => invokeCommand("hide_recorder"),
  setRecorderCompact: (compact: boolean) => invokeCommand("set_recorder_compact", { compact }),
  setRecorderSize: (width: number, height: number) => invokeCommand("set_recorder_size", { width, height }),
  showCountdown: (source: Opt<R.CaptureSource>, seconds: number) =>
    invokeCommand("show_countdown", { source: orNull(source), seconds }),
  hideCountdown: () => invokeCommand("hide_countdown"),
  setCountdownValue: async (value: number) => {
    try {
      await bridge().emitTo("countdown", "countdown-value", value);
    } catch {
      // The countdown window may already be gone.
    }
  },
  showCameraPreview: (deviceId: string) => invokeCommand("show_camera_preview", { deviceId }),
  hideCameraPreview: () => invokeCommand("hide_camera_preview"),
  openWindowPicker: (purpose: "record" | "screenshot" = "record") => invokeCommand("open_window_picker", { purpose }),
  showTeleprompter: (focus?: boolean) => invokeCommand("show_teleprompter", { focus: focus ?? false }),
  hideTeleprompter: () => invokeCommand("hide_teleprompter"),
  openPrivacySettings: (pane: string) => invokeCommand("open_privacy_settings", { pane }),
  restartApp: () => invokeCommand("restart_app"),
  quitApp: () => invokeCommand("quit_app"),
  trayStatus: () => invokeCommand("tray_status"),
  pickTrayRow: (id: string) => invokeCommand("pick_tray_row", { id }),
  getShortcuts: () => invokeCommand("get_shortcuts"),
  saveShortcuts: (settings: R.ShortcutSettings) => invokeCommand("save_shortcuts", { settings }),
  suspendShortcuts: (suspended: boolean) => invokeCommand("suspend_shortcuts", { suspended }),
  updateStatus: () => invokeCommand("update_status"),
  checkForUpdate: () => invokeCommand("check_for_update"),
  restartToUpdate: () => invokeCommand("restart_to_update"),
  takeDesktopLink: () => invokeCommand("take_desktop_link"),

  // Project library
  libraryDir: () => invokeCommand("library_dir"),
  listProjects: () => invokeCommand("list_projects"),
  getProject: (id: string) => invokeCommand("get_project", { id }),
  renameProject: (id: string, title: string) => invokeCommand("rename_project", { id, title }),
  setProjectDescription: (id: string, description: string) =>
    invokeCommand("set_project_description", { id, description }),
  deleteProject: (id: string) => invokeCommand("delete_project", { id }),
  saveProjectScript: (id: string, script: Json) =>
    invokeCommand("save_project_script", { id, script: script as JsonValue }),
  getCaptionTrack: (id: string) => invokeCommand("get_caption_track", { id }),
  saveCaptionTrack: (id: string, track: Json) =>
    invokeCommand("save_caption_track", { id, track: track as JsonValue }),
  saveProjectEdits: (
    id: string,
    editState: unknown,
    zoomEffects: unknown[],
    baseRevision?: Opt<number>,
    overwrite?: Opt<boolean>,
  ) =>
    invokeCommand("save_project_edits", {
      id,
      editState: currentEditState(editState),
      zoomEffects: zoomEffects as JsonValue[],
      baseRevision: orNull(baseRevision),
      overwrite: orNull(overwrite),
    }),
  createVersions: (id: string, versions: R.NewVersion[]) =>
    invokeCommand("create_versions", {
      id,
      versions: versions.map((version) =>
        "editState" in version ? { ...version, editState: currentEditState(version.editState) } : version,
      ),
    }),
  updateVersion: (id: string, versionId: string, patch: Json) =>
    invokeCommand("update_version", { id, versionId, patch: patch as JsonValue }),
  setDefaultVersion: (id: string, versionId: string) => invokeCommand("set_default_version", { id, versionId }),
  deleteVersion: (id: string, versionId: string) => invokeCommand("delete_version", { id, versionId }),
  saveVersionEdits: (
    id: string,
    versionId: string,
    editState: unknown,
    zoomEffects: unknown[],
    baseRevision?: Opt<number>,
    overwrite?: Opt<boolean>,
  ) =>
    invokeCommand("save_version_edits", {
      id,
      versionId,
      editState: currentEditState(editState),
      zoomEffects: zoomEffects as JsonValue[],
      baseRevision: orNull(baseRevision),
      overwrite: orNull(overwrite),
    }),
  beginPublish: (id: string, editRevision: number, versionId?: Opt<string>) =>
    invokeCommand("begin_publish", { id, editRevision, versionId: orNull(versionId) }),
  failPublish: (id: string, editRevision: number, message: string, versionId?: Opt<string>) =>
    invokeCommand("fail_publish", { id, editRevision, message, versionId: orNull(versionId) }),
  finishPublish: (
    video: RenderedFile,
    projectId: string,
    editRevision: number,
    durationMs: number,
    audioRanges: unknown[],
    versionId?: Opt<string>,
  ) =>
    invokeBytes("finish_publish", renderedBody(video), {
      "x-project-id": projectId,
      "x-edit-revision": editRevision,
      "x-duration-ms": Math.round(durationMs),
      "x-mime-type": video.type || "video/mp4",
      "x-audio-ranges": JSON.stringify(audioRanges),
      "x-version-id": versionHeader(versionId),
      ...uploadHeaders(video),
    }),
  writeRenderPart: (part: Body, projectId: string, uploadId: string, offset: number) =>
    invokeBytes("write_render_part", part, { "x-project-id": projectId, "x-upload-id": uploadId, "x-offset": offset }),
  dropRenderParts: (projectId: string, uploadId: string) =>
    invokeCommand("drop_render_parts", { id: projectId, uploadId }),
  writeProjectFile: (file: Body, projectId: string, fileName: string, versionId?: Opt<string>) =>
    invokeBytes("write_project_file", file, {
      "x-project-id": projectId,
      "x-file-name": fileName,
      "x-version-id": versionHeader(versionId),
    }),
  setExportBusy: (busy: boolean) => invokeCommand("set_export_busy", { busy }),
  chooseExportFolder: () => invokeCommand("choose_export_folder"),
  saveExportToFolder: (file: Body | SentRender, folder: string, fileName: string, projectId?: string) =>
    invokeBytes("save_export_to_folder", renderedBody(file), {
      "x-folder": folder,
      "x-file-name": fileName,
      ...(isSent(file) ? { "x-project-id": projectId, ...uploadHeaders(file) } : {}),
    }),
  saveExport: (file: Body | SentRender, projectId: string, fileName: string) =>
    invokeBytes("save_export", renderedBody(file), {
      "x-project-id": projectId,
      "x-file-name": fileName,
      ...uploadHeaders(file),
    }),
  importVideo: (request: { path: string; cameraPath?: string | null; title?: string | null }) =>
    invokeCommand("import_video", { request }),
  pickVideoFile: (title?: Opt<string>) => invokeCommand("pick_video_file", { title: orNull(title) }),
  takeDroppedFiles: () => invokeCommand("take_dropped_files") as Promise<string[]>,

  // Screen recording
  screenPermission: () => invokeCommand("screen_permission"),
  requestScreenPermission: () => invokeCommand("request_screen_permission"),
  listDisplays: () => invokeCommand("list_displays"),
  listWindows: () => invokeCommand("list_windows"),
  listMicrophones: () => invokeCommand("list_microphones"),
  startRecording: (options: R.StartOptions) => invokeCommand("start_recording", { options }),
  recordingState: () => invokeCommand("recording_state"),
  cancelRecordingStart: () => invokeCommand("cancel_recording_start"),
  pauseRecording: () => invokeCommand("pause_recording"),
  resumeRecording: () => invokeCommand("resume_recording"),
  stopRecording: () => invokeCommand("stop_recording"),
  discardRecording: () => invokeCommand("discard_recording"),
  finishQuickRecording: (id: string, name: string) => invokeCommand("finish_quick_recording", { id, name }),
  appendCameraChunk: (chunk: Body, projectId: string, fileName: string, offset: number) =>
    invokeBytes("append_camera_chunk", chunk, {
      "x-project-id": projectId,
      "x-file-name": fileName,
      "x-offset": offset,
    }),
  finishCameraLayer: (id: string, name: string, size: number) =>
    invokeCommand("finish_camera_layer", { id, name, size }),
  dropCameraLayer: (id: string, reason?: Opt<string>) =>
    invokeCommand("drop_camera_layer", { id, reason: orNull(reason) }),
  copyFile: (path: string) => invokeCommand("copy_file", { path }),
  saveFileAs: (path: string, suggested?: Opt<string>) =>
    invokeCommand("save_file_as", { path, suggested: orNull(suggested) }),
  keystrokeSettings: () => invokeCommand("keystroke_settings"),
  saveKeystrokeSettings: (settings: R.KeystrokeSettings) => invokeCommand("save_keystroke_settings", { settings }),

  // Screenshots and text capture
  listScreenshots: () => invokeCommand("list_screenshots"),
  renameScreenshot: (path: string, title: string) => invokeCommand("rename_screenshot", { path, title }),
  deleteScreenshot: (path: string) => invokeCommand("delete_screenshot", { path }),
  takeScreenshot: (source: Opt<R.CaptureSource>, name: string) =>
    invokeCommand("take_screenshot", { source: orNull(source), name }),
  copyScreenshot: (path: string) => invokeCommand("copy_screenshot", { path }),
  saveScreenshot: (path: string) => invokeCommand("save_screenshot", { path }),
  openScreenshotEditor: (path: string) => invokeCommand("open_screenshot_editor", { path }),
  readScreenshotEdit: (path: string) => invokeCommand("read_screenshot_edit", { path }),
  readScreenshotFile: (path: string) => invokeCommand("read_screenshot_file", { path }),
  writeScreenshotDocument: (path: string, document?: Opt<string>) =>
    invokeCommand("write_screenshot_document", { path, document: orNull(document) }),
  writeScreenshotEdit: (image: Body, path: string) => invokeBytes("write_screenshot_edit", image, { "x-path": path }),
  exportScreenshot: (image: Body, fileName: string, format: string, dialog: boolean) =>
    invokeBytes("export_screenshot", image, {
      "x-file-name": fileName,
      "x-format": format,
      "x-dialog": dialog ? "1" : "0",
    }),
  openAreaPicker: (current?: Opt<R.AreaSelection>, options: AreaPickerOptions = {}) =>
    invokeCommand("open_area_picker", {
      current: orNull(current),
      purpose: orNull(options.purpose),
      ...(options.remembered === true ? { remembered: true } : {}),
    }),
  areaSelected: (area: AreaSelectedInput) =>
    invokeCommand("area_selected", {
      ...area,
      pixelWidth: orNull(area.pixelWidth),
      pixelHeight: orNull(area.pixelHeight),
    }),
  closeAreaPicker: () => invokeCommand("close_area_picker"),
  areaSnapTargets: () => invokeCommand("area_snap_targets"),
  areaPickerBackdrop: () => invokeCommand("area_picker_backdrop"),
  areaPickerReady: async () => bridge().emit("area-picker-ready", { label: windowLabel() }),
  confirmAreaPicker: async () => bridge().emit("area-confirm", {}),
  cancelAreaPicker: async () => bridge().emit("area-cancel", {}),
  resizeOpenArea: async (rect: { width: number; height: number; [member: string]: unknown }) =>
    bridge().emit("area-resize", rect),
  getAreaState,
  setAreaSettings,
  startScrollCapture: (source: R.CaptureSource) => invokeCommand("start_scroll_capture", { source }),
  setScrollAuto: (enabled: boolean) => invokeCommand("set_scroll_auto", { enabled }),
  finishScrollCapture: (name: string) => invokeCommand("finish_scroll_capture", { name }),
  cancelScrollCapture: () => invokeCommand("cancel_scroll_capture"),
  captureStackView: () => invokeCommand("capture_stack_view"),
  setCaptureStackSize: (height: number, parts?: { x: number; y: number; width: number; height: number }[]) =>
    invokeCommand("set_capture_stack_size", parts ? { height, parts } : { height }),
  setCaptureStackCollapsed: (collapsed: boolean) => invokeCommand("set_capture_stack_collapsed", { collapsed }),
  closeCaptureCard: (id: string) => invokeCommand("close_capture_card", { id }),
  pinCaptureCard: (id: string, pinned: boolean) => invokeCommand("pin_capture_card", { id, pinned }),
  captureGifReady: (id: string, path?: Opt<string>) => invokeCommand("capture_gif_ready", { id, path: orNull(path) }),
  dragCapture: (id: string) => invokeCommand("drag_capture", { id }),
  captureStackSettings: () => invokeCommand("capture_stack_settings"),
  saveCaptureStackSettings: (settings: R.StackSettings) => invokeCommand("save_capture_stack_settings", { settings }),
  recentCaptures: () => invokeCommand("recent_captures"),
  reopenCapture: (id: string) => invokeCommand("reopen_capture", { id }),
  showRecordingCard: (projectId: string, path: string, kind: string) =>
    invokeCommand("show_recording_card", { projectId, path, kind }),
  showProjectCard: (projectId: string) => invokeCommand("show_project_card", { projectId }),
  captureText: () => invokeCommand("capture_text"),
  recognizeText: (path: string) => invokeCommand("recognize_text", { path }),
  recognizeTextBytes: (image: Body) => invokeBytes("recognize_text_bytes", image, {}),
  copyText: (text: string) => invokeCommand("copy_text", { text }),
  copyRichText: (html: string, text: string) => invokeCommand("copy_rich_text", { html, text }),
  textCaptureResult: () => invokeCommand("text_capture_result"),
  openBarcodeLink: (url: string) => invokeCommand("open_barcode_link", { url }),
  closeTextToast: () => invokeCommand("close_text_toast"),
  setTextToastSize: (height: number) => invokeCommand("set_text_toast_size", { height }),

  // Guide capture
  sopCaptureState: () => invokeCommand("sop_capture_state"),
  startSopCapture: (withoutAccessibility?: boolean) =>
    invokeCommand("start_sop_capture", { withoutAccessibility: withoutAccessibility ?? false }),
  requestSopAccessibility: () => invokeCommand("request_sop_accessibility"),
  requestSopInputMonitoring: () => invokeCommand("request_sop_input_monitoring"),
  pauseSopCapture: (paused: boolean) => invokeCommand("pause_sop_capture", { paused }),
  deleteLastSopStep: () => invokeCommand("delete_last_sop_step"),
  finishSopCapture: () => invokeCommand("finish_sop_capture"),
  discardSopCapture: () => invokeCommand("discard_sop_capture"),
  sopSettings: () => invokeCommand("sop_settings"),
  saveSopSettings: (settings: R.SopSettings) => invokeCommand("save_sop_settings", { settings }),

  // Transcription
  transcriptionSettings: () => invokeCommand("transcription_settings"),
  saveTranscriptionSettings: (settings: R.TranscriptionSettings) =>
    invokeCommand("save_transcription_settings", { settings }),
  getTranscript: (id: string) => invokeCommand("get_transcript", { id }),
  startTranscription: (id: string) => invokeCommand("start_transcription", { id }),
  autoTranscribe: (id: string) => invokeCommand("auto_transcribe", { id }),
  cancelTranscription: (id: string) => invokeCommand("cancel_transcription", { id }),
  writeTranscriptionAudio: (audio: ArrayBufferView, projectId: string) =>
    invokeBytes("write_transcription_audio", audio, { "x-project-id": projectId }),

  // Cloud account
  getSettings: () => invokeCommand("get_settings"),
  saveSettings: (settings: R.Settings) => invokeCommand("save_settings", { settings }),
  account: () => invokeCommand("account"),
  signIn: () => invokeCommand("sign_in"),
  cancelSignIn: () => invokeCommand("cancel_sign_in"),
  refreshAccount: () => invokeCommand("refresh_account"),
  signOut: () => invokeCommand("sign_out"),
  cloudToken: (force: boolean) => invokeCommand("cloud_token", { force }),
  setActiveTenant: (orgId: Opt<string>) => invokeCommand("set_active_tenant", { orgId: orNull(orgId) }),

  // Cloud sharing and sync
  cloudVideoSettings: (id: string) => invokeCommand("cloud_video_settings", { id }),
  updateCloudVideo: (id: string, change: R.CloudVideoChange) => invokeCommand("update_cloud_video", { id, change }),
  uploadCloudThumbnail: (id: string) => invokeCommand("upload_cloud_thumbnail", { id }),
  uploadPublished: (options: R.UploadOptions) => invokeCommand("upload_published", { options }),
  uploadExport: (options: R.ExportUploadOptions) => invokeCommand("upload_export", { options }),
  uploadScreenshot: (path: string, width?: Opt<number>, height?: Opt<number>) =>
    invokeCommand("upload_screenshot", { path, width: orNull(width), height: orNull(height) }),
  cloudScreenshotImage: (screenshotId: string) => invokeCommand("cloud_screenshot_image", { screenshotId }),
  saveCloudScreenshot: (image: Body, title: string, shareUrl?: Opt<string>, cloudId?: Opt<string>) =>
    invokeBytes("save_cloud_screenshot", image, {
      "x-title": title,
      "x-share-url": shareUrl || undefined,
      "x-cloud-id": cloudId || undefined,
    }),
  syncProject: (options: R.SyncOptions) => invokeCommand("sync_project", { options }),
  listCloudVideos: () => invokeCommand("list_cloud_videos"),
  importCloudVideo: (videoId: string) => invokeCommand("import_cloud_video", { videoId }),

  // Guide documents
  listSopDrafts: () => invokeCommand("list_sop_drafts"),
  getSopDraft: (id: string) => invokeCommand("get_sop_draft", { id }),
  saveSopDocument: (id: string, document: Json, baseRevision?: Opt<number>, overwrite?: boolean) =>
    invokeCommand("save_sop_document", {
      id,
      document: document as JsonValue,
      baseRevision: orNull(baseRevision),
      overwrite: overwrite ?? false,
    }),
  deleteSopDraft: (id: string) => invokeCommand("delete_sop_draft", { id }),
  readSopAsset: (id: string, assetId: string) => invokeCommand("read_sop_asset", { id, assetId }),
  writeSopAsset: (image: Body, sopId: string, assetId: string) =>
    invokeBytes("write_sop_asset", image, { "sop-id": sopId, "asset-id": assetId }),
  agentCreateSop: () => invokeCommand("agent_create_sop"),
  agentSaveSop: (id: string, document: Json, expectedRevision: Opt<number>, summary: string) =>
    invokeCommand("agent_save_sop", {
      id,
      document: document as JsonValue,
      expectedRevision: orNull(expectedRevision),
      summary,
    }),
  agentDeleteSop: (id: string) => invokeCommand("agent_delete_sop", { id }),
  writeSopExport: (id: string, fileName: string, contents: string) =>
    invokeCommand("write_sop_export", { id, fileName, contents }),
  writeSopExportFile: (bytes: Body, sopId: string, fileName: string) =>
    invokeBytes("write_sop_export_file", bytes, { "sop-id": sopId, "file-name": fileName }),
  readSopImportFile: (path: string) => invokeCommand("read_sop_import_file", { path }),
  saveExportFile: (file: Body, fileName: string) => invokeBytes("save_export_file", file, { "x-file-name": fileName }),
  cloudSopImage: (sopId: string, url: string) => invokeCommand("cloud_sop_image", { sopId, url }),
  sopCloudLink: (id: string) => invokeCommand("sop_cloud_link", { id }),
  sopCloudBegin: (id: string, title: string) => invokeCommand("sop_cloud_begin", { id, title }),
  sopCloudAsset: (id: string, assetId: string) => invokeCommand("sop_cloud_asset", { id, assetId }),
  sopCloudSave: (id: string, document: Json, force?: boolean, fingerprint?: Opt<string>) =>
    invokeCommand("sop_cloud_save", {
      id,
      document: document as JsonValue,
      force: force ?? false,
      fingerprint: orNull(fingerprint),
    }),
  sopSiteStatus: () => invokeCommand("sop_site_status"),
  editorSopCall: (call: string, args?: Opt<Json>) =>
    invokeCommand("editor_sop_call", { call, args: orNull(args) as JsonValue }),
  editorSopFrame: (image: Body, sopId: string, width: number, height: number, role?: Opt<string>) =>
    invokeBytes("editor_sop_frame", image, {
      "x-sop-id": sopId,
      "x-width": Math.round(width),
      "x-height": Math.round(height),
      "x-role": role || "image",
    }),

  // Local agent endpoint
  localMcpStatus: () => invokeCommand("local_mcp_status"),
  saveLocalMcpSettings: (settings: R.LocalMcpSettings) => invokeCommand("save_local_mcp_settings", { settings }),
  createLocalMcpToken: (name: string, permissions: R.TokenPermissions) =>
    invokeCommand("create_local_mcp_token", { name, permissions }),
  setLocalMcpTokenPermissions: (id: string, permissions: R.TokenPermissions) =>
    invokeCommand("set_local_mcp_token_permissions", { id, permissions }),
  rotateLocalMcpToken: (id: string) => invokeCommand("rotate_local_mcp_token", { id }),
  revokeLocalMcpToken: (id: string) => invokeCommand("revoke_local_mcp_token", { id }),
  enhanceCall: (id: string, call: string, args?: Opt<Json>) =>
    invokeCommand("enhance_call", { id, call, args: orNull(args) as JsonValue }),
  docCloudCall: (call: string, args?: Opt<Json>) =>
    invokeCommand("doc_cloud_call", { call, args: orNull(args) as JsonValue }),
  bugCloudCall: (call: string, args?: Opt<Json>) =>
    invokeCommand("bug_cloud_call", { call, args: orNull(args) as JsonValue }),
  mediaCloudCall: (call: string, args?: Opt<Json>) =>
    invokeCommand("media_cloud_call", { call, args: orNull(args) as JsonValue }),
  docFetchImage: (url: string) => invokeCommand("doc_fetch_image", { url }),
  writeDocExport: (bytes: Body, fileName: string) => invokeBytes("write_doc_export", bytes, { "file-name": fileName }),
};

export type DesktopApi = typeof desktopApi;
