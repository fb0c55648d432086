// Cloud guides ("sops"): creation by uid, image assets, revisioned saves with conflicts, publishing
// into numbered versions, sharing, and the guide's video blocks.
import {
  define,
  fail,
  failWithData,
  mayChange,
  mediaUrl,
  owned,
  shareToken,
  signedIn,
  storedFile,
  storePassword,
  visible,
  type CallContext,
} from "./model.js";
import type { Row } from "./state.js";
import { isObject, newId, randomWord, type Json, type JsonObject } from "./util.js";
import { v } from "./validate.js";

function guide(ctx: CallContext, sopId: Json, change = false): Row {
  signedIn(ctx);
  const sop = ctx.state.tables.get("sops", sopId);
  if (!sop || !visible(ctx, sop)) failWithData("Guide not found", { code: "SOP_NOT_FOUND", message: "Guide not found" });
  if (change && !mayChange(ctx, sop)) fail("Not authorized to change this guide");
  return sop;
}

function checkRevision(sop: Row, expected: Json, force = false): void {
  if (!force && expected !== sop.revision)
    failWithData("The guide changed on Tovrenic.", {
      code: "SOP_CONFLICT",
      message: "This guide was changed somewhere else since you opened it.",
      revision: sop.revision,
    });
}

function stepCount(document: Json | undefined): number {
  if (!isObject(document)) return 0;
  if (Array.isArray(document.steps)) return document.steps.length;
  if (Array.isArray(document.blocks)) return document.blocks.length;
  return 0;
}

// Pre-signed addresses of the guide's images, keyed by asset id.
function assetUrls(ctx: CallContext, sop: Row): JsonObject {
  const urls: JsonObject = {};
  for (const asset of ctx.state.tables.rows("sopAssets")) {
    if (asset.sopId !== sop._id) continue;
    const url = mediaUrl(ctx, asset.storageId);
    if (typeof url === "string") urls[asset._id] = `${url}?X-Amz-Signature=${randomWord(16)}`;
  }
  return urls;
}

function write(ctx: CallContext, sop: Row, change: JsonObject): Row {
  return ctx.state.tables.patch("sops", sop._id, { ...change, updatedAt: Date.now() })!;
}

function newGuide(ctx: CallContext, fields: JsonObject): Row {
  const now = Date.now();
  return ctx.state.tables.insert("sops", {
    ...owned(ctx),
    uid: null,
    title: "Untitled guide",
    summary: "",
    category: "",
    status: "draft",
    document: null,
    revision: 0,
    publishedVersion: null,
    publishedRevision: null,
    unpublishedChanges: false,
    access: "private",
    shareToken: shareToken(),
    hasPassword: false,
    allowEmbed: false,
    allowDownload: false,
    viewCount: 0,
    coverUrl: null,
    stepCount: 0,
    sourceVideoId: null,
    videoBlocks: [],
    createdAt: now,
    updatedAt: now,
    ...fields,
  });
}

define("sops:create", "mutation", { uid: v.optional(v.string()), title: v.optional(v.string()), sourceVideoId: v.optional(v.string()) }, (ctx, args) => {
  signedIn(ctx);
  if (typeof args.uid === "string") {
    const existing = ctx.state.tables.rows("sops").find((sop) => sop.uid === args.uid && visible(ctx, sop));
    if (existing) return { sopId: existing._id, uid: existing.uid, revision: existing.revision, existed: true };
  }
  // A cloud copy exists from revision 1 on: the first save of a new guide expects 1.
  const sop = newGuide(ctx, {
    revision: 1,
    uid: args.uid ?? null,
    title: (args.title as string | undefined) || "Untitled guide",
    sourceVideoId: args.sourceVideoId ?? null,
  });
  return { sopId: sop._id, uid: sop.uid, revision: sop.revision, existed: false };
});

define(
  "sops:registerAsset",
  "action",
  { sopId: v.string(), storageId: v.string(), role: v.union(v.literal("image"), v.literal("source")), width: v.optional(v.number()), height: v.optional(v.number()) },
  (ctx, args) => {
    const sop = guide(ctx, args.sopId, true);
    const stored = storedFile(ctx, args.storageId);
    const asset = ctx.state.tables.insert("sopAssets", {
      ...owned(ctx),
      sopId: sop._id,
      storageId: stored.storageId,
      role: args.role,
      width: args.width ?? null,
      height: args.height ?? null,
    });
    return { assetId: asset._id, url: assetUrls(ctx, sop)[asset._id] ?? null };
  },
);

define("sops:save", "mutation", { sopId: v.string(), document: v.any(), expectedRevision: v.number(), force: v.boolean() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  checkRevision(sop, args.expectedRevision, args.force === true);
  const document = args.document;
  const title = isObject(document) && typeof document.title === "string" && document.title ? document.title : sop.title;
  const saved = write(ctx, sop, {
    document,
    title,
    stepCount: stepCount(document),
    revision: (sop.revision as number) + 1,
    unpublishedChanges: true,
  });
  return { revision: saved.revision };
});

