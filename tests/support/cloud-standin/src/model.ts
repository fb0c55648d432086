// The in-memory model of the cloud database's functions that the program calls: enough behaviour
// that a flow (upload, create a video, share it, sync it, import it back) can be followed end to
// end and read back through the control tables.
import { createHash } from "node:crypto";
import type { Identity, Row, State } from "./state.js";
import type { Storage } from "./storage.js";
import { clone, isObject, randomWord, type Json, type JsonObject } from "./util.js";
import { v, validate, type Validator } from "./validate.js";

export type Kind = "query" | "mutation" | "action";

// A failed call: `message` becomes the reply's errorMessage as it stands, `data` its errorData.
export class FunctionError extends Error {
  constructor(
    message: string,
    readonly data?: Json,
  ) {
    super(message);
  }
}

// What a handler throws for an ordinary failure: reported the way the database reports an
// uncaught error, with its stack listing.
export function fail(text: string): never {
  throw new FunctionError(`Uncaught Error: ${text}\n    at handler (standin/model.ts:1:1)`);
}

// A failure that carries structured data for the caller.
export function failWithData(text: string, data: Json): never {
  throw new FunctionError(`Uncaught ConvexError: ${text}`, data);
}

export interface Addresses {
  web: string;
  convex: string;
}

export interface CallContext {
  state: State;
  storage: Storage;
  identity: Identity | null;
  addresses: Addresses;
}

interface FunctionDef {
  kind: Kind;
  args?: Validator;
  handler: (ctx: CallContext, args: JsonObject) => Json | Promise<Json>;
}

const KIND_NAMES: Record<Kind, string> = { query: "Query", mutation: "Mutation", action: "Action" };

const functions = new Map<string, FunctionDef>();

export function define(path: string, kind: Kind, args: Record<string, Validator> | null, handler: FunctionDef["handler"]) {
  functions.set(path, { kind, args: args ? v.object(args) : undefined, handler });
}

// Runs one function as the backend would: finds it, checks the call kind and the arguments.
export async function runFunction(ctx: CallContext, kind: Kind, path: string, args: Json): Promise<Json> {
  const def = functions.get(path);
  if (!def) throw new FunctionError(`Could not find public function for '${path}'. Did you forget to deploy it?`);
  if (def.kind !== kind)
    throw new FunctionError(
      `Trying to execute ${path} as ${KIND_NAMES[kind]}, but it is defined as ${KIND_NAMES[def.kind]}.`,
    );
  const given = args === null || args === undefined ? {} : args;
  if (def.args) {
    const error = validate(def.args, given);
    if (error) throw new FunctionError(error);
  } else if (!isObject(given)) {
    throw new FunctionError(`ArgumentValidationError: Value does not match validator.\nPath: .\nValue: ${JSON.stringify(given)}\nValidator: v.object({})`);
  }
  return clone((await def.handler(ctx, given as JsonObject)) ?? null);
}

// ---- who may see what

export function signedIn(ctx: CallContext): Identity {
  if (!ctx.identity) fail("Not signed in");
  return ctx.identity;
}

function roleIn(ctx: CallContext, orgId: string): string | undefined {
  const entry = ctx.state.user.organizations.find((org) => org.orgId === orgId);
  if (!entry) return undefined;
  return entry.isOwner === true ? "owner" : entry.role;
}

// Rows of the caller's tenant: the organization's, or the person's own outside organizations.
export function visible(ctx: CallContext, row: Row): boolean {
  const identity = ctx.identity;
  if (!identity) return false;
  if (identity.orgId) return row.orgId === identity.orgId;
  return (row.orgId ?? null) === null && row.ownerId === identity.userId;
}

export function mayChange(ctx: CallContext, row: Row): boolean {
  const identity = ctx.identity;
  if (!identity || !visible(ctx, row)) return false;
  if (row.ownerId === identity.userId) return true;
  const role = identity.orgId ? roleIn(ctx, identity.orgId) : undefined;
  return role === "org:admin" || role === "owner";
}

export function owned(ctx: CallContext): JsonObject {
  const identity = signedIn(ctx);
  return { ownerId: identity.userId, orgId: identity.orgId };
}

