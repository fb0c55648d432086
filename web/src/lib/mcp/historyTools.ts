// The edit history tools: list an edit's snapshots, undo the last agent edit, restore a snapshot.
import { addDefaultCamera, hasCameraLayer } from "../edit/firstEdit";
import { toStoredEditState, toWorkingEditState } from "../edit/forms";
import { normalizeEditState } from "../edit/normalize";
import { editedTimeline } from "../edit/timeline";
import type { JsonObject } from "../edit/json";
import {
  findVersion,
  isObject,
  openAgentProject,
  readAgentTranscript,
  projectNotFound,
  recordOr,
  revisionOf,
  versionHeader,
  type LibraryService,
  type Obj,
} from "./backend";
import { rendition } from "./libraryTools";
import type { Tool } from "./protocol";
import { defineTool, fail, McpToolError, optionalRevision, readOnly, requiredText, schema } from "./toolKit";

export interface HistoryBackend {
  library?: LibraryService;
}

const videoIdSchema = { type: "string", description: "Project ID from list_videos (a recording on this computer)." };
const versionIdSchema = { type: "string", description: "Version ID from list_versions; omit or \"main\" for the recording's own edit." };

async function resolve(library: LibraryService, args: Obj) {
  const id = requiredText(args, "videoId");
  const project = await recordOr(
    () => library.getProject(id),
    () => new McpToolError(projectNotFound(id)),
  );
  const version = findVersion(project, args.versionId);
  return { id, project, version, versionId: version ? String(version.id) : null };
}

async function listHistory(library: LibraryService, args: Obj) {
  const { id, project, version, versionId } = await resolve(library, args);
  // The native text says what is wrong: a version that is gone, a history file that cannot be read.
  const reply = await library.history(id, versionId);
  return { videoId: id, ...versionHeader(project, version), ...(isObject(reply) ? reply : {}) };
}

async function undoLastEdit(library: LibraryService, args: Obj) {
  const { id, project, version, versionId } = await resolve(library, args);
  const reply = await library.undo(id, versionId);
  const after = isObject(reply) && isObject(reply.project) ? reply.project : project;
  const afterVersion = version ? (findVersionQuietly(after, String(version.id)) ?? version) : undefined;
  return {
    videoId: id,
    ...versionHeader(project, version),
    editRevision: revisionOf(after, afterVersion),
    undone: isObject(reply) ? (reply.undone ?? null) : null,
  };
}

async function restoreSnapshot(library: LibraryService, args: Obj) {
  const { id, project, version, versionId } = await resolve(library, args);
  const snapshotId = requiredText(args, "snapshotId");
  const expectedRevision = optionalRevision(args, "expectedRevision must be the revision number from get_video.");
  const reply = await library.restore({ id, snapshotId, expectedRevision: expectedRevision ?? null, versionId });
  const answer = isObject(reply) ? reply : {};
  const after = isObject(answer.project) ? answer.project : project;
  const afterVersion = version ? (findVersionQuietly(after, String(version.id)) ?? version) : undefined;
  return {
    videoId: id,
    ...versionHeader(project, version),
    editRevision: revisionOf(after, afterVersion),
    changed: answer.changed === true,
    restoredRevision: answer.restoredRevision ?? null,
  };
}

/** Main first, then the versions by their order, each with its edited length and rendition. */
export async function versionList(library: LibraryService, videoId: string) {
  const main = await openAgentProject(library, videoId);
  const project = main.project;
  const versions = (Array.isArray(project.versions) ? project.versions : []).filter(isObject);
  const ordered = versions
    .map((version, index) => ({ version, order: typeof version.order === "number" ? version.order : index + 1 }))
    .sort((a, b) => a.order - b.order || Number(a.version.createdAt ?? 0) - Number(b.version.createdAt ?? 0));
  const entry = async (version: Obj | undefined, order: number) => {
    const opened = version ? await openAgentProject(library, videoId, version.id) : main;
    const state = opened.current.editState as { trim: { startMs: number; endMs: number }; cuts: { startMs: number; endMs: number }[] };
    const timeline = editedTimeline(opened.durationMs, state.cuts, state.trim);
    const header = versionHeader(project, version);
    const partial = state.trim.startMs > 0 || (state.trim.endMs > 0 && state.trim.endMs < opened.durationMs);
    return {
      ...header,
      name: header.versionName,
      kind: version?.kind === "clip" ? "clip" : "version",
      isDefault: header.isDefaultVersion,
      order,
      editRevision: revisionOf(project, version),
      ...(partial ? { range: { startMs: state.trim.startMs, endMs: state.trim.endMs || opened.durationMs } } : {}),
      title: typeof version?.title === "string" && version.title !== "" ? version.title : project.title,
      editedDurationMs: timeline.durationMs,
      rendition: rendition(project, version),
    };
  };
  const defaultVersionId =
    typeof project.defaultVersionId === "string" && project.defaultVersionId !== "" ? project.defaultVersionId : "main";
  return {
    videoId,
    defaultVersionId,
    versions: [await entry(undefined, 0), ...(await Promise.all(ordered.map(({ version, order }) => entry(version, order))))],
  };
}

