// The documentation tools: documentation articles drawn from recordings and guides, their
// translations, and the knowledge base (help centre) that publishes them. Articles live on the
// signed-in cloud account; every call goes through doc_cloud_call.
import { isObject, type Obj } from "./backend";
import { cloudVideoId, docRules, guardedCall, type DocService } from "./cloudServices";
import type { Tool } from "./protocol";
import { defineTool, fail, readOnly, schema, writes } from "./toolKit";

export interface DocBackend {
  docs?: {
    service: DocService;
    getProject: (id: string) => Promise<unknown>;
    /** The cloud guide id of a guide draft on this computer: null when never uploaded, undefined when no such draft. */
    guideCloudId: (id: string) => Promise<string | null | undefined>;
  };
}

export { TOPIC_TYPES } from "../docs/article";
import { TOPIC_TYPES } from "../docs/article";
export const UNCATEGORIZED = "uncategorized";
const ICONS = ["book-open", "rocket", "settings", "users", "credit-card", "shield", "plug", "bar-chart", "life-buoy", "sparkles", "file-text", "megaphone", "wrench", "lock", "globe", "zap"];

export const articleIdSchema = { type: "string", description: "Article ID from doc_list or doc_create_article." };
export const typesSchema = { type: "array", items: { type: "string", enum: [...TOPIC_TYPES] }, description: "Topic types (default task)." };
const visibilitySchema = { type: "string", enum: ["public", "internal"] };
const SHARE_NOTE =
  "\n\nOn the desktop a recording is named by its project id and a guide by its guide id; the recording must be shared (share_video) or the guide uploaded (sop_upload) first.";

const kbOff = "The knowledge base is not turned on for your Tovrenic site (NEXT_PUBLIC_FEATURE_KNOWLEDGE_BASE). Ask the site's admin.";
const categoryNotFound = 'Category not found. Use a categoryId from doc_list_categories, or "uncategorized".';

type Docs = NonNullable<DocBackend["docs"]>;

export function docs(backend: DocBackend): Docs {
  return backend.docs ?? fail("Documentation articles are not available on this Tovrenic server.");
}

function kbDocs(backend: DocBackend): Docs {
  return backend.docs ?? fail("The knowledge base is not available on this Tovrenic server.");
}

export const call = (service: DocService, name: string, args: Obj | null) => guardedCall(service, docRules(service), name, args);

/** A knowledge-base call: the documentation checks, then the knowledge base's own feature. */
export async function kbCall(service: DocService, name: string, args: Obj | null): Promise<unknown> {
  if (!(await service.signedIn())) fail(docRules(service).signIn);
  if (!(await service.siteHasDocs())) fail(docRules(service).feature!.refusal);
  if (!(await service.siteHasKnowledgeBase())) fail(kbOff);
  return guardedCall(service, { ...docRules(service), feature: undefined }, name, args);
}

/** The categories, or none when the knowledge base is off or the call fails. */
export async function quietCategories(service: DocService): Promise<Obj[]> {
  try {
    if (!(await service.siteHasKnowledgeBase())) return [];
    const reply = await call(service, "categories", null);
    return Array.isArray(reply) ? reply.filter(isObject) : [];
  } catch {
    return [];
  }
}

export const idOf = (row: Obj, key: string) => String(row[key] ?? row._id ?? "");
export const text = (value: unknown, fallback = "") => (typeof value === "string" ? value : fallback);
export const siteAddress = async (service: DocService) => (await service.webUrl())?.replace(/\/+$/, "") ?? null;

export async function editorLinks(service: DocService, articleId: string) {
  const editorPath = `/docs/${articleId}`;
  const site = await siteAddress(service);
  return { editorPath, ...(site ? { editorUrl: `${site}${editorPath}` } : {}) };
}

export function articleFields(row: Obj, categories: Obj[], site: string | null): Obj {
  const articleId = idOf(row, "articleId");
  const category = categories.find((entry) => idOf(entry, "categoryId") === row.categoryId);
  const editorPath = `/docs/${articleId}`;
  return {
    articleId,
    title: text(row.title),
    types: Array.isArray(row.types) ? row.types : [],
    revision: typeof row.revision === "number" ? row.revision : 0,
    categoryId: category ? idOf(category, "categoryId") : null,
    categoryName: category ? text(category.name) : null,
    order: typeof row.order === "number" ? row.order : null,
    summary: text(row.summary),
    editorPath,
    ...(site ? { editorUrl: `${site}${editorPath}` } : {}),
    updatedAt: row.updatedAt ?? row._creationTime ?? null,
  };
}

