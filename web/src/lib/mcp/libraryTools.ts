// The video library tools: list, rename and delete library items, read render and share status, share.
import { editedTimeline } from "../edit/timeline";
import {
  findVersion,
  isObject,
  openAgentProject,
  projectNotFound,
  readAgentTranscript,
  recordOr,
  revisionOf,
  versionHeader,
  type LibraryService,
  type Obj,
} from "./backend";
import type { Tool } from "./protocol";
import { defineTool, fail, McpToolError, readOnly, requiredText, schema, writes } from "./toolKit";

export interface LibraryBackend {
  library?: LibraryService;
}

const ONLY_RENAME = "Only rename when the owner asked you to.";
const TYPES = ["videos", "images", "all"] as const;
const LOCATIONS = ["all", "local", "uploaded"] as const;
const SORTS = ["newest", "oldest", "largest", "smallest", "name"] as const;

const readProject = (library: LibraryService, id: string) =>
  recordOr(
    () => library.getProject(id),
    () => new McpToolError(projectNotFound(id)),
  );
const text = (value: unknown) => (typeof value === "string" ? value : "");
const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const present = (value: unknown) => typeof value === "string" && value !== "";

function service(backend: LibraryBackend): LibraryService {
  return backend.library ?? fail("The video library is not available in this window.");
}

function choice<T extends string>(args: Obj, field: string, values: readonly T[], fallback: T): T {
  const value = args[field];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string" || !(values as readonly string[]).includes(value))
    fail(`${field} must be one of ${values.join(", ")}.`);
  return value as T;
}

function layers(project: Obj) {
  const files = isObject(project.files) ? project.files : {};
  const screen = present(files.screen);
  const camera = present(files.camera);
  return {
    composite: screen,
    screen,
    camera,
    audio: present(files.audio),
    separateCameraLayer: project.mode === "screen_camera" && screen && camera,
  };
}

/** The rendition of the project, or of one of its versions. */
export function rendition(project: Obj, version?: Obj) {
  const owner = version ?? project;
  const file = isObject(owner.published) ? owner.published : null;
  const fileRevision = file && typeof file.editRevision === "number" ? file.editRevision : null;
  return {
    status: present(owner.publishStatus) ? owner.publishStatus : file ? "ready" : "none",
    editRevision: fileRevision,
    current: file !== null && fileRevision === revisionOf(project, version),
    renderingRevision: typeof owner.publishingRevision === "number" ? owner.publishingRevision : null,
    error: present(owner.publishError) ? owner.publishError : null,
    durationMs: file ? (file.durationMs ?? null) : null,
    sizeBytes: file ? (file.sizeBytes ?? null) : null,
    mimeType: file && present(file.mimeType) ? file.mimeType : null,
  };
}

export function cloudState(project: Obj) {
  const cloud = isObject(project.cloud) ? project.cloud : null;
  if (!cloud) return null;
  return {
    videoId: cloud.videoId ?? null,
    shareUrl: cloud.shareUrl ?? null,
    editRevision: cloud.editRevision ?? null,
    current: cloud.editRevision === project.editRevision,
  };
}

const videoUploaded = (project: Obj) =>
  isObject(project.cloud) || (isObject(project.origin) && present(project.origin.videoId));

const videoEntry = (project: Obj) => ({
  kind: "video",
  videoId: project.id,
  title: text(project.title),
  status: project.status,
  durationMs: num(project.durationMs),
  sizeBytes: typeof project.sizeBytes === "number" ? project.sizeBytes : null,
  mode: project.mode,
  layers: layers(project),
  transcriptStatus: isObject(project.transcript) && present(project.transcript.status) ? project.transcript.status : "none",
  editRevision: project.editRevision,
  uploaded: isObject(project.cloud),
  published: rendition(project),
  cloud: cloudState(project),
  createdAt: project.createdAt,
  updatedAt: project.updatedAt,
});