function videoFor(ctx: CallContext, videoId: Json, change: boolean): Row {
  signedIn(ctx);
  const video = ctx.state.tables.get("videos", videoId);
  if (!video) fail("Video not found");
  if (!visible(ctx, video)) fail("Not authorized to view this video");
  if (change && !mayChange(ctx, video)) fail("Not authorized to change this video");
  return video;
}

export function storedFile(ctx: CallContext, storageId: Json) {
  const stored = typeof storageId === "string" ? ctx.state.files.get(storageId) : undefined;
  if (!stored) fail(`Storage file ${String(storageId)} not found`);
  return stored;
}

export function mediaUrl(ctx: CallContext, storageId: Json): Json {
  return typeof storageId === "string" && ctx.state.files.has(storageId)
    ? ctx.storage.mediaUrl(ctx.addresses.convex, storageId)
    : null;
}

export function shareToken(): string {
  return randomWord(12);
}

// ---- organizations

define("organizations:mine", "query", {}, (ctx) => {
  signedIn(ctx);
  return { organizations: ctx.state.user.organizations as Json };
});

// ---- multipart storage uploads

define(
  "multipartUploads:begin",
  "action",
  { fileName: v.string(), contentType: v.string(), sizeBytes: v.number(), videoId: v.optional(v.id("videos")) },
  (ctx, args) => {
    const size = args.sizeBytes as number;
    if (!Number.isInteger(size) || size < 0) fail("sizeBytes must be a whole number");
    if (args.videoId !== undefined) videoFor(ctx, args.videoId, true);
    const partSizeBytes = ctx.state.partSizeBytes;
    const partCount = Math.ceil(size / partSizeBytes);
    const session = ctx.state.tables.insert("multipartUploads", {
      ...owned(ctx),
      fileName: args.fileName,
      contentType: args.contentType,
      sizeBytes: size,
      videoId: args.videoId ?? null,
      partSizeBytes,
      partCount,
      status: "open",
      parts: [],
      storageId: null,
    });
    return { sessionId: session._id, partSizeBytes, partCount };
  },
);

function openSession(ctx: CallContext, sessionId: Json): Row {
  signedIn(ctx);
  const session = ctx.state.tables.get("multipartUploads", sessionId);
  if (!session || !visible(ctx, session)) fail("Upload session not found");
  if (session.status !== "open") fail(`Upload session is ${session.status}`);
  return session;
}

function partNumberOf(session: Row, value: Json): number {
  const partNumber = value as number;
  if (!Number.isInteger(partNumber) || partNumber < 1 || partNumber > Math.max(1, session.partCount as number))
    fail(`Part number ${partNumber} is out of range`);
  return partNumber;
}

define("multipartUploads:signPart", "action", { sessionId: v.string(), partNumber: v.number() }, (ctx, args) => {
  const session = openSession(ctx, args.sessionId);
  const partNumber = partNumberOf(session, args.partNumber);
  return { url: ctx.storage.sign(ctx.addresses.convex, session._id, partNumber) };
});

define(
  "multipartUploadData:recordPart",
  "mutation",
  { sessionId: v.string(), partNumber: v.number(), etag: v.string(), sizeBytes: v.number() },
  (ctx, args) => {
    const session = openSession(ctx, args.sessionId);
    const partNumber = partNumberOf(session, args.partNumber);
    const received = ctx.storage.parts.get(session._id)?.get(partNumber);
    if (!received) fail(`Part ${partNumber} was never uploaded`);
    if (received.etag !== args.etag) fail(`Part ${partNumber} has the ETag ${received.etag}, not ${String(args.etag)}`);
    if (received.size !== args.sizeBytes) fail(`Part ${partNumber} holds ${received.size} bytes, not ${String(args.sizeBytes)}`);
    const parts = (session.parts as JsonObject[]).filter((part) => part.partNumber !== partNumber);
    parts.push({ partNumber, etag: args.etag, sizeBytes: args.sizeBytes, sha256: received.sha256 });
    parts.sort((a, b) => (a.partNumber as number) - (b.partNumber as number));
    ctx.state.tables.patch("multipartUploads", session._id, { parts });
    return null;
  },
);