/** Knowledge-base order: order ascending, unordered last, then creation time, then id. */
export function kbOrder(rows: Obj[]): Obj[] {
  const order = (row: Obj) => (typeof row.order === "number" ? row.order : Number.POSITIVE_INFINITY);
  const created = (row: Obj) => Number(row._creationTime ?? 0);
  return [...rows].sort((a, b) => order(a) - order(b) || created(a) - created(b) || idOf(a, "articleId").localeCompare(idOf(b, "articleId")));
}

const inCategory = (row: Obj, categoryId: string, categories: Obj[]) =>
  categoryId === UNCATEGORIZED
    ? !categories.some((entry) => idOf(entry, "categoryId") === row.categoryId)
    : row.categoryId === categoryId;

export function requiredField(args: Obj, field: string): string {
  const value = args[field];
  if (typeof value !== "string" || value.trim() === "") fail(`${field} is required.`);
  return (value as string).trim();
}

function optionalText(args: Obj, field: string): string | undefined {
  const value = args[field];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") fail(`${field} must be text.`);
  return value as string;
}

function optionalVisibility(args: Obj): string | undefined {
  const value = args.visibility;
  if (value === undefined || value === null) return undefined;
  if (value !== "public" && value !== "internal") fail('visibility must be "public" or "internal".');
  return value as string;
}