async function updateVersion(library: LibraryService, args: Obj) {
  // Left out, the version would be Main: a change the agent did not name.
  requiredText(args, "versionId");
  const { id, version } = await resolve(library, args);
  const versionId = version ? String(version.id) : "main";
  if (args.name !== undefined && args.name !== null) {
    if (typeof args.name !== "string") fail("name must be 1 to 80 characters.");
    // A name that cleans to nothing is the default: Main's own name for Main; a version keeps its name.
    const name = cleanName(args.name as string);
    if (name !== "" || !version) await library.updateVersion(id, versionId, { name: name || "Main" });
  }
  if (args.makeDefault === true) await library.setDefaultVersion(id, versionId);
  return versionList(library, id);
}

async function deleteVersion(library: LibraryService, args: Obj) {
  const given = requiredText(args, "versionId");
  if (given === "main") fail("Main is the recording's own edit and cannot be deleted.");
  const { id, version } = await resolve(library, args);
  await library.deleteVersion(id, String(version!.id));
  return { deleted: { versionId: version!.id, name: version!.name ?? "" }, ...(await versionList(library, id)) };
}

const MAX_VERSIONS = 50;

function newVersionId(): string {
  return `v-${crypto.randomUUID().replace(/-/g, "").slice(0, 10)}`;
}

const MAX_NAME_CHARS = 80;

// Runs of white space become one space, the ends are trimmed, and the name is cut at 80
// characters (code points, so a character outside the Basic Multilingual Plane counts once).
function cleanName(name: string): string {
  return [...name.split(/\p{White_Space}+/u).filter((piece) => piece !== "").join(" ")].slice(0, MAX_NAME_CHARS).join("");
}

// The name asked for, cleaned; a name that cleans to nothing takes the default.
function versionName(args: Obj, fallback: () => string): string {
  if (args.name === undefined || args.name === null) return fallback();
  if (typeof args.name !== "string") fail("name must be 1 to 80 characters.");
  return cleanName(args.name as string) || fallback();
}

// "<prefix> N" with the first N from `first` up that neither Main nor any version is named
// (compared without case).
function firstUnusedName(project: Obj, versions: Obj[], prefix: string, first: number): string {
  const taken = new Set([versionHeader(project, undefined).versionName, ...versions.map((version) => String(version.name ?? ""))].map((name) => name.toLowerCase()));
  let n = first;
  while (taken.has(`${prefix} ${n}`.toLowerCase())) n++;
  return `${prefix} ${n}`;
}

async function createVersion(library: LibraryService, args: Obj) {
  const videoId = requiredText(args, "videoId");
  const from = args.from ?? "duplicate";
  if (from !== "duplicate" && from !== "blank") fail("from must be blank or duplicate");
  const main = await openAgentProject(library, videoId);
  const project = main.project;
  const versions = (Array.isArray(project.versions) ? project.versions : []).filter(isObject);
  let record: Obj;
  if (from === "blank") {
    const files = isObject(project.files) ? project.files : {};
    const mode = String(project.mode ?? "");
    const hasCameraFile = typeof files.camera === "string" && files.camera !== "";
    const working = toWorkingEditState({});
    const fresh = normalizeEditState(addDefaultCamera(working, mode, hasCameraFile) ?? working, main.durationMs, hasCameraLayer(mode, hasCameraFile));
    record = {
      name: versionName(args, () => firstUnusedName(project, versions, "Version", 2)),
      kind: "version",
      source: { kind: "blank" },
      editState: toStoredEditState(fresh),
      zoomEffects: [],
    };
  } else {
    const defaultId = typeof project.defaultVersionId === "string" && project.defaultVersionId !== "" ? project.defaultVersionId : undefined;
    const sourceId = typeof args.fromVersionId === "string" && args.fromVersionId !== "" ? args.fromVersionId : defaultId;
    const source = sourceId && sourceId !== "main" ? await openAgentProject(library, videoId, sourceId) : main;
    const header = versionHeader(project, source.version);
    record = {
      name: versionName(args, () => `${header.versionName} copy`),
      kind: source.version?.kind === "clip" ? "clip" : "version",
      source: { kind: "duplicate", fromVersionId: header.versionId },
      editState: toStoredEditState(structuredClone(source.current.editState) as JsonObject, (source.version ?? project).editState),
      zoomEffects: structuredClone(source.current.zoomEffects),
      ...(typeof source.version?.title === "string" ? { title: source.version.title } : {}),
    };
  }
  if (versions.length + 2 > MAX_VERSIONS)
    fail(`A recording can have up to 50 versions, Main included (this one has ${versions.length + 1}).`);
  const id = newVersionId();
  await library.createVersions(videoId, [{ id, ...record }]);
  const listed = await versionList(library, videoId);
  return { videoId, created: listed.versions.find((entry) => entry.versionId === id) ?? null };
}

