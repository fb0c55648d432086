// Functions the program passes through for the page and its agent (documentation, bug reports,
// media shelf and voice-over, social presets, AI video tasks): their replies are the cloud's
// business, so the model keeps what it is sent in tables and answers it back in plain shapes.
import { define, fail, failWithData, mediaUrl, owned, signedIn, storedFile, visible, type CallContext, type Kind } from "./model.js";
import type { Row } from "./state.js";
import { randomWord, type Json, type JsonObject } from "./util.js";

function mine(ctx: CallContext, table: string, filter: (row: Row) => boolean = () => true): Row[] {
  signedIn(ctx);
  return ctx.state.tables.rows(table).filter((row) => visible(ctx, row) && filter(row));
}

function row(ctx: CallContext, table: string, id: Json): Row | undefined {
  signedIn(ctx);
  const found = ctx.state.tables.get(table, id);
  return found && visible(ctx, found) ? found : undefined;
}

function existing(ctx: CallContext, table: string, id: Json, what: string): Row {
  const found = row(ctx, table, id);
  if (!found) fail(`${what} not found`);
  return found;
}

function without(args: JsonObject, ...keys: string[]): JsonObject {
  const rest = { ...args };
  for (const key of keys) delete rest[key];
  return rest;
}

// A per-tenant settings record: the last saved values over the defaults.
function settingsRow(ctx: CallContext, table: string, defaults: JsonObject): Row {
  return mine(ctx, table)[0] ?? ctx.state.tables.insert(table, { ...owned(ctx), ...defaults });
}

function list(path: string, table: string, filterKey?: string) {
  define(path, "query", null, (ctx, args) =>
    mine(ctx, table, (entry) => !filterKey || args[filterKey] === undefined || entry[filterKey] === args[filterKey]),
  );
}

function get(path: string, table: string, idKey: string) {
  define(path, "query", null, (ctx, args) => row(ctx, table, args[idKey]) ?? null);
}

function create(path: string, kind: Kind, table: string, idKey: string, defaults: JsonObject = {}) {
  define(path, kind, null, (ctx, args) => {
    const created = ctx.state.tables.insert(table, { ...owned(ctx), ...defaults, ...args, revision: 0 });
    return { [idKey]: created._id, revision: 0 };
  });
}

function update(path: string, table: string, idKey: string, what: string) {
  define(path, "mutation", null, (ctx, args) => {
    const found = existing(ctx, table, args[idKey], what);
    ctx.state.tables.patch(table, found._id, without(args, idKey));
    return null;
  });
}

// A save that carries the revision it started from; a different one is refused with error data.
function revisioned(ctx: CallContext, table: string, found: Row, change: JsonObject, expected: Json | undefined): { revision: number } {
  if (expected !== undefined && expected !== found.revision)
    failWithData("It changed on Tovrenic.", { code: "CONFLICT", message: "It was changed somewhere else since you opened it.", revision: found.revision ?? 0 });
  const revision = Number(found.revision ?? 0) + 1;
  ctx.state.tables.patch(table, found._id, { ...change, revision, updatedAt: Date.now() });
  return { revision };
}

// ---- documentation