function checkIcon(icon: string | undefined) {
  if (icon === undefined) return;
  const lucide = icon.startsWith("lucide:") && ICONS.includes(icon.slice(7));
  const emoji = icon !== "" && [...icon].length <= 16 && icon.length <= 16 && !/[\p{L}\p{N}\s<>&"'`]/u.test(icon);
  if (!lucide && !emoji) fail(`icon must be "lucide:" and one of ${ICONS.join(", ")}, or one emoji.`);
}

export async function recordingIds(backend: DocBackend, args: Obj): Promise<{ videoId?: string; sopId?: string }> {
  const { getProject, guideCloudId } = docs(backend);
  const ids: { videoId?: string; sopId?: string } = {};
  if (typeof args.videoId === "string" && args.videoId !== "")
    ids.videoId = await cloudVideoId(
      getProject,
      args.videoId,
      (title) => `${title} is not on Tovrenic yet, and articles are made from the copy there. Share it first (request_export, then share_video), then try again.`,
    );
  if (typeof args.sopId === "string" && args.sopId !== "") {
    const cloudId = await guideCloudId(args.sopId);
    if (cloudId === null)
      fail("That guide is on this computer only, and articles are made from the copy on Tovrenic. Upload it first (sop_upload), then try again.");
    ids.sopId = cloudId ?? args.sopId;
  }
  return ids;
}

export function knownTypes(value: unknown): string[] {
  const given = Array.isArray(value) ? value : [];
  const types = TOPIC_TYPES.filter((type) => given.includes(type));
  return types.length > 0 ? types : ["task"];
}

async function categoryRecords(service: DocService): Promise<{ categories: Obj[]; articles: Obj[] }> {
  const categories = await kbCall(service, "categories", null);
  const articles = await call(service, "list", null);
  const rows = (Array.isArray(categories) ? categories : []).filter(isObject);
  const list = (Array.isArray(articles) ? articles : []).filter(isObject);
  return { categories: rows, articles: list };
}

function categoryRecord(row: Obj, articles: Obj[]): Obj {
  const categoryId = idOf(row, "categoryId");
  return {
    categoryId,
    name: text(row.name),
    slug: text(row.slug),
    description: text(row.description),
    icon: row.icon ?? null,
    parentId: row.parentId ?? null,
    order: typeof row.order === "number" ? row.order : null,
    visibility: text(row.visibility, "public"),
    articleCount: articles.filter((article) => article.categoryId === categoryId).length,
  };
}

export async function findCategory(service: DocService, categoryId: string): Promise<Obj> {
  const { categories, articles } = await categoryRecords(service);
  const found = categories.find((row) => idOf(row, "categoryId") === categoryId);
  if (!found) fail(categoryNotFound);
  return categoryRecord(found!, articles);
}

async function helpCentre(service: DocService): Promise<Obj> {
  const site = await kbCall(service, "siteSettings", null);
  const languages = await kbCall(service, "languages", null);
  const settings = isObject(site) ? site : {};
  const langs = isObject(languages) ? languages : {};
  const slug = text(settings.slug);
  const configured = settings.configured === true || (slug !== "" && text(settings.name) !== "");
  return {
    configured,
    name: text(settings.name) || text(settings.suggestedName),
    slug,
    sitePath: `/kb/${slug}`,
    tagline: text(settings.tagline),
    brandColor: text(settings.brandColor) || "#2563eb",
    visibility: text(settings.visibility) || "internal",
    live: settings.live === true,
    headerLinks: Array.isArray(settings.headerLinks) ? settings.headerLinks : Array.isArray(settings.links) ? settings.links : [],
    logoUrl: typeof settings.logoUrl === "string" ? settings.logoUrl : null,
    languages: {
      enabled: langs.enabled === true,
      defaultLang: text(langs.defaultLang) || "en",
      others: Array.isArray(langs.others) ? langs.others : [],
    },
    canManage: settings.canManage !== false,
    note: configured
      ? "The logo is uploaded in Tovrenic (Docs → Site settings); agents can't change it."
      : "The help centre is not set up yet: name and slug are suggestions. doc_update_help_centre saves the settings (team only and not live unless you say otherwise).",
  };
}

function translationProgress(strings: Obj[]) {
  let translated = 0;
  let outdated = 0;
  for (const entry of strings) {
    if (entry.outdated === true) outdated += 1;
    else if (typeof entry.translation === "string" && entry.translation !== "") translated += 1;
  }
  return { translated, outdated, untranslated: strings.length - translated - outdated, total: strings.length };
}

export function docTools<B extends DocBackend>(): Tool<B>[] {
  return [
    defineTool<B>({
      name: "doc_list",
      title: "List documentation articles",
      description:
        "Lists the documentation articles of the signed-in Tovrenic account, filtered by a title query and a category (\"uncategorized\" for articles without one), in knowledge-base order.\n\nThe articles live on the Tovrenic account, not on this computer, and need the desktop signed in.",
      inputSchema: schema({
        query: { type: "string", maxLength: 200 },
        limit: { type: "integer", minimum: 1, maximum: 200 },
        categoryId: { type: "string", description: 'A categoryId from doc_list_categories, or "uncategorized".' },
      }),
      annotations: readOnly,
      call: async (backend, args) => {
        const { service } = docs(backend);
        const query = text(args.query).toLowerCase().slice(0, 200);
        const given = typeof args.limit === "number" && Number.isFinite(args.limit) ? args.limit : 50;
        const limit = Math.min(200, Math.max(1, Math.floor(given)));
        const rows = await call(service, "list", null);
        const categories = await quietCategories(service);
        let articles = (Array.isArray(rows) ? rows : []).filter(isObject).filter((row) => text(row.title).toLowerCase().includes(query));
        if (typeof args.categoryId === "string" && args.categoryId !== "") {
          const categoryId = args.categoryId;
          articles = kbOrder(articles.filter((row) => inCategory(row, categoryId, categories)));
        }
        const site = await siteAddress(service);
        return articles.slice(0, limit).map((row) => articleFields(row, categories, site));
      },
    }),
    defineTool<B>({
      name: "doc_get_recording_context",
      title: "Read a recording's documentation context",
      description:
        "Reads the moments of an article's recording or guide (or of a recording or guide before an article exists): each moment's time, action, interface label, typed value, screen, suggested step text and what was said, with the narration before and after and the topic format and writing rules." +
        SHARE_NOTE,
      inputSchema: schema({ articleId: articleIdSchema, videoId: { type: "string" }, sopId: { type: "string" } }),
      annotations: readOnly,
      call: async (backend, args) => {
        const { service } = docs(backend);
        if (typeof args.articleId === "string" && args.articleId !== "") {
          const article = await call(service, "get", { articleId: args.articleId });
          if (!isObject(article)) fail("The article could not be read.");
          const context = await call(service, "recordingContext", { articleId: args.articleId });
          if (!isObject(context)) fail("This article has no recording or guide to read from.");
          return { articleId: args.articleId, revision: (article as Obj).revision ?? 0, ...(context as Obj) };
        }
        const ids = await recordingIds(backend, args);
        if (!ids.videoId && !ids.sopId) fail("Give articleId, videoId or sopId.");
        return call(service, "recordingContext", ids.videoId ? { videoId: ids.videoId } : { sopId: ids.sopId! });
      },
    }),
    defineTool<B>({
      name: "doc_create_article",
      title: "Create a documentation article draft",
      description:
        "Creates a documentation article draft from a recording or a guide: one step per action with its label and screenshot, the narration as notes, and a reference table of the labels used. Then read the moments with doc_get_recording_context and write the topics with doc_save_draft." +
        SHARE_NOTE,
      inputSchema: schema({ videoId: { type: "string" }, sopId: { type: "string" }, types: typesSchema, title: { type: "string", maxLength: 200 } }),
      annotations: writes,
      call: async (backend, args) => {
        const { service } = docs(backend);
        const hasVideo = typeof args.videoId === "string" && args.videoId !== "";
        const hasSop = typeof args.sopId === "string" && args.sopId !== "";
        if (hasVideo && hasSop) fail("Give videoId or sopId, not both.");
        if (!hasVideo && !hasSop) fail("Give the videoId of a recording (list_videos) or the sopId of a guide (sop_list).");
        const ids = await recordingIds(backend, args);
        const created = await call(service, "create", {
          ...ids,
          types: knownTypes(args.types),
          ...(typeof args.title === "string" && args.title.trim() !== "" ? { title: args.title.slice(0, 200) } : {}),
        });
        const reply = isObject(created) ? created : {};
        const articleId = idOf(reply, "articleId");
        return {
          ...reply,
          ...(await editorLinks(service, articleId)),
          next: "Read the moments with doc_get_recording_context, then write the topics with doc_save_draft. Screenshots render when the article is opened in Tovrenic.",
        };
      },
    }),
    defineTool<B>({
      name: "doc_translate",
      title: "Get an article's strings to translate",
      description: "Lists an article's strings for one language: those with no translation or an outdated one, or every string with all: true.",
      inputSchema: schema({ articleId: articleIdSchema, language: { type: "string" }, all: { type: "boolean" } }, ["articleId", "language"]),
      annotations: readOnly,
      call: async (backend, args) => {
        const { service } = kbDocs(backend);
        const articleId = requiredField(args, "articleId");
        const language = requiredField(args, "language");
        const reply = await kbCall(service, "translation", { articleId, lang: language });
        const record = isObject(reply) ? reply : {};
        const strings = (Array.isArray(record.strings) ? record.strings : []).filter(isObject);
        return {
          articleId,
          language,
          sourceLanguage: record.sourceLanguage ?? null,
          revision: typeof record.revision === "number" ? record.revision : 0,
          status: record.status ?? (record.published === true ? "published" : "draft"),
          progress: translationProgress(strings),
          strings: args.all === true ? strings : strings.filter((entry) => entry.outdated === true || typeof entry.translation !== "string" || entry.translation === ""),
          ...(await editorLinks(service, articleId)),
        };
      },
    }),
    defineTool<B>({
      name: "doc_save_translation",
      title: "Save an article's translation",
      description: "Saves translated strings of an article for one language, and publishes the translation with publish: true.",
      inputSchema: schema(
        {
          articleId: articleIdSchema,
          language: { type: "string" },
          strings: { type: "array", minItems: 1, maxItems: 2000, items: schema({ key: { type: "string" }, text: { type: "string" } }, ["key", "text"]) },
          summary: { type: "string", maxLength: 300 },
          expectedRevision: { type: "integer", minimum: 0 },
          publish: { type: "boolean" },
        },
        ["articleId", "language", "strings"],
      ),
      annotations: writes,
      call: async (backend, args) => {
        const { service } = kbDocs(backend);
        const articleId = requiredField(args, "articleId");
        const language = requiredField(args, "language");
        const entries = (Array.isArray(args.strings) ? args.strings : [])
          .filter((entry): entry is Obj => isObject(entry) && typeof entry.key === "string" && typeof entry.text === "string")
          .map((entry) => ({ key: entry.key, text: entry.text }));
        if (entries.length === 0) fail("strings must be a non-empty array of { key, text }.");
        let saved: unknown;
        try {
          saved = await kbCall(service, "saveTranslation", {
            articleId,
            lang: language,
            entries,
            ...(typeof args.summary === "string" ? { summary: args.summary } : {}),
            ...(typeof args.expectedRevision === "number" ? { expectedRevision: args.expectedRevision } : {}),
          });
        } catch (error) {
          const message = error instanceof Error ? error.message : String(error);
          if (/changed/i.test(message)) fail("The translation changed since you read it. Read it again with doc_translate.");
          throw error;
        }
        const record = isObject(saved) ? saved : {};
        if (args.publish === true) await kbCall(service, "publishTranslation", { articleId, lang: language });
        return {
          articleId,
          language,
          revision: typeof record.revision === "number" ? record.revision : 0,
          status: args.publish === true ? "published" : (record.status ?? "draft"),
          progress: record.progress ?? null,
          ...(await editorLinks(service, articleId)),
        };
      },
    }),
    defineTool<B>({
      name: "doc_list_categories",
      title: "List knowledge-base categories",
      description: "Lists the knowledge base's categories with their article counts, and how many articles have no category.",
      inputSchema: schema({}),
      annotations: readOnly,
      call: async (backend) => {
        const { service } = kbDocs(backend);
        const { categories, articles } = await categoryRecords(service);
        const known = new Set(categories.map((row) => idOf(row, "categoryId")));
        return {
          categories: categories.map((row) => categoryRecord(row, articles)),
          uncategorizedCount: articles.filter((row) => !known.has(String(row.categoryId))).length,
        };
      },
    }),
    defineTool<B>({
      name: "doc_create_category",
      title: "Create a knowledge-base category",
      description: `Creates a knowledge-base category, optionally inside a parent. icon is "lucide:" with one of ${ICONS.join(", ")}, or one emoji.`,
      inputSchema: schema(
        {
          name: { type: "string", minLength: 1, maxLength: 80 },
          description: { type: "string", maxLength: 300 },
          icon: { type: "string" },
          parentId: { type: "string" },
          visibility: visibilitySchema,
        },
        ["name"],
      ),
      annotations: writes,
      call: async (backend, args) => {
        const { service } = kbDocs(backend);
        const name = requiredField(args, "name");
        const description = optionalText(args, "description");
        const icon = optionalText(args, "icon");
        checkIcon(icon);
        const parentId = optionalText(args, "parentId");
        const visibility = optionalVisibility(args);
        if (parentId) await findCategory(service, parentId);
        const created = await kbCall(service, "createCategory", { name, description: description ?? "", icon: icon ?? null, parentId: parentId ?? null });
        const categoryId = idOf(isObject(created) ? created : {}, "categoryId");
        if (visibility) await kbCall(service, "updateCategory", { categoryId, visibility });
        return findCategory(service, categoryId);
      },
    }),
    defineTool<B>({
      name: "doc_update_category",
      title: "Update a knowledge-base category",
      description: "Changes a knowledge-base category's name, slug, description, icon or visibility.",
      inputSchema: schema(
        {
          categoryId: { type: "string" },
          name: { type: "string", minLength: 1, maxLength: 80 },
          slug: { type: "string", maxLength: 80 },
          description: { type: "string", maxLength: 300 },
          icon: { type: "string" },
          visibility: visibilitySchema,
        },
        ["categoryId"],
      ),
      annotations: { ...writes, idempotentHint: true },
      call: async (backend, args) => {
        const { service } = kbDocs(backend);
        const categoryId = requiredField(args, "categoryId");
        const changes: Obj = {};
        for (const field of ["name", "slug", "description", "icon"]) {
          const value = optionalText(args, field);
          if (value !== undefined) changes[field] = value;
        }
        checkIcon(changes.icon as string | undefined);
        const visibility = optionalVisibility(args);
        if (visibility) changes.visibility = visibility;
        if (Object.keys(changes).length === 0) fail("Nothing to change: give name, slug, description, icon or visibility.");
        await findCategory(service, categoryId);
        await kbCall(service, "updateCategory", { categoryId, ...changes });
        return findCategory(service, categoryId);
      },
    }),
    defineTool<B>({
      name: "doc_move_article",
      title: "Move a documentation article in the knowledge base",
      description: 'Puts an article into a category ("uncategorized" or null for none) at a position (index from 0; last when left out or past the end).',
      inputSchema: schema(
        { articleId: articleIdSchema, categoryId: { type: ["string", "null"] }, index: { type: "integer", minimum: 0 } },
        ["articleId", "categoryId"],
      ),
      annotations: { ...writes, idempotentHint: true },
      call: async (backend, args) => {
        const { service } = kbDocs(backend);
        const articleId = requiredField(args, "articleId");
        // null moves the article out of every category; left out, it names no place to move to.
        if (args.categoryId === undefined) fail('categoryId is required: a category ID from doc_list_categories, or "uncategorized".');
        if (args.index !== undefined && (typeof args.index !== "number" || !Number.isInteger(args.index) || args.index < 0))
          fail("index must be a whole number, 0 or more.");
        const target = typeof args.categoryId === "string" && args.categoryId !== "" && args.categoryId !== UNCATEGORIZED ? args.categoryId : null;
        const { categories, articles } = await categoryRecords(service);
        if (target && !categories.some((row) => idOf(row, "categoryId") === target)) fail(categoryNotFound);
        const siblings = kbOrder(articles.filter((row) => inCategory(row, target ?? UNCATEGORIZED, categories) && idOf(row, "articleId") !== articleId));
        const index = typeof args.index === "number" ? Math.floor(args.index) : siblings.length;
        const before = siblings[index];
        const moved = await kbCall(service, "moveArticle", { articleId, categoryId: target, beforeId: before ? idOf(before, "articleId") : null });
        return { articleId, ...(isObject(moved) ? moved : {}), ...(await editorLinks(service, articleId)) };
      },
    }),
    defineTool<B>({
      name: "doc_get_help_centre",
      title: "Get the help centre settings",
      description: "Reads the help centre's settings: name, slug, tagline, brand colour, visibility, whether it is live, header links and languages.",
      inputSchema: schema({}),
      annotations: readOnly,
      call: async (backend) => helpCentre(kbDocs(backend).service),
    }),
    defineTool<B>({
      name: "doc_update_help_centre",
      title: "Update the help centre settings",
      description:
        "Changes the help centre's settings. The site enforces: slug 3 to 48 letters, digits or hyphens and unique; brand colour #rrggbb; at most 5 header links with labels up to 40 characters and https:// or mailto: addresses only; at most 12 languages.",
      inputSchema: schema({
        name: { type: "string", minLength: 1, maxLength: 80 },
        slug: { type: "string", minLength: 3, maxLength: 48 },
        tagline: { type: "string", maxLength: 200 },
        brandColor: { type: "string", pattern: "^#[0-9a-fA-F]{6}$" },
        visibility: visibilitySchema,
        live: { type: "boolean" },
        headerLinks: { type: "array", maxItems: 5, items: schema({ label: { type: "string", maxLength: 40 }, url: { type: "string" } }, ["label", "url"]) },
        languages: schema({ enabled: { type: "boolean" }, defaultLang: { type: "string" }, others: { type: "array", maxItems: 11, items: { type: "string" } } }),
      }),
      annotations: { ...writes, idempotentHint: true },
      call: async (backend, args) => {
        const { service } = kbDocs(backend);
        const site: Obj = {};
        for (const field of ["name", "slug", "tagline", "brandColor"]) {
          const value = optionalText(args, field);
          if (value !== undefined) site[field] = value;
        }
        const visibility = optionalVisibility(args);
        if (visibility) site.visibility = visibility;
        if (args.live !== undefined) {
          if (typeof args.live !== "boolean") fail("live must be true or false.");
          site.live = args.live;
        }
        let links: Obj[] | undefined;
        if (args.headerLinks !== undefined) {
          if (!Array.isArray(args.headerLinks) || !args.headerLinks.every((link) => isObject(link) && typeof link.label === "string" && typeof link.url === "string"))
            fail("headerLinks must be a list of { label, url }, in order ([] removes them all).");
          links = (args.headerLinks as Obj[]).map((link) => ({ label: link.label, url: link.url }));
        }
        let languages: Obj | undefined;
        if (args.languages !== undefined) {
          if (!isObject(args.languages)) fail("languages must be an object: { enabled, defaultLang, others }.");
          const given = args.languages as Obj;
          languages = {};
          if (typeof given.enabled === "boolean") languages.enabled = given.enabled;
          if (typeof given.defaultLang === "string" && given.defaultLang !== "") languages.defaultLang = given.defaultLang;
          if (Array.isArray(given.others)) languages.others = given.others.filter((code) => typeof code === "string");
          if (Object.keys(languages).length === 0) fail("languages needs enabled, defaultLang or others.");
        }
        if (Object.keys(site).length === 0 && !links && !languages)
          fail("Nothing to change: give name, slug, tagline, brandColor, visibility, live, headerLinks or languages.");
        const current = await helpCentre(service);
        if (Object.keys(site).length > 0 || (!current.configured && !links)) {
          await kbCall(service, "saveSite", {
            name: site.name ?? current.name,
            slug: site.slug ?? current.slug,
            tagline: site.tagline ?? current.tagline,
            brandColor: site.brandColor ?? current.brandColor,
            visibility: site.visibility ?? (current.configured ? current.visibility : "internal"),
            live: site.live ?? (current.configured ? current.live : false),
          });
        }
        if (links) await kbCall(service, "saveHeaderLinks", { links });
        if (languages) await kbCall(service, "saveLanguages", { ...(current.languages as Obj), ...languages });
        return helpCentre(service);
      },
    }),
  ];
}