const screenshotEntry = (shot: Obj) => ({
  kind: "image",
  screenshotId: shot.fileName,
  path: shot.path,
  title: text(shot.title),
  width: shot.width,
  height: shot.height,
  sizeBytes: shot.sizeBytes,
  createdAt: shot.createdAt,
  annotated: shot.edited === true,
  uploaded: present(shot.shareUrl),
  shareUrl: present(shot.shareUrl) ? shot.shareUrl : null,
});

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

async function listVideos(library: LibraryService, args: Obj, defaultType: (typeof TYPES)[number]) {
  const type = choice(args, "type", TYPES, defaultType);
  const location = choice(args, "location", LOCATIONS, "all");
  const sort = choice(args, "sort", SORTS, "newest");
  const limit = args.limit;
  if (limit !== undefined && limit !== null && (!Number.isInteger(limit) || (limit as number) < 1 || (limit as number) > 500))
    fail("limit must be a whole number from 1 to 500.");
  if (args.query !== undefined && args.query !== null && typeof args.query !== "string") fail("query must be a string.");
  const query = text(args.query).trim();
  if (query.length > 200) fail("query can be up to 200 characters.");
  const projects = type === "images" ? [] : (await library.listProjects()).filter(isObject).filter((p) => p.status !== "recording");
  const shots = type === "videos" ? [] : (await library.listScreenshots()).filter(isObject);
  type Item = { title: string; createdAt: number; size: number; uploaded: boolean; entry: unknown };
  let items: Item[] = [
    ...projects.map((project) => ({
      title: text(project.title),
      createdAt: num(project.createdAt),
      size: num(project.sizeBytes),
      uploaded: videoUploaded(project),
      entry: videoEntry(project),
    })),
    ...shots.map((shot) => ({
      title: text(shot.title),
      createdAt: num(shot.createdAt),
      size: num(shot.sizeBytes),
      uploaded: present(shot.shareUrl),
      entry: screenshotEntry(shot),
    })),
  ];
  if (query) items = items.filter((item) => item.title.toLowerCase().includes(query.toLowerCase()));
  if (location !== "all") items = items.filter((item) => item.uploaded === (location === "uploaded"));
  const newest = (a: Item, b: Item) => b.createdAt - a.createdAt || collator.compare(a.title, b.title);
  const order: Record<(typeof SORTS)[number], (a: Item, b: Item) => number> = {
    newest,
    oldest: (a, b) => a.createdAt - b.createdAt || collator.compare(a.title, b.title),
    largest: (a, b) => b.size - a.size || newest(a, b),
    smallest: (a, b) => a.size - b.size || newest(a, b),
    name: (a, b) => collator.compare(a.title, b.title) || newest(a, b),
  };
  items.sort(order[sort]);
  return items.slice(0, typeof limit === "number" ? limit : undefined).map((item) => item.entry);
}

function cleanTitle(value: unknown): string {
  if (typeof value !== "string") return fail("title must be a string of 1–200 characters.");
  const title = value.trim();
  if (title === "") fail("Enter a title: 1–200 characters.");
  const length = [...title].length;
  if (length > 200) fail(`Titles can be up to 200 characters (this one has ${length}).`);
  return title;
}

async function renameVideo(library: LibraryService, args: Obj) {
  const id = requiredText(args, "videoId");
  const title = cleanTitle(args.title);
  const previousTitle = text((await readProject(library, id)).title);
  if (previousTitle === title) return { videoId: id, title, previousTitle, changed: false };
  await library.renameProject(id, title);
  return { videoId: id, title, previousTitle, changed: true };
}

async function findScreenshot(library: LibraryService, args: Obj): Promise<Obj> {
  const id = requiredText(args, "screenshotId").trim();
  const found = (await library.listScreenshots()).filter(isObject).find((shot) => shot.fileName === id || shot.path === id);
  return found ?? fail(`Screenshot not found: ${id}. list_screenshots lists the screenshots on this computer.`);
}