define("multipartUploads:complete", "action", { sessionId: v.string() }, async (ctx, args) => {
  const session = openSession(ctx, args.sessionId);
  const recorded = session.parts as JsonObject[];
  for (let number = 1; number <= recorded.length; number++) {
    if (!recorded.some((part) => part.partNumber === number)) fail(`Part ${number} was never recorded`);
  }
  const stored = await ctx.storage.completeSession(
    session._id,
    recorded.map((part) => part.partNumber as number),
    session.contentType as string,
    session.fileName as string,
  );
  ctx.state.tables.patch("multipartUploads", session._id, { status: "completed", storageId: stored.storageId });
  return stored.storageId;
});

define("multipartUploads:abort", "action", { sessionId: v.string() }, (ctx, args) => {
  signedIn(ctx);
  const session = ctx.state.tables.get("multipartUploads", args.sessionId);
  if (!session || !visible(ctx, session)) fail("Upload session not found");
  if (session.status === "open") ctx.state.tables.patch("multipartUploads", session._id, { status: "aborted" });
  ctx.storage.forgetSession(session._id);
  return null;
});

// ---- videos

const cta = v.nullable(v.object({ label: v.string(), url: v.string() }));

define(
  "videoActions:create",
  "action",
  {
    title: v.string(),
    storageId: v.string(),
    durationMs: v.number(),
    mode: v.union(v.literal("screen"), v.literal("camera")),
    mimeType: v.string(),
    sizeBytes: v.number(),
    derivedFromVideoId: v.optional(v.id("videos")),
    derivedAspect: v.optional(v.string()),
    thumbnailStorageId: v.optional(v.string()),
    audioStorageId: v.optional(v.string()),
    width: v.optional(v.number()),
    height: v.optional(v.number()),
    skipTranscription: v.optional(v.boolean()),
  },
  (ctx, args) => {
    const stored = storedFile(ctx, args.storageId);
    const thumbnail = args.thumbnailStorageId === undefined ? null : storedFile(ctx, args.thumbnailStorageId).storageId;
    const audio = args.audioStorageId === undefined ? null : storedFile(ctx, args.audioStorageId).storageId;
    if (args.derivedFromVideoId !== undefined) videoFor(ctx, args.derivedFromVideoId, false);
    const video = ctx.state.tables.insert("videos", {
      ...owned(ctx),
      title: args.title,
      description: "",
      storageId: stored.storageId,
      durationMs: args.durationMs,
      mode: args.mode,
      mimeType: args.mimeType,
      sizeBytes: args.sizeBytes,
      derivedFromVideoId: args.derivedFromVideoId ?? null,
      derivedAspect: args.derivedAspect ?? null,
      visibility: "private",
      shareToken: null,
      hasPassword: false,
      allowComments: true,
      allowReactions: true,
      allowDownload: false,
      cta: null,
      thumbnailStorageId: thumbnail,
      audioStorageId: audio,
      width: args.width ?? null,
      height: args.height ?? null,
      transcript: null,
      transcriptStatus: args.skipTranscription === true ? "client" : "pending",
      editRevision: 0,
      createdAt: Date.now(),
      analytics: { totalViews: 0, uniqueViewers: 0, avgPercentWatched: 0, completionRate: 0 },
    });
    return { videoId: video._id };
  },
);

function videoRecord(ctx: CallContext, video: Row): JsonObject {
  const { analytics: _analytics, ownerId: _owner, ...fields } = video;
  const url = mediaUrl(ctx, video.storageId);
  return {
    ...fields,
    url,
    screenUrl: url,
    cameraUrl: mediaUrl(ctx, video.cameraStorageId ?? null),
    thumbnailUrl: mediaUrl(ctx, video.thumbnailStorageId ?? null),
    audioUrl: mediaUrl(ctx, video.audioStorageId ?? null),
    audience: video.visibility === "public" ? "people" : video.orgId ? "org" : "private",
  };
}

define("videos:get", "query", { videoId: v.id("videos"), editStateVersion: v.optional(v.number()) }, (ctx, args) => {
  signedIn(ctx);
  const video = ctx.state.tables.get("videos", args.videoId);
  if (!video) return null;
  if (!visible(ctx, video)) fail("Not authorized to view this video");
  return videoRecord(ctx, video);
});

define("videos:list", "query", {}, (ctx) => {
  signedIn(ctx);
  return ctx.state.tables
    .rows("videos")
    .filter((video) => visible(ctx, video))
    .sort((a, b) => Number(b.createdAt ?? b._creationTime) - Number(a.createdAt ?? a._creationTime))
    .map((video) => videoRecord(ctx, video));
});