const MIN_CLIP_MS = 500;

function overlapsStretch(item: unknown, stretch: { startMs: number; endMs: number }): boolean {
  if (!isObject(item)) return false;
  return Number(item.endMs) > stretch.startMs && Number(item.startMs) < stretch.endMs;
}

async function clipStretch(library: LibraryService, args: Obj, project: Obj, durationMs: number) {
  let startMs: number;
  let endMs: number;
  let fromWords = false;
  if (args.fromIndex !== undefined && args.fromIndex !== null) {
    const { words } = await readAgentTranscript(library, project, durationMs);
    if (!words || words.length === 0) fail("This project has no transcript words yet; pass startMs and endMs instead.");
    const list = words!;
    const index = (value: unknown) => Math.floor(Number(value));
    const from = index(args.fromIndex);
    const to = args.toIndex === undefined || args.toIndex === null ? from : index(args.toIndex);
    if (!Number.isFinite(from) || !Number.isFinite(to)) fail("Choose transcript words that exist (indexes from get_transcript).");
    const clamp = (value: number) => Math.min(list.length - 1, Math.max(0, value));
    const low = list[clamp(Math.min(from, to))];
    const high = list[clamp(Math.max(from, to))];
    if (!low || !high) fail("Choose transcript words that exist (indexes from get_transcript).");
    startMs = Math.max(0, low!.start);
    endMs = high!.end;
    fromWords = true;
  } else {
    const start = args.startMs;
    const end = args.endMs;
    if (typeof start !== "number" || !Number.isFinite(start) || typeof end !== "number" || !Number.isFinite(end))
      fail("A clip needs startMs and endMs in source-time milliseconds.");
    startMs = start as number;
    endMs = end as number;
  }
  const range = {
    startMs: Math.round(Math.min(durationMs, Math.max(0, startMs))),
    endMs: Math.round(Math.min(durationMs, Math.max(0, endMs))),
  };
  if (range.endMs - range.startMs < MIN_CLIP_MS)
    fail(`A clip must be at least 0.5 seconds long and inside the recording (0–${durationMs} ms).`);
  return { range, fromWords };
}

async function createClip(library: LibraryService, args: Obj) {
  const videoId = requiredText(args, "videoId");
  const main = await openAgentProject(library, videoId);
  const project = main.project;
  const defaultId = typeof project.defaultVersionId === "string" && project.defaultVersionId !== "" ? project.defaultVersionId : undefined;
  const sourceId = typeof args.fromVersionId === "string" && args.fromVersionId !== "" ? args.fromVersionId : defaultId;
  const source = sourceId && sourceId !== "main" ? await openAgentProject(library, videoId, sourceId) : main;
  const { range, fromWords } = await clipStretch(library, args, project, source.durationMs);
  const versions = (Array.isArray(project.versions) ? project.versions : []).filter(isObject);
  if (versions.length + 2 > MAX_VERSIONS)
    fail(`A recording can have up to 50 versions, Main included (this one has ${versions.length + 1}).`);
  const copy = structuredClone(source.current.editState) as Obj;
  const keep = (list: unknown) => (Array.isArray(list) ? list.filter((item) => overlapsStretch(item, range)) : list);
  copy.trim = { ...range };
  copy.cuts = keep(copy.cuts);
  copy.textOverlays = keep(copy.textOverlays);
  copy.objects = keep(copy.objects);
  if (copy.layoutSegments !== undefined) copy.layoutSegments = keep(copy.layoutSegments);
  if (isObject(copy.interactions)) copy.interactions = { ...copy.interactions, clicks: keep(copy.interactions.clicks), keys: keep(copy.interactions.keys) };
  const files = isObject(project.files) ? project.files : {};
  const withCamera = hasCameraLayer(String(project.mode ?? ""), typeof files.camera === "string" && files.camera !== "");
  const clipState = normalizeEditState(copy, source.durationMs, withCamera);
  const id = newVersionId();
  await library.createVersions(videoId, [
    {
      id,
      name: versionName(args, () => firstUnusedName(project, versions, "Clip", 1)),
      kind: "clip",
      source: { kind: fromWords ? "transcript" : "selection", fromVersionId: versionHeader(project, source.version).versionId },
      editState: toStoredEditState(clipState, (source.version ?? project).editState),
      zoomEffects: structuredClone(source.current.zoomEffects.filter((zoom) => overlapsStretch(zoom, range))),
    },
  ]);
  const listed = await versionList(library, videoId);
  return { videoId, created: listed.versions.find((entry) => entry.versionId === id) ?? null, range };
}