async function renameScreenshot(library: LibraryService, args: Obj) {
  const shot = await findScreenshot(library, args);
  const title = cleanTitle(args.title);
  const previous = { previousScreenshotId: shot.fileName, previousTitle: text(shot.title) };
  if (text(shot.title) === title) return { ...screenshotEntry(shot), ...previous, changed: false };
  const renamed = await library.renameScreenshot(text(shot.path), title);
  const after = isObject(renamed) ? renamed : shot;
  return { ...screenshotEntry(after), ...previous, changed: after.path !== shot.path };
}

async function deleteScreenshot(library: LibraryService, args: Obj) {
  const shot = await findScreenshot(library, args);
  await library.deleteScreenshot(text(shot.path));
  return { screenshotId: shot.fileName, title: text(shot.title), movedToTrash: true };
}

async function getVideo(library: LibraryService, args: Obj) {
  const opened = await openAgentProject(library, requiredText(args, "videoId"), args.versionId);
  const { project, version, durationMs, current } = opened;
  const state = current.editState as { trim: { startMs: number; endMs: number }; cuts: { startMs: number; endMs: number }[] };
  const timeline = editedTimeline(durationMs, state.cuts, state.trim);
  const transcript = await readAgentTranscript(library, project, durationMs);
  return {
    videoId: project.id,
    ...versionHeader(project, version),
    versionCount: (Array.isArray(project.versions) ? project.versions.length : 0) + 1,
    title: present(version?.title) ? version!.title : text(project.title),
    durationMs,
    editedDurationMs: timeline.durationMs,
    width: project.width ?? null,
    height: project.height ?? null,
    mode: project.mode,
    layers: layers(project),
    editRevision: revisionOf(project, version),
    editState: current.editState,
    zoomEffects: current.zoomEffects,
    timeline: { trim: state.trim, keptRanges: timeline.ranges },
    transcript: { status: transcript.transcript.status, wordTiming: transcript.wordTiming, wordCount: transcript.words?.length ?? 0 },
    graphicAssets: [],
    published: rendition(project, version),
    cloud: cloudState(project),
  };
}

async function exportStatus(library: LibraryService, args: Obj) {
  const id = requiredText(args, "videoId");
  const project = await readProject(library, id);
  const version = findVersion(project, args.versionId);
  return {
    videoId: id,
    ...versionHeader(project, version),
    editRevision: revisionOf(project, version),
    published: rendition(project, version),
    cloud: cloudState(project),
  };
}

async function setSharing(library: LibraryService, args: Obj) {
  const id = requiredText(args, "videoId");
  const visibility = args.visibility;
  if (visibility !== "public" && visibility !== "private") fail("visibility must be public or private");
  const project = await readProject(library, id);
  const versionId = args.versionId;
  if (versionId !== undefined && versionId !== null && versionId !== "" && versionId !== "main")
    fail(
      "A version gets its own link on Tovrenic: share the project (without versionId), then share the version from the Tovrenic editor or the web MCP server.",
    );
  const published = isObject(project.published) ? project.published : null;
  if (!published) fail("Publish the video first: call request_export, wait until get_export_status shows it current, then share.");
  const publishedRevision = num(published!.editRevision);
  const revision = num(project.editRevision);
  if (publishedRevision !== revision)
    fail(
      `The published video is from revision ${publishedRevision} but the project is at revision ${revision}. Call request_export to render the latest edit first.`,
    );
  const cloud = isObject(project.cloud) ? project.cloud : null;
  if (cloud && cloud.editRevision === publishedRevision && visibility === "public" && text(cloud.shareUrl).includes("/v/"))
    return { videoId: id, cloudVideoId: cloud.videoId, shareUrl: cloud.shareUrl, visibility: "public", alreadyShared: true };
  if (!(await library.signedIn()))
    fail("Tovrenic Desktop is not signed in. Ask the owner to sign in under Settings → Tovrenic account, then try again.");
  const reply = await library.share({ id, makePublic: visibility === "public" });
  const after = isObject(reply) && isObject(reply.cloud) ? reply.cloud : {};
  return {
    videoId: id,
    cloudVideoId: after.videoId ?? null,
    shareUrl: present(after.shareUrl) ? after.shareUrl : null,
    visibility,
    alreadyShared: false,
  };
}