// An imported document keeps only images among the guide's own assets: a step loses another
// image, an image block goes.
function withOwnImages(ctx: CallContext, sop: Row, document: Json): { document: Json; droppedImages: number } {
  if (!isObject(document) || !Array.isArray(document.blocks)) return { document, droppedImages: 0 };
  const own = new Set(ctx.state.tables.rows("sopAssets").filter((asset) => asset.sopId === sop._id).map((asset) => asset._id));
  let droppedImages = 0;
  const blocks = document.blocks.flatMap((block): Json[] => {
    if (!isObject(block) || !isObject(block.image) || own.has(block.image.assetId as string)) return [block];
    droppedImages++;
    if (block.kind === "image") return [];
    const { image: _image, ...rest } = block;
    return [rest];
  });
  return { document: { ...document, blocks }, droppedImages };
}

define(
  "sops:importDocument",
  "mutation",
  { sopId: v.string(), document: v.any(), expectedRevision: v.number(), markImported: v.optional(v.boolean()) },
  (ctx, args) => {
    const sop = guide(ctx, args.sopId, true);
    checkRevision(sop, args.expectedRevision);
    const { document, droppedImages } = withOwnImages(ctx, sop, args.document);
    const saved = write(ctx, sop, {
      document,
      stepCount: stepCount(document),
      revision: (sop.revision as number) + 1,
      imported: args.markImported === true,
      unpublishedChanges: true,
    });
    return { revision: saved.revision, droppedImages };
  },
);

function guideRecord(ctx: CallContext, sop: Row): JsonObject {
  const { ownerId: _owner, ...fields } = sop;
  return { ...fields, assetUrls: assetUrls(ctx, sop) };
}

define("sops:get", "query", { sopId: v.string() }, (ctx, args) => {
  signedIn(ctx);
  const sop = ctx.state.tables.get("sops", args.sopId);
  return sop && visible(ctx, sop) ? guideRecord(ctx, sop) : null;
});

define("sops:list", "query", {}, (ctx) => {
  signedIn(ctx);
  return ctx.state.tables
    .rows("sops")
    .filter((sop) => visible(ctx, sop))
    .sort((a, b) => Number(b.updatedAt ?? b._creationTime) - Number(a.updatedAt ?? a._creationTime))
    .map((sop) => {
      const { document: _document, ownerId: _owner, videoBlocks: _blocks, ...fields } = sop;
      return fields;
    });
});

define("sops:duplicate", "mutation", { sopId: v.string() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId);
  const { _id, _creationTime, ownerId: _owner, orgId: _org, uid: _uid, ...fields } = sop;
  const copy = newGuide(ctx, { ...fields, title: `${String(sop.title)} (copy)`, status: "draft", publishedVersion: null, publishedRevision: null, revision: 0, shareToken: shareToken(), viewCount: 0 });
  return { sopId: copy._id };
});

define("sops:setArchived", "mutation", { sopId: v.string(), archived: v.boolean() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  write(ctx, sop, { status: args.archived ? "archived" : sop.publishedVersion ? "published" : "draft" });
  return null;
});

define("sops:remove", "mutation", { sopId: v.string() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  ctx.state.tables.remove("sops", sop._id);
  return null;
});

define("sops:publish", "mutation", { sopId: v.string(), changeNote: v.optional(v.string()), expectedRevision: v.number() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  checkRevision(sop, args.expectedRevision);
  const version = ((sop.publishedVersion as number | null) ?? 0) + 1;
  ctx.state.tables.insert("sopVersions", {
    sopId: sop._id,
    number: version,
    document: sop.document ?? null,
    title: sop.title,
    changeNote: args.changeNote ?? "",
    stepCount: sop.stepCount ?? 0,
    publishedAt: Date.now(),
  });
  write(ctx, sop, { publishedVersion: version, publishedRevision: sop.revision, unpublishedChanges: false, status: "published" });
  return { version, revision: sop.revision };
});

define("sops:versions", "query", { sopId: v.string() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId);
  return ctx.state.tables
    .rows("sopVersions")
    .filter((entry) => entry.sopId === sop._id)
    .sort((a, b) => (b.number as number) - (a.number as number))
    .map((entry) => ({
      number: entry.number,
      publishedAt: entry.publishedAt,
      changeNote: entry.changeNote,
      stepCount: entry.stepCount,
      live: entry.number === sop.publishedVersion,
    }));
});

function version(ctx: CallContext, sop: Row, number: Json): Row | undefined {
  return ctx.state.tables.rows("sopVersions").find((entry) => entry.sopId === sop._id && entry.number === number);
}

define("sops:getVersion", "query", { sopId: v.string(), number: v.number() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId);
  const entry = version(ctx, sop, args.number);
  return entry ? { ...entry, assetUrls: assetUrls(ctx, sop) } : null;
});

