// The video editing tools: apply_edits runs a batch of operations, and each single-edit tool is a
// batch of one. Every call reads the project fresh and saves one new edit revision.
import { hasCameraLayer } from "../edit/firstEdit";
import type { JsonValue } from "../../shell/commands";
import { defaultTimelineTracks, toStoredEditState } from "../edit/forms";
import { editedTimeline } from "../edit/timeline";
import {
  isObject,
  openAgentProject,
  readAgentTranscript,
  revisionConflictText,
  revisionOf,
  versionHeader,
  type LibraryService,
  type MediaService,
  type Obj,
} from "./backend";
import type { MediaInfo } from "./editArgs";
import { OPERATION_NAMES, runBatch, MAX_OPERATIONS } from "./editEngine";
import type { Tool } from "./protocol";
import { defineTool, fail, optionalRevision, schema } from "./toolKit";

export interface EditBackend {
  library?: LibraryService;
  services?: { media?: Partial<MediaService> };
}

const MEDIA_OPERATIONS = ["timeline_add_media", "timeline_update_media"];

/**
 * The library's pictures, GIFs and clips that the operations name, read once from the media
 * shelf; absent when nothing asks for media or the shelf cannot be read.
 */
export async function lookUpMedia(media: Partial<MediaService> | undefined, operations: unknown[]): Promise<Map<string, MediaInfo> | undefined> {
  const wanted = new Set<string>();
  for (const operation of operations) {
    if (!isObject(operation) || !MEDIA_OPERATIONS.includes(String(operation.type))) continue;
    const id = typeof operation.mediaId === "string" ? operation.mediaId.trim() : "";
    if (/^[A-Za-z0-9_;.-]{1,100}$/.test(id) && wanted.size < 50) wanted.add(id);
  }
  if (wanted.size === 0 || !media?.call || !media.signedIn || !media.siteHasMedia) return undefined;
  try {
    if (!(await media.signedIn()) || !(await media.siteHasMedia())) return undefined;
    const reply = await media.call("list", { kinds: ["picture", "gif", "video"], view: "all", limit: 500 });
    if (isObject(reply) && reply.ok === false) return undefined;
    const value = isObject(reply) && "value" in reply ? reply.value : reply;
    const items = Array.isArray(value) ? value : isObject(value) && Array.isArray(value.items) ? value.items : [];
    const found = new Map<string, MediaInfo>();
    for (const item of items.filter(isObject)) {
      const id = String(item._id ?? "");
      if (!wanted.has(id)) continue;
      found.set(id, {
        name: typeof item.name === "string" && item.name !== "" ? item.name : "Media",
        kind: typeof item.kind === "string" ? item.kind : "picture",
        ...(typeof item.width === "number" ? { width: item.width } : {}),
        ...(typeof item.height === "number" ? { height: item.height } : {}),
        ...(typeof item.durationMs === "number" ? { durationMs: item.durationMs } : {}),
      });
    }
    return found;
  } catch {
    return undefined;
  }
}

export interface ApplyEditsArgs {
  videoId: string;
  expectedRevision?: number;
  versionId?: string;
  operations: unknown[];
}

/** Opens the edit, runs the batch on it and saves the result as one revision. */
export async function applyEdits(library: LibraryService, args: ApplyEditsArgs, media?: Partial<MediaService>) {
  const opened = await openAgentProject(library, args.videoId, args.versionId);
  const { project, version, durationMs } = opened;
  const current = revisionOf(project, version);
  if (args.expectedRevision !== undefined && args.expectedRevision !== current)
    fail(revisionConflictText(current, args.expectedRevision));
  const files = isObject(project.files) ? project.files : {};
  const withCamera = hasCameraLayer(String(project.mode ?? ""), typeof files.camera === "string" && files.camera !== "");
  const transcript = await readAgentTranscript(library, project, durationMs);
  const mediaMap = await lookUpMedia(media, Array.isArray(args.operations) ? args.operations : []);
  const width = Number(project.width);
  const height = Number(project.height);
  const batch = runBatch(opened.current, args.operations, {
    ...(mediaMap ? { media: mediaMap } : {}),
    ...(width > 0 && height > 0 ? { recordingAspect: width / height } : {}),
    durationMs,
    hasCameraLayer: withCamera,
    makeId: library.makeId,
    words: transcript.words,
    wordTiming: transcript.wordTiming,
  });
  const previousStored = (version ?? project).editState;
  const reply = await library.saveEdits({
    id: args.videoId,
    expectedRevision: current,
    // A working state without a layout has the default tracks, not the ones stored before.
    editState: toStoredEditState({ timeline: { tracks: defaultTimelineTracks() }, ...batch.project.editState }, previousStored) as JsonValue,
    zoomEffects: batch.project.zoomEffects as JsonValue[],
    summary: `MCP: ${batch.results.map((result) => result.summary).join("; ")}`,
    versionId: version ? String(version.id) : null,
  });
  const saved = isObject(reply) && isObject(reply.project) ? reply.project : project;
  const savedVersion = version
    ? ((Array.isArray(saved.versions) ? saved.versions : []).find(
        (item): item is Obj => isObject(item) && item.id === version.id,
      ) ?? version)
    : undefined;
  const state = batch.project.editState as { cuts: { startMs: number; endMs: number }[]; trim: { startMs: number; endMs: number } };
  return {
    videoId: args.videoId,
    ...versionHeader(project, version),
    editRevision: revisionOf(saved, savedVersion),
    changed: isObject(reply) && reply.changed === true,
    results: batch.results,
    editedDurationMs: editedTimeline(durationMs, state.cuts, state.trim).durationMs,
    editState: batch.project.editState,
    zoomEffects: batch.project.zoomEffects,
  };
}