const videoIdSchema = { type: "string", description: "Project ID from list_videos (a recording on this computer)." };
const versionIdSchema = { type: "string", description: "Version ID from list_versions; omit or \"main\" for the recording's own edit." };
const listProperties = {
  location: { type: "string", enum: [...LOCATIONS] },
  sort: { type: "string", enum: [...SORTS] },
  limit: { type: "integer", minimum: 1, maximum: 500 },
  query: { type: "string", maxLength: 200 },
};

type Run = (library: LibraryService, args: Obj) => Promise<unknown>;

function tools<B extends LibraryBackend>(
  list: [string, string, string, Record<string, unknown>, Record<string, unknown>, Run][],
): Map<string, Tool<B>> {
  return new Map(
    list.map(([name, title, description, inputSchema, annotations, run]) => [
      name,
      defineTool<B>({ name, title, description, inputSchema, annotations, call: (backend, args) => run(service(backend), args) }),
    ]),
  );
}

export function libraryTools<B extends LibraryBackend>(): Map<string, Tool<B>> {
  return tools<B>([
    [
      "list_videos",
      "List videos",
      "Lists the recordings on this computer, and with type images or all its screenshots too, newest first.",
      schema({ type: { type: "string", enum: [...TYPES] }, ...listProperties }),
      readOnly,
      (library, args) => listVideos(library, args, "videos"),
    ],
    [
      "list_screenshots",
      "List screenshots",
      "Lists the screenshots on this computer, newest first.",
      schema(listProperties),
      readOnly,
      (library, args) => listVideos(library, { ...args, type: "images" }, "images"),
    ],
    [
      "get_video",
      "Get a video",
      "Reads a recording's edit state, revision, kept ranges, transcript status, render and Tovrenic copy. All times are source-time milliseconds on the original recording; cuts never shift later times.",
      schema({ videoId: videoIdSchema, versionId: versionIdSchema }, ["videoId"]),
      readOnly,
      getVideo,
    ],
    [
      "rename_video",
      "Rename a video",
      `Renames a recording on this computer. ${ONLY_RENAME}`,
      schema({ videoId: videoIdSchema, title: { type: "string", minLength: 1, maxLength: 200 } }, ["videoId", "title"]),
      { ...writes, idempotentHint: true },
      renameVideo,
    ],
    [
      "rename_screenshot",
      "Rename a screenshot",
      `Renames a screenshot on this computer. The screenshotId is the file name, so it changes: use the screenshotId in the result from now on. ${ONLY_RENAME}`,
      schema({ screenshotId: { type: "string" }, title: { type: "string", minLength: 1, maxLength: 200 } }, ["screenshotId", "title"]),
      { ...writes, idempotentHint: true },
      renameScreenshot,
    ],
    [
      "get_export_status",
      "Get render and share status",
      "Tells whether the published video is rendered for the current edit, still rendering or failed, and its Tovrenic copy.",
      schema({ videoId: videoIdSchema, versionId: versionIdSchema }, ["videoId"]),
      readOnly,
      exportStatus,
    ],
    [
      "share_video",
      "Share to Tovrenic",
      "Uploads the published video to Tovrenic and makes its link public or private. Only share when the owner asked you to.",
      schema({ videoId: videoIdSchema, versionId: versionIdSchema, visibility: { type: "string", enum: ["public", "private"] } }, [
        "videoId",
        "visibility",
      ]),
      { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: true },
      setSharing,
    ],
    [
      "delete_screenshot",
      "Move a screenshot to the Trash",
      "Moves a screenshot with its annotations to the Trash. Only delete when the owner asked you to.",
      schema({ screenshotId: { type: "string" } }, ["screenshotId"]),
      { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false },
      deleteScreenshot,
    ],
  ]);
}