define("docArticles:list", "query", null, (ctx) =>
  mine(ctx, "docArticles").map((article) => without(article, "document", "ownerId")),
);
get("docArticles:get", "docArticles", "articleId");
define("docArticles:recordingContext", "query", null, (ctx, args) => {
  const video = args.videoId !== undefined ? row(ctx, "videos", args.videoId) : undefined;
  return {
    video: video ? { _id: video._id, title: video.title, durationMs: video.durationMs, transcript: video.transcript ?? null } : null,
    sop: args.sopId !== undefined ? (row(ctx, "sops", args.sopId) ?? null) : null,
    article: args.articleId !== undefined ? (row(ctx, "docArticles", args.articleId) ?? null) : null,
  };
});
create("docArticles:create", "mutation", "docArticles", "articleId", { title: "Untitled article", document: null, summary: "", categoryId: null });
define("docArticles:save", "mutation", null, (ctx, args) => {
  const article = existing(ctx, "docArticles", args.articleId, "Article");
  return revisioned(ctx, "docArticles", article, { document: args.document ?? null }, args.expectedRevision);
});
define("docArticles:exportData", "query", null, (ctx, args) => {
  const article = existing(ctx, "docArticles", args.articleId, "Article");
  const translation = args.lang !== undefined ? ctx.state.tables.rows("kbTranslations").find((entry) => entry.articleId === article._id && entry.lang === args.lang) : undefined;
  return { articleId: article._id, title: article.title, document: article.document ?? null, lang: args.lang ?? null, translation: translation ?? null, assetUrls: {} };
});
list("kb:categories", "kbCategories");
define("kb:moveArticle", "mutation", null, (ctx, args) => {
  const article = existing(ctx, "docArticles", args.articleId, "Article");
  ctx.state.tables.patch("docArticles", article._id, { categoryId: args.categoryId ?? null, beforeId: args.beforeId ?? null });
  return null;
});
create("kb:createCategory", "mutation", "kbCategories", "categoryId", { description: "", icon: null, parentId: null, visibility: "public" });
update("kb:updateCategory", "kbCategories", "categoryId", "Category");
define("kb:setSummary", "mutation", null, (ctx, args) => {
  const article = existing(ctx, "docArticles", args.articleId, "Article");
  ctx.state.tables.patch("docArticles", article._id, { summary: args.summary ?? "" });
  return null;
});
const siteDefaults: JsonObject = { name: "", slug: "", tagline: "", brandColor: "", visibility: "private", live: false, links: [] };
define("kb:siteSettings", "query", null, (ctx) => without(settingsRow(ctx, "kbSite", siteDefaults), "ownerId"));
define("kb:saveSite", "mutation", null, (ctx, args) => {
  ctx.state.tables.patch("kbSite", settingsRow(ctx, "kbSite", siteDefaults)._id, args);
  return null;
});
define("kb:saveHeaderLinks", "mutation", null, (ctx, args) => {
  ctx.state.tables.patch("kbSite", settingsRow(ctx, "kbSite", siteDefaults)._id, { links: args.links ?? [] });
  return null;
});
const languageDefaults: JsonObject = { enabled: false, defaultLang: "en", others: [] };
define("kbTranslate:languages", "query", null, (ctx) => without(settingsRow(ctx, "kbLanguages", languageDefaults), "ownerId"));
define("kbTranslate:saveLanguages", "mutation", null, (ctx, args) => {
  ctx.state.tables.patch("kbLanguages", settingsRow(ctx, "kbLanguages", languageDefaults)._id, args);
  return null;
});
function translation(ctx: CallContext, args: JsonObject): Row | undefined {
  const article = existing(ctx, "docArticles", args.articleId, "Article");
  return ctx.state.tables.rows("kbTranslations").find((entry) => entry.articleId === article._id && entry.lang === args.lang);
}
define("kbTranslate:get", "query", null, (ctx, args) => translation(ctx, args) ?? null);
define("kbTranslate:save", "mutation", null, (ctx, args) => {
  const found = translation(ctx, args) ?? ctx.state.tables.insert("kbTranslations", { ...owned(ctx), articleId: args.articleId, lang: args.lang ?? null, revision: 0, published: false });
  return revisioned(ctx, "kbTranslations", found, { entries: args.entries ?? [], summary: args.summary ?? null }, args.expectedRevision);
});
define("kbTranslate:publish", "mutation", null, (ctx, args) => {
  const found = translation(ctx, args);
  if (!found) fail("Translation not found");
  ctx.state.tables.patch("kbTranslations", found._id, { published: true, publishedAt: Date.now() });
  return null;
});

// ---- bug reports

const defaultFormats: Json = [
  {
    formatId: "standard",
    name: "Standard bug report",
    fields: [
      { key: "expected", label: "Expected result" },
      { key: "actual", label: "Actual result" },
      { key: "environment", label: "Environment" },
    ],
  },
];
define("bugReports:agentFormats", "query", null, (ctx) => {
  signedIn(ctx);
  const stored = ctx.state.tables.rows("bugReportFormats");
  return stored.length > 0 ? stored : defaultFormats;
});
define("bugReportActions:agentContext", "action", null, (ctx, args) => {
  const video = args.videoId !== undefined ? row(ctx, "videos", args.videoId) : undefined;
  return {
    report: args.reportId !== undefined ? (row(ctx, "bugReports", args.reportId) ?? null) : null,
    video: video ? { _id: video._id, title: video.title, durationMs: video.durationMs, transcript: video.transcript ?? null } : null,
  };
});
define("bugReports:agentSave", "mutation", null, (ctx, args) => {
  const fields = without(args, "reportId", "overwrite");
  if (args.reportId !== undefined) {
    const report = existing(ctx, "bugReports", args.reportId, "Bug report");
    if (report.ready === true && args.overwrite !== true)
      failWithData("This bug report is already marked ready.", { code: "REPORT_READY", message: "This bug report is already marked ready; save with overwrite to replace it." });
    const saved = revisioned(ctx, "bugReports", report, fields, undefined);
    return { reportId: report._id, ...saved };
  }
  const report = ctx.state.tables.insert("bugReports", { ...owned(ctx), ...fields, revision: 1, updatedAt: Date.now() });
  return { reportId: report._id, revision: 1 };
});
define("bugReportActions:agentDiagnostics", "action", null, (ctx, args) => {
  const entries = mine(ctx, "diagnostics", (entry) => args.videoId === undefined || entry.videoId === args.videoId);
  const offset = typeof args.offset === "number" ? args.offset : 0;
  const limit = typeof args.limit === "number" ? args.limit : 100;
  return { entries: entries.slice(offset, offset + limit), total: entries.length };
});

// ---- media shelf and voice-over