function findVersionQuietly(project: Obj, versionId: string): Obj | undefined {
  try {
    return findVersion(project, versionId);
  } catch {
    return undefined;
  }
}

export function historyTools<B extends HistoryBackend>(): Map<string, Tool<B>> {
  const service = (backend: B) => backend.library ?? fail("The video library is not available in this window.");
  const tool = (
    name: string,
    title: string,
    description: string,
    inputSchema: Record<string, unknown>,
    annotations: Record<string, unknown>,
    run: (library: LibraryService, args: Obj) => Promise<unknown>,
  ) =>
    [name, defineTool<B>({ name, title, description, inputSchema, annotations, call: (backend, args) => run(service(backend), args) })] as const;
  const destructive = { readOnlyHint: false, destructiveHint: true, openWorldHint: false };
  return new Map([
    tool(
      "list_edit_history",
      "List edit history",
      "Snapshots saved before each MCP edit (newest first, last 50), and whether undo_last_edit can run. Editor autosaves are not snapshotted. Each version has its own history.",
      schema({ videoId: videoIdSchema, versionId: versionIdSchema }, ["videoId"]),
      readOnly,
      listHistory,
    ),
    tool(
      "undo_last_edit",
      "Undo the last MCP edit",
      "Reverts your most recent edit. Refuses if the video was saved since (for example by someone in the editor), so it never throws away other work; use restore_edit_snapshot then. Can be repeated to walk back.",
      schema({ videoId: videoIdSchema, versionId: versionIdSchema }, ["videoId"]),
      { ...destructive, idempotentHint: false },
      undoLastEdit,
    ),
    tool(
      "restore_edit_snapshot",
      "Restore a snapshot",
      "Puts an edit back as it was in a snapshot from list_edit_history. The current state is snapshotted first, so this can be undone.",
      schema(
        {
          videoId: videoIdSchema,
          versionId: versionIdSchema,
          expectedRevision: { type: "integer", minimum: 0 },
          snapshotId: { type: "string" },
        },
        ["videoId", "snapshotId"],
      ),
      { ...destructive, idempotentHint: true },
      restoreSnapshot,
    ),
    tool(
      "list_versions",
      "List versions",
      "Lists a recording's versions, Main first, with their revisions, edited lengths and renders.",
      schema({ videoId: videoIdSchema }, ["videoId"]),
      readOnly,
      (library, args) => versionList(library, requiredText(args, "videoId")),
    ),
    tool(
      "create_version",
      "Create a version",
      "Makes a new version of the recording: a copy of Main, the default version or fromVersionId, or a blank edit. Versions keep their own edits, renders and history.",
      schema(
        {
          videoId: videoIdSchema,
          from: { type: "string", enum: ["duplicate", "blank"] },
          fromVersionId: versionIdSchema,
          name: { type: "string", minLength: 1, maxLength: 80 },
        },
        ["videoId"],
      ),
      { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false },
      createVersion,
    ),
    tool(
      "create_clip",
      "Create a clip",
      "Makes a clip version of one stretch of the recording, by source-time milliseconds or by transcript word indexes, from Main, the default version or fromVersionId. Items wholly outside the stretch are left out. At least half a second.",
      schema(
        {
          videoId: videoIdSchema,
          fromVersionId: versionIdSchema,
          name: { type: "string", minLength: 1, maxLength: 80 },
          startMs: { type: "number", minimum: 0 },
          endMs: { type: "number", minimum: 0 },
          fromIndex: { type: "integer", minimum: 0 },
          toIndex: { type: "integer", minimum: 0 },
        },
        ["videoId"],
      ),
      { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false },
      createClip,
    ),
    tool(
      "update_version",
      "Rename or set the default version",
      "Renames a version or makes it the default. Only change the default when the owner asked you to.",
      schema(
        { videoId: videoIdSchema, versionId: versionIdSchema, name: { type: "string", minLength: 1, maxLength: 80 }, makeDefault: { type: "boolean" } },
        ["videoId", "versionId"],
      ),
      { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
      updateVersion,
    ),
    tool(
      "delete_version",
      "Delete a version",
      "Deletes a version with its edits, render and history. Main cannot be deleted. Only delete when the owner asked you to.",
      schema({ videoId: videoIdSchema, versionId: versionIdSchema }, ["videoId", "versionId"]),
      { ...destructive, idempotentHint: true },
      deleteVersion,
    ),
  ]);
}