define(
  "videos:update",
  "mutation",
  {
    videoId: v.id("videos"),
    title: v.optional(v.string()),
    description: v.optional(v.string()),
    allowComments: v.optional(v.boolean()),
    allowReactions: v.optional(v.boolean()),
    allowDownload: v.optional(v.boolean()),
    cta: v.optional(cta),
  },
  (ctx, args) => {
    const video = videoFor(ctx, args.videoId, true);
    const { videoId: _id, ...change } = args;
    if (typeof change.title === "string" && change.title.trim() === "") fail("Enter a title");
    ctx.state.tables.patch("videos", video._id, change);
    return null;
  },
);

define("videos:analytics", "query", { videoId: v.id("videos") }, (ctx, args) => {
  const video = videoFor(ctx, args.videoId, false);
  return video.analytics ?? { totalViews: 0, uniqueViewers: 0, avgPercentWatched: 0, completionRate: 0 };
});

define(
  "videoShares:setVisibility",
  "action",
  { videoId: v.id("videos"), visibility: v.union(v.literal("public"), v.literal("private")) },
  (ctx, args) => {
    const video = videoFor(ctx, args.videoId, true);
    const token = args.visibility === "public" ? ((video.shareToken as string | null) ?? shareToken()) : null;
    ctx.state.tables.patch("videos", video._id, {
      visibility: args.visibility,
      shareToken: token ?? video.shareToken ?? null,
    });
    return { shareToken: token };
  },
);

define("videoShares:regenerate", "action", { videoId: v.id("videos") }, (ctx, args) => {
  const video = videoFor(ctx, args.videoId, true);
  const token = shareToken();
  ctx.state.tables.patch("videos", video._id, { shareToken: token });
  return { shareToken: token };
});

// Keeps one password per row of `owner` in the table `table` (an empty or null one removes it);
// answers whether one is set.
export function storePassword(ctx: CallContext, table: string, owner: string, id: string, given: Json): boolean {
  const password = typeof given === "string" && given !== "" ? given : null;
  const existing = ctx.state.tables.rows(table).find((row) => row[owner] === id);
  if (existing) ctx.state.tables.remove(table, existing._id);
  if (password !== null) ctx.state.tables.insert(table, { [owner]: id, password });
  return password !== null;
}

define("videoPasswords:setPassword", "action", { videoId: v.id("videos"), password: v.nullable(v.string()) }, (ctx, args) => {
  const video = videoFor(ctx, args.videoId, true);
  ctx.state.tables.patch("videos", video._id, { hasPassword: storePassword(ctx, "videoPasswords", "videoId", video._id, args.password) });
  return null;
});

define("videoActions:replaceThumbnail", "action", { videoId: v.id("videos"), storageId: v.string() }, (ctx, args) => {
  const video = videoFor(ctx, args.videoId, true);
  const stored = storedFile(ctx, args.storageId);
  ctx.state.tables.patch("videos", video._id, { thumbnailStorageId: stored.storageId });
  return null;
});

const timedText = v.object({ text: v.string(), start: v.number(), end: v.number() });

define(
  "videoTranscriptEditing:saveClientTranscript",
  "mutation",
  {
    videoId: v.id("videos"),
    segments: v.array(timedText),
    wordChunks: v.array(v.array(timedText)),
    language: v.optional(v.string()),
  },
  (ctx, args) => {
    const video = videoFor(ctx, args.videoId, true);
    ctx.state.tables.patch("videos", video._id, {
      transcript: { segments: args.segments, wordChunks: args.wordChunks, wordTiming: "word", language: args.language ?? null },
      transcriptStatus: "ready",
    });
    return null;
  },
);

// ---- desktop sync

define("desktopSync:status", "query", { videoId: v.id("videos") }, (ctx, args) => {
  const video = videoFor(ctx, args.videoId, false);
  return { canUpdate: mayChange(ctx, video), editRevision: (video.editRevision as number) ?? 0 };
});

define(
  "desktopSync:versions",
  "query",
  { videoId: v.id("videos"), editStateVersion: v.optional(v.number()) },
  (ctx, args) => {
    const video = videoFor(ctx, args.videoId, false);
    return {
      versions: (video.versions as Json) ?? [],
      defaultVersionId: (video.defaultVersionId as Json) ?? null,
      mainVersionName: (video.mainVersionName as Json) ?? null,
    };
  },
);