define("media:list", "query", null, (ctx, args) => {
  const search = typeof args.search === "string" ? args.search.toLowerCase() : "";
  const kinds = Array.isArray(args.kinds) ? args.kinds : undefined;
  const items = mine(ctx, "media", (item) => (!kinds || kinds.includes(item.kind ?? null)) && String(item.name ?? "").toLowerCase().includes(search));
  const limit = typeof args.limit === "number" ? args.limit : items.length;
  return items.slice(0, limit).map((item) => ({ ...without(item, "ownerId"), url: mediaUrl(ctx, item.storageId ?? null) }));
});
define("media:prepareUpload", "mutation", null, (ctx, args) => {
  signedIn(ctx);
  const token = randomWord(24);
  ctx.state.tables.insert("uploadTokens", { ...owned(ctx), token, contentType: args.contentType ?? null, sizeBytes: args.sizeBytes ?? null });
  return { uploadUrl: `${ctx.addresses.convex}/api/storage/upload?token=${token}` };
});
define("media:finishUpload", "action", null, (ctx, args) => {
  const stored = storedFile(ctx, args.storageId);
  const kind = stored.contentType.split("/")[0] || "file";
  const item = ctx.state.tables.insert("media", { ...owned(ctx), ...args, kind, contentType: stored.contentType, sizeBytes: stored.size });
  return { mediaId: item._id, url: mediaUrl(ctx, stored.storageId) };
});
define("media:searchGifs", "action", null, (ctx) => {
  signedIn(ctx);
  return { results: [], nextOffset: null };
});
define("media:gifSearchStatus", "query", null, (ctx) => {
  signedIn(ctx);
  return { available: false };
});
define("aiVoiceover:status", "query", null, (ctx) => {
  signedIn(ctx);
  return { available: true, providers: [] };
});
define("aiVoiceover:generate", "mutation", null, (ctx, args) => {
  const job = ctx.state.tables.insert("voiceoverJobs", { ...owned(ctx), ...args, status: "queued", lines: [], createdAt: Date.now() });
  return { jobId: job._id };
});
get("aiVoiceover:job", "voiceoverJobs", "jobId");
define("aiVoiceover:recentJobs", "query", null, (ctx, args) => {
  const jobs = mine(ctx, "voiceoverJobs", (job) => (args.videoId === undefined || job.videoId === args.videoId) && (args.localProjectId === undefined || job.localProjectId === args.localProjectId));
  return jobs.reverse().slice(0, typeof args.limit === "number" ? args.limit : 20);
});
define("aiVoiceover:regenerateLine", "mutation", null, (ctx, args) => {
  const job = existing(ctx, "voiceoverJobs", args.jobId, "Voice-over job");
  ctx.state.tables.patch("voiceoverJobs", job._id, { regenerated: [...((job.regenerated as Json[]) ?? []), without(args, "jobId")] });
  return null;
});

// ---- social presets and AI video tasks

list("socialPresets:listTemplates", "socialTemplates");
get("socialPresets:getTemplate", "socialTemplates", "templateId");
create("socialPresets:saveTemplate", "mutation", "socialTemplates", "templateId");

function saveOrCreate(path: string, table: string, idKey: string) {
  define(path, "mutation", null, (ctx, args) => {
    if (args[idKey] !== undefined) {
      const found = existing(ctx, table, args[idKey], "Item");
      ctx.state.tables.patch(table, found._id, without(args, idKey));
      return { [idKey]: found._id };
    }
    return { [idKey]: ctx.state.tables.insert(table, { ...owned(ctx), ...args })._id };
  });
}

list("kestavoV2:listTemplates", "videoTemplates");
saveOrCreate("kestavoV2:saveTemplate", "videoTemplates", "templateId");
list("kestavoV2:listInteractiveElements", "interactiveElements", "videoId");
saveOrCreate("kestavoV2:saveInteractiveElement", "interactiveElements", "elementId");
define("kestavoV2:removeInteractiveElement", "mutation", null, (ctx, args) => {
  ctx.state.tables.remove("interactiveElements", existing(ctx, "interactiveElements", args.elementId, "Element")._id);
  return null;
});
list("kestavoV2:listDocuments", "videoDocuments", "videoId");
list("kestavoV2:listTaskProposals", "taskProposals", "videoId");
for (const [path, status] of [["kestavoV2:acceptTaskProposal", "accepted"], ["kestavoV2:rejectTaskProposal", "rejected"]] as const) {
  define(path, "mutation", null, (ctx, args) => {
    const proposal = existing(ctx, "taskProposals", args.proposalId, "Proposal");
    ctx.state.tables.patch("taskProposals", proposal._id, { status });
    if (status === "accepted") ctx.state.tables.insert("videoTasks", { ...owned(ctx), ...without(proposal, "_id", "_creationTime", "status"), status: "open" });
    return null;
  });
}
list("kestavoV2:listTasks", "videoTasks", "videoId");
define("kestavoV2:createTask", "mutation", null, (ctx, args) => ({ taskId: ctx.state.tables.insert("videoTasks", { ...owned(ctx), status: "open", ...args })._id }));
update("kestavoV2:updateTask", "videoTasks", "taskId", "Task");
for (const name of ["generateDocument", "generateDirectorPlan", "generateMetadata", "generateTaskProposals"]) {
  define(`kestavoV2Actions:${name}`, "action", null, (ctx, args) => {
    const request = ctx.state.tables.insert("videoTaskRequests", { ...owned(ctx), fn: name, args, status: "queued" });
    return { requestId: request._id, status: "queued" };
  });
}