define("sops:restoreVersion", "mutation", { sopId: v.string(), number: v.number(), expectedRevision: v.number() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  checkRevision(sop, args.expectedRevision);
  const entry = version(ctx, sop, args.number);
  if (!entry) fail(`Version ${String(args.number)} not found`);
  const saved = write(ctx, sop, { document: entry.document, stepCount: entry.stepCount, revision: (sop.revision as number) + 1, unpublishedChanges: true });
  return { revision: saved.revision };
});

define("sops:exportData", "query", { sopId: v.string(), draft: v.optional(v.boolean()) }, (ctx, args) => {
  const sop = guide(ctx, args.sopId);
  const published = args.draft === false ? version(ctx, sop, sop.publishedVersion ?? null) : undefined;
  if (args.draft === false && !published) fail("This guide has no published version");
  return {
    sopId: sop._id,
    title: published?.title ?? sop.title,
    document: published?.document ?? sop.document ?? null,
    version: published?.number ?? null,
    assetUrls: assetUrls(ctx, sop),
  };
});

define(
  "sops:setAccess",
  "mutation",
  { sopId: v.string(), access: v.string(), allowEmbed: v.optional(v.boolean()), allowDownload: v.optional(v.boolean()) },
  (ctx, args) => {
    const sop = guide(ctx, args.sopId, true);
    const change: JsonObject = { access: args.access };
    if (args.allowEmbed !== undefined) change.allowEmbed = args.allowEmbed;
    if (args.allowDownload !== undefined) change.allowDownload = args.allowDownload;
    write(ctx, sop, change);
    return null;
  },
);

define("sops:regenerateLink", "mutation", { sopId: v.string() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  const token = shareToken();
  write(ctx, sop, { shareToken: token });
  return { shareToken: token };
});

define("sopPasswords:setPassword", "action", { sopId: v.string(), password: v.nullable(v.string()) }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  write(ctx, sop, { hasPassword: storePassword(ctx, "sopPasswords", "sopId", sop._id, args.password) });
  return null;
});

define("sops:insights", "query", { sopId: v.string() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId);
  const views = Number(sop.viewCount ?? 0);
  return { viewCount: views, uniqueViewers: views, completedViewers: 0, reachedByStep: [] };
});

define("sopVideos:appendBlocks", "mutation", { sopId: v.string(), blocks: v.array(v.any()), mainVideo: v.optional(v.any()) }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  const change: JsonObject = { videoBlocks: [...((sop.videoBlocks as Json[]) ?? []), ...(args.blocks as Json[])] };
  if (args.mainVideo !== undefined) change.mainVideo = args.mainVideo;
  write(ctx, sop, change);
  return null;
});

define("sopVideos:replaceBlock", "mutation", { sopId: v.string(), block: v.any() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId, true);
  const blocks = ((sop.videoBlocks as Json[]) ?? []).slice();
  const id = isObject(args.block) ? args.block.id : undefined;
  const index = blocks.findIndex((block) => isObject(block) && id !== undefined && block.id === id);
  if (index < 0) fail("That video block is not in the guide");
  blocks[index] = args.block;
  write(ctx, sop, { videoBlocks: blocks });
  return null;
});

define("sopVideos:videoChoices", "query", { query: v.optional(v.string()) }, (ctx, args) => {
  signedIn(ctx);
  const query = String(args.query ?? "").toLowerCase();
  return ctx.state.tables
    .rows("videos")
    .filter((video) => visible(ctx, video) && String(video.title).toLowerCase().includes(query))
    .map((video) => ({
      _id: video._id,
      videoId: video._id,
      title: video.title,
      durationMs: video.durationMs,
      thumbnailUrl: mediaUrl(ctx, video.thumbnailStorageId ?? null),
      visibility: video.visibility ?? "private",
      hasPassword: video.hasPassword === true,
      sharePath: typeof video.shareToken === "string" ? `/v/${video.shareToken}` : null,
      createdAt: video.createdAt ?? video._creationTime,
    }));
});

define("sopVideos:forSop", "query", { sopId: v.string() }, (ctx, args) => {
  const sop = guide(ctx, args.sopId);
  return (sop.videoBlocks as Json) ?? [];
});

// The file storage module: an address to PUT one file to, under a key that becomes its storage id
// once the upload is reported back.
define("fileStorage:generateUploadUrl", "mutation", {}, (ctx) => {
  signedIn(ctx);
  const key = newId();
  const signature = randomWord(24);
  ctx.state.tables.insert("uploadKeys", { ...owned(ctx), key, signature, synced: false });
  return { url: `${ctx.addresses.convex}/storage/object/${key}?X-Signature=${signature}`, key };
});

define("fileStorage:syncMetadata", "mutation", { key: v.string() }, (ctx, args) => {
  signedIn(ctx);
  const grant = ctx.state.tables.rows("uploadKeys").find((row) => row.key === args.key);
  if (!grant) fail(`Unknown upload key ${String(args.key)}`);
  const stored = storedFile(ctx, args.key);
  ctx.state.tables.patch("uploadKeys", grant._id, { synced: true, size: stored.size, contentType: stored.contentType });
  return null;
});