define(
  "desktopSync:apply",
  "action",
  {
    videoId: v.id("videos"),
    kind: v.union(v.literal("edits"), v.literal("replace")),
    expectedRevision: v.number(),
    overwrite: v.boolean(),
    storageId: v.string(),
    mimeType: v.string(),
    durationMs: v.number(),
    width: v.optional(v.number()),
    height: v.optional(v.number()),
    editState: v.optional(v.any()),
    zoomEffects: v.optional(v.array(v.any())),
    versions: v.optional(v.array(v.any())),
    defaultVersionId: v.optional(v.string()),
    mainVersionName: v.optional(v.string()),
    thumbnailStorageId: v.optional(v.string()),
    keepAudio: v.optional(v.boolean()),
    audioStorageId: v.optional(v.string()),
    skipTranscription: v.optional(v.boolean()),
  },
  (ctx, args) => {
    const video = videoFor(ctx, args.videoId, true);
    const revision = (video.editRevision as number) ?? 0;
    if (!args.overwrite && args.expectedRevision !== revision)
      failWithData("This video was edited on the web.", { code: "edited_on_web", editRevision: revision });
    const stored = storedFile(ctx, args.storageId);
    const change: JsonObject = {
      storageId: stored.storageId,
      mimeType: args.mimeType,
      durationMs: args.durationMs,
      sizeBytes: stored.size,
      editRevision: revision + 1,
    };
    if (args.width !== undefined) change.width = args.width;
    if (args.height !== undefined) change.height = args.height;
    let versions: JsonObject[] = [];
    if (args.kind === "edits") {
      change.editState = args.editState ?? null;
      change.zoomEffects = args.zoomEffects ?? [];
      if (args.versions !== undefined) {
        versions = (args.versions as Json[]).filter(isObject).map((entry) => ({ ...entry, editRevision: revision + 1 }));
        change.versions = versions;
      }
      if (args.defaultVersionId !== undefined) change.defaultVersionId = args.defaultVersionId;
      if (args.mainVersionName !== undefined) change.mainVersionName = args.mainVersionName;
    } else {
      if (args.thumbnailStorageId !== undefined) change.thumbnailStorageId = storedFile(ctx, args.thumbnailStorageId).storageId;
      if (args.audioStorageId !== undefined) change.audioStorageId = storedFile(ctx, args.audioStorageId).storageId;
      else if (args.keepAudio !== true) change.audioStorageId = null;
      if (args.skipTranscription !== true) change.transcriptStatus = "pending";
    }
    ctx.state.tables.patch("videos", video._id, change);
    return {
      editRevision: revision + 1,
      versions: versions.map((entry) => ({ versionId: entry.versionId ?? null, editRevision: revision + 1 })),
    };
  },
);

// ---- screenshots

define(
  "screenshots:create",
  "action",
  { title: v.string(), storageId: v.string(), shared: v.boolean(), width: v.optional(v.number()), height: v.optional(v.number()) },
  (ctx, args) => {
    const stored = storedFile(ctx, args.storageId);
    const token = shareToken();
    ctx.state.tables.insert("screenshots", {
      ...owned(ctx),
      title: args.title,
      storageId: stored.storageId,
      shared: args.shared,
      width: args.width ?? null,
      height: args.height ?? null,
      shareToken: token,
      createdAt: Date.now(),
    });
    return { shareToken: token };
  },
);

define("screenshots:list", "query", {}, (ctx) => {
  signedIn(ctx);
  return ctx.state.tables
    .rows("screenshots")
    .filter((shot) => visible(ctx, shot))
    .map((shot) => {
      const { ownerId: _owner, ...fields } = shot;
      return { ...fields, url: mediaUrl(ctx, shot.storageId) };
    });
});

export function passwordMatches(state: State, videoId: string, password: string): boolean {
  const row = state.tables.rows("videoPasswords").find((entry) => entry.videoId === videoId);
  if (!row) return true;
  const a = createHash("sha256").update(String(row.password)).digest();
  const b = createHash("sha256").update(password).digest();
  return a.equals(b);
}