const SAVES = " Saves a new edit revision that appears in the Tovrenic editor; undo_last_edit reverts it.";
const ms = { type: "number", minimum: 0, description: "Source-time milliseconds." };
const fractionOf = (what: string) => ({ type: "number", minimum: 0, maximum: 1, description: `${what} as a fraction of the output frame (0 to 1).` });
const itemId = (what: string) => ({
  type: "string",
  description: `The ${what}'s id; omit to make a new one. Reusing an id updates that ${what}, so retries are safe.`,
});
const color = { type: "string", description: "A hex color such as #ffffff." };

export interface OperationTool {
  name: string;
  title: string;
  description: string;
  properties: Record<string, unknown>;
  required?: string[];
  destructive?: boolean;
  idempotent?: boolean;
}

const OPERATION_TOOLS: OperationTool[] = [
  {
    name: "cut_range",
    title: "Cut a range",
    description:
      "Remove a source-time range from playback. Overlapping or touching cuts merge. Later times never shift: everything stays on the original recording timeline.",
    properties: { id: itemId("cut"), startMs: ms, endMs: ms },
    required: ["startMs", "endMs"],
  },
  {
    name: "remove_cut",
    title: "Restore a cut",
    description: "Delete a cut by id, or give startMs and endMs to bring back that range from every cut it overlaps.",
    properties: { id: { type: "string", description: "A cut id from get_video." }, startMs: ms, endMs: ms },
  },
  {
    name: "set_trim",
    title: "Trim start and end",
    description: "Set where playback starts and ends; a side left out keeps its current value.",
    properties: { startMs: { ...ms, description: "In point, source-time milliseconds." }, endMs: { ...ms, description: "Out point (exclusive), source-time milliseconds." } },
    idempotent: true,
  },
  {
    name: "delete_transcript_words",
    title: "Delete transcript words",
    description:
      "Edit by transcript: delete words fromIndex..toIndex (inclusive, indexes from get_transcript). They become an ordinary cut padded like the editor's. Deleting next to words already cut joins them into one cut. Needs real word timings.",
    properties: {
      fromIndex: { type: "integer", minimum: 0 },
      toIndex: { type: "integer", minimum: 0, description: "Defaults to fromIndex." },
    },
    required: ["fromIndex"],
    idempotent: true,
  },
  {
    name: "delete_transcript_phrase",
    title: "Delete a phrase",
    description:
      "Find a phrase in the transcript (case and punctuation ignored) and cut it. If it appears more than once, pass occurrence or all: true; the error lists where it appears.",
    properties: {
      phrase: { type: "string", maxLength: 500 },
      occurrence: { type: "integer", minimum: 1 },
      all: { type: "boolean" },
    },
    required: ["phrase"],
    idempotent: true,
  },
  {
    name: "restore_transcript_words",
    title: "Restore transcript words",
    description:
      "Bring back words fromIndex..toIndex (inclusive, indexes from get_transcript) that cuts took out, with the pauses around them; the rest of each cut stays.",
    properties: {
      fromIndex: { type: "integer", minimum: 0 },
      toIndex: { type: "integer", minimum: 0, description: "Defaults to fromIndex." },
    },
    required: ["fromIndex"],
    idempotent: true,
  },
  {
    name: "remove_filler_words",
    title: "Remove filler words",
    description:
      "Cut the hesitation sounds the edit still keeps (um, uh, er, hmm and their stretched forms), each run as one padded cut. Words such as \"like\" or \"so\" are left alone.",
    properties: {},
    idempotent: true,
  },
  {
    name: "shorten_pauses",
    title: "Shorten pauses",
    description:
      "Cut silences between kept words down to keptMs when they last at least minPauseMs; silence before the first and after the last kept word is cut from the edge.",
    properties: {
      minPauseMs: { type: "number", minimum: 200, maximum: 30000, description: "Pauses at least this long are shortened (default 1000)." },
      keptMs: { type: "number", minimum: 0, maximum: 5000, description: "What is left of each pause (default 300)." },
    },
    idempotent: true,
  },
  {
    name: "upsert_zoom",
    title: "Add or update a zoom",
    description: "Zoom in on a point for a range. A new zoom needs startMs and endMs; scale defaults to 2.",
    properties: {
      id: itemId("zoom"),
      startMs: ms,
      endMs: ms,
      x: fractionOf("Centre across"),
      y: fractionOf("Centre down"),
      scale: { type: "number", minimum: 1.2, maximum: 3 },
    },
  },
  { name: "remove_zoom", title: "Remove a zoom", description: "Delete a zoom by id.", properties: { id: { type: "string" } }, required: ["id"], destructive: true },
  {
    name: "upsert_object",
    title: "Add or update an object",
    description:
      "Draw a rectangle, ellipse, arrow or callout over the video for a range; reusing an id updates that object. Image objects need a graphic asset, and this computer keeps none for a recording.",
    properties: {
      id: itemId("object"),
      kind: { type: "string", enum: ["rectangle", "ellipse", "arrow", "callout", "image"] },
      startMs: ms,
      endMs: ms,
      x: fractionOf("Centre across"),
      y: fractionOf("Centre down"),
      width: { type: "number", minimum: 0.01, maximum: 1 },
      height: { type: "number", minimum: 0.01, maximum: 1 },
      rotation: { type: "number", minimum: -360, maximum: 360 },
      opacity: { type: "number", minimum: 0, maximum: 1 },
      zIndex: { type: "integer", minimum: -100, maximum: 100 },
      fill: { type: "string", description: "A hex color, or transparent." },
      stroke: { type: "string", description: "A hex color, or transparent." },
      strokeWidth: { type: "number", minimum: 0, maximum: 32 },
      text: { type: "string", maxLength: 500 },
      textColor: color,
      fontSize: { type: "number", minimum: 10, maximum: 200 },
      assetId: { type: "string" },
    },
  },
  {
    name: "upsert_text",
    title: "Add or update text or a title",
    description:
      "Show text over the video for a range; plain text defaults to 42px white on a dark pill near the top (y 0.18). Passing theme, layout or subtitle makes it a title card or lower third from the title themes of list_title_themes; a new title lasts 3 s as a card or 4 s as a lower third when endMs is omitted. Reusing an id updates that text.",
    properties: {
      id: itemId("text"),
      startMs: ms,
      endMs: ms,
      text: { type: "string", maxLength: 500 },
      x: fractionOf("Centre across"),
      y: fractionOf("Centre down"),
      fontSize: { type: "number", minimum: 10, maximum: 160 },
      color,
      background: { type: "string", description: "A hex color, or transparent." },
      theme: { type: "string", description: "A title theme id from list_title_themes, or auto." },
      layout: { type: "string", enum: ["card", "lower-third"] },
      subtitle: { type: "string", maxLength: 120 },
    },
  },
  { name: "remove_text", title: "Remove text", description: "Delete a text overlay or title by id.", properties: { id: { type: "string" } }, required: ["id"], destructive: true },
  { name: "remove_object", title: "Remove an object", description: "Delete a shape, arrow or callout by id.", properties: { id: { type: "string" } }, required: ["id"], destructive: true },
  {
    name: "set_layout",
    title: "Set the camera layout",
    description:
      "Show the screen, the camera, both side by side (split) or the cut-out camera over the screen for a range. The range takes over from layouts it overlaps. Needs separate screen and camera layers. both is the default layout and clears the range.",
    properties: {
      id: itemId("layout segment"),
      startMs: ms,
      endMs: ms,
      view: { type: "string", enum: ["both", "screen", "camera", "split", "cutout"] },
    },
    required: ["startMs", "endMs", "view"],
    idempotent: true,
  },
  { name: "remove_layout", title: "Remove a layout segment", description: "Delete a camera layout segment by id.", properties: { id: { type: "string" } }, required: ["id"], destructive: true },
  {
    name: "set_camera",
    title: "Style the camera bubble",
    description: "Change the given fields of the camera bubble; the others stay.",
    properties: {
      x: fractionOf("Centre across"),
      y: fractionOf("Centre down"),
      size: { type: "number", minimum: 0.08, maximum: 0.8, description: "Fraction of the frame height." },
      shape: { type: "string", enum: ["circle", "rounded", "square"] },
      strokeWidth: { type: "number", minimum: 0, maximum: 12, description: "Pixels at 1080p." },
      strokeColor: color,
      mirror: { type: "boolean" },
      visible: { type: "boolean" },
    },
    idempotent: true,
  },
  {
    name: "set_output_aspect",
    title: "Set the aspect ratio",
    description: "Set the output frame's aspect ratio; source matches the recording.",
    properties: { aspect: { type: "string", enum: ["16:9", "1:1", "9:16", "source"] } },
    required: ["aspect"],
    idempotent: true,
  },
  {
    name: "set_frame_style",
    title: "Set the frame style",
    description:
      "Put the video on a background with padding, rounded corners and a shadow: a preset (none removes the frame), or the fields given over the current style.",
    properties: {
      preset: { type: "string", enum: ["none", "clean", "bold", "minimal", "dark"] },
      background: {
        type: "object",
        properties: {
          kind: { type: "string", enum: ["color", "gradient", "image"] },
          color,
          colors: { type: "array", minItems: 2, maxItems: 4, items: color },
          angle: { type: "number", minimum: -360, maximum: 360 },
          assetId: { type: "string" },
        },
      },
      padding: { type: "number", minimum: 0, maximum: 0.25, description: "Fraction of the shorter edge." },
      radius: { type: "number", minimum: 0, maximum: 80, description: "Pixels at 1080p." },
      shadow: { type: "number", minimum: 0, maximum: 1 },
    },
    idempotent: true,
  },
  {
    name: "set_audio",
    title: "Set master audio",
    description: "Change the given fields of the recording's master audio; the others stay.",
    properties: {
      muted: { type: "boolean" },
      gain: { type: "number", minimum: 0, maximum: 1 },
      fadeInMs: { type: "number", minimum: 0, maximum: 10000 },
      fadeOutMs: { type: "number", minimum: 0, maximum: 10000 },
    },
    idempotent: true,
  },
];

const commonProperties = {
  videoId: { type: "string", description: "Video ID from list_videos." },
  versionId: { type: "string", description: "A version from list_versions; omitted means Main." },
  expectedRevision: { type: "integer", description: "The editRevision you last read; the edit is refused when the video changed since." },
};

const annotationsOf = (destructive: boolean, idempotent: boolean) => ({
  readOnlyHint: false,
  destructiveHint: destructive,
  idempotentHint: idempotent,
  openWorldHint: false,
});

function callArgs(args: Obj, operations: unknown[]): ApplyEditsArgs {
  const expectedRevision = optionalRevision(args, "expectedRevision must be the revision number from get_video.");
  const versionId = typeof args.versionId === "string" && args.versionId !== "" ? args.versionId : undefined;
  return { videoId: String(args.videoId ?? ""), operations, ...(expectedRevision !== undefined ? { expectedRevision } : {}), ...(versionId ? { versionId } : {}) };
}

export function editTools<B extends EditBackend>(): Map<string, Tool<B>> {
  const service = (backend: B) => backend.library ?? fail("The video library is not available in this window.");
  const batch = defineTool<B>({
    name: "apply_edits",
    title: "Apply several edits",
    description:
      `Apply up to ${MAX_OPERATIONS} edit operations atomically as one revision (all or nothing). Each operation is an object with "type" set to one of the single-edit tool names (${OPERATION_NAMES.join(", ")}) and that tool's fields, without videoId/expectedRevision. ` +
      'Example: [{"type":"cut_range","startMs":1000,"endMs":2500},{"type":"upsert_text","text":"Checkout","startMs":4000,"endMs":6000}].' +
      SAVES,
    inputSchema: schema(
      {
        ...commonProperties,
        operations: {
          type: "array",
          minItems: 1,
          maxItems: MAX_OPERATIONS,
          items: { type: "object", properties: { type: { type: "string", enum: OPERATION_NAMES } }, required: ["type"], additionalProperties: true },
        },
      },
      ["videoId", "operations"],
    ),
    annotations: annotationsOf(true, false),
    call: (backend, args) =>
      applyEdits(service(backend), callArgs(args, Array.isArray(args.operations) ? args.operations : []), backend.services?.media),
  });
  const single = OPERATION_TOOLS.map((operation) => operationTool<B>(operation));
  return new Map([batch, ...single].map((tool) => [tool.name, tool] as const));
}

/** A tool that applies one operation of the engine as a batch of one. */
export function operationTool<B extends EditBackend>(operation: OperationTool): Tool<B> {
  const service = (backend: B) => backend.library ?? fail("The video library is not available in this window.");
  return defineTool<B>({
    name: operation.name,
    title: operation.title,
    description: operation.description + SAVES,
    inputSchema: schema({ ...commonProperties, ...operation.properties }, ["videoId", ...(operation.required ?? [])]),
    annotations: annotationsOf(operation.destructive === true, operation.idempotent === true),
    call: (backend, args) => {
      const { videoId: _video, versionId: _version, expectedRevision: _revision, ...fields } = args;
      return applyEdits(service(backend), callArgs(args, [{ ...fields, type: operation.name }]), backend.services?.media);
    },
  });
}
