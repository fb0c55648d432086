// The documentation tools that read and write an article's document: read it, make a draft
// without a recording, save the agent's topics, insert a screenshot, and export it to a file.
import {
  articleImages,
  draftWithoutRecording,
  insertFigure,
  newArticleId,
  publicArticleDocument,
  readArticleDocument,
  replaceTopics,
  topicsFromAgent,
  TOPIC_TYPES,
  FRAME_HEIGHT,
  FRAME_WIDTH,
  type ArticleDocument,
  type ArticleImage,
  type Moment,
  type TopicType,
} from "../docs/article";
import { buildArticleExport, type ArticleExportFormat, type ExportImage } from "../docs/articleExport";
import { isObject, type Obj } from "./backend";
import { replyErrorText, type DocService } from "./cloudServices";
import {
  articleFields,
  articleIdSchema,
  call,
  docs,
  editorLinks,
  findCategory,
  knownTypes,
  quietCategories,
  requiredField,
  siteAddress,
  typesSchema,
  UNCATEGORIZED,
  type DocBackend,
} from "./docTools";
import type { Tool } from "./protocol";
import { defineTool, fail, readOnly, schema, writes } from "./toolKit";

export const MAX_EXPORT_IMAGE_BYTES = 314_572_800;
const FETCH_AT_ONCE = 4;

const TOPIC_FORMAT =
  'Topics: {"topics": [{type: task | concept | reference | release_note, title, shortDescription, blocks}]}. Blocks: step {text, note?, result?, momentId?, screenshot?: false, imageId?}; paragraph {text, role?: context | result, momentId?}; list {ordered?, role?: prerequisites | result | generic, items: [{text, momentId?}]}; heading {level: 2 | 3, text}; admonition {tone: note | tip | important | warning | caution, title?, text}; table {caption?, columns, rows: [{cells, momentId?}]}; figure {momentId, caption?}. Text takes **bold** for exact interface labels, *italic*, `code` for typed values, and links. Task topics are imperative, one action per step, with prerequisites and the outcome as lists or paragraphs with those roles; concept topics explain without steps; reference topics are a table with columns "Field or option" and "Description"; release notes are a one-sentence summary and a short list. Use labels exactly as given, never invent them, and leave out personal data from the narration.';

const topicsSchema = { type: "array", minItems: 1, maxItems: 8, items: { type: "object" }, description: TOPIC_FORMAT };

function wholeRevision(args: Obj): number {
  const value = args.expectedRevision;
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0) fail("expectedRevision must be the revision you read.");
  return value as number;
}

const conflictText = (revision: number) => replyErrorText({ code: "DOC_CONFLICT", revision });

interface ReadArticle {
  record: Obj;
  document: ArticleDocument;
  revision: number;
}

async function readArticle(service: DocService, articleId: string): Promise<ReadArticle> {
  const record = await call(service, "get", { articleId });
  if (!isObject(record)) return fail("The article could not be read.");
  const document = readArticleDocument(record.document, typeof record.title === "string" ? record.title : "");
  if (!document) return fail("The article could not be read.");
  return { record, document, revision: typeof record.revision === "number" ? record.revision : 0 };
}

interface RecordingContext {
  moments: Moment[];
  fromGuide: boolean;
  videoId?: string;
  durationMs?: number;
}

async function recordingContext(service: DocService, articleId: string, article: Obj): Promise<RecordingContext> {
  const reply = await call(service, "recordingContext", { articleId });
  const context = isObject(reply) ? reply : {};
  const moments = (Array.isArray(context.moments) ? context.moments : []).filter(
    (moment): moment is Moment => isObject(moment) && typeof moment.momentId === "string",
  );
  const video = isObject(context.video) ? context.video : undefined;
  const source = isObject(context.source) ? context.source : {};
  const videoId = [context.videoId, source.videoId, video?._id, article.videoId].find((id): id is string => typeof id === "string" && id !== "");
  const duration = [context.durationMs, source.durationMs, video?.durationMs].find((ms): ms is number => typeof ms === "number" && ms > 0);
  const fromGuide = source.kind === "sop" || (!videoId && (isObject(context.sop) || typeof article.sopId === "string"));
  return { moments, fromGuide, ...(videoId ? { videoId } : {}), ...(duration ? { durationMs: duration } : {}) };
}

const topicSummary = (document: ArticleDocument) => document.topics.map((topic) => ({ type: topic.type, title: topic.title, blocks: topic.blocks.length }));

function assetsUsed(document: ArticleDocument): Set<string> {
  return new Set(articleImages(document).flatMap((image) => (image.assetId ? [image.assetId] : [])));
}

/** The image addresses a reply carries, kept to the assets the document shows. */
function imageAddresses(reply: Obj, document: ArticleDocument): Record<string, string> {
  const used = assetsUsed(document);
  const addresses: Record<string, string> = {};
  for (const key of ["imageUrls", "assetUrls"]) {
    const map = reply[key];
    if (!isObject(map)) continue;
    for (const [assetId, url] of Object.entries(map)) if (used.has(assetId) && typeof url === "string") addresses[assetId] = url;
  }
  return addresses;
}

async function docGet(service: DocService, args: Obj) {
  const articleId = requiredField(args, "articleId");
  const article = await readArticle(service, articleId);
  const categories = await quietCategories(service);
  return {
    ...articleFields({ ...article.record, articleId }, categories, await siteAddress(service)),
    document: publicArticleDocument(article.document),
    imageUrls: imageAddresses(article.record, article.document),
  };
}

async function docCreateDraft(service: DocService, args: Obj) {
  if (typeof args.title !== "string" || args.title.replace(/\s+/g, " ").trim() === "") fail("title is required.");
  const title = (args.title as string).replace(/\s+/g, " ").trim().slice(0, 200);
  if (args.topics !== undefined && args.topics !== null && (!Array.isArray(args.topics) || args.topics.length === 0))
    fail("topics must be a non-empty array, or left out.");
  if (args.categoryId !== undefined && args.categoryId !== null && typeof args.categoryId !== "string")
    fail('categoryId must be a category ID from doc_list_categories, or "uncategorized".');
  if (args.description !== undefined && args.description !== null && (typeof args.description !== "string" || args.description.length > 300))
    fail("description can be at most 300 characters.");
  const categoryId = typeof args.categoryId === "string" && args.categoryId !== "" && args.categoryId !== UNCATEGORIZED ? args.categoryId : null;
  if (categoryId) await findCategory(service, categoryId);
  const topics = Array.isArray(args.topics) ? (args.topics as unknown[]) : undefined;
  const document = draftWithoutRecording(title, knownTypes(args.types) as TopicType[], topics);
  if (topics && document.topics.length === 0)
    fail("None of the topics could be read. Each needs type (task, concept, reference, release_note), title and blocks.");
  const types = TOPIC_TYPES.filter((type) => document.topics.some((topic) => topic.type === type));
  const created = await call(service, "create", { types, title, categoryId, document: document as unknown as Obj });
  const articleId = isObject(created) ? String(created.articleId ?? created._id ?? "") : "";
  if (articleId === "") fail("The article could not be created.");
  const description = typeof args.description === "string" ? args.description.trim() : "";
  if (description !== "") await call(service, "setSummary", { articleId, summary: description });
  const article = await readArticle(service, articleId);
  const categories = await quietCategories(service);
  return {
    ...articleFields({ ...article.record, articleId }, categories, await siteAddress(service)),
    topics: topicSummary(article.document),
    published: false,
    next: "It is a draft: nobody outside the editor sees it until someone publishes it in Tovrenic. Improve the topics with doc_save_draft (expectedRevision from this answer).",
  };
}

async function docSaveDraft(service: DocService, args: Obj) {
  const articleId = requiredField(args, "articleId");
  const expected = wholeRevision(args);
  if (!Array.isArray(args.topics) || args.topics.length === 0) fail("topics must be a non-empty array.");
  if (args.title !== undefined && args.title !== null && (typeof args.title !== "string" || args.title.length > 200)) fail("title can be at most 200 characters.");
  const article = await readArticle(service, articleId);
  if (article.revision !== expected) fail(conflictText(article.revision));
  const context = await recordingContext(service, articleId, article.record);
  const topics = topicsFromAgent(args.topics as unknown[], article.document, context);
  if (topics.length === 0) fail("None of the topics could be read. Each needs type (task, concept, reference, release_note), title and blocks.");
  const written = replaceTopics(article.document, topics, typeof args.title === "string" ? args.title : undefined);
  const document = readArticleDocument(written);
  if (!document) return fail("The draft could not be read.");
  const saved = await call(service, "save", { articleId, document: document as unknown as Obj, expectedRevision: expected });
  const revision = isObject(saved) && typeof saved.revision === "number" ? saved.revision : expected + 1;
  return { articleId, revision, topics: topicSummary(document), ...(await editorLinks(service, articleId)) };
}

const CROP_TEXT =
  "crop must be {x, y, width, height} as fractions of the frame between 0 and 1 (x + width and y + height at most 1; at least 0.02 wide and high).";

function readCrop(value: unknown): { x: number; y: number; width: number; height: number } | undefined {
  if (value === undefined || value === null) return undefined;
  if (!isObject(value)) return fail(CROP_TEXT);
  const parts = [value.x, value.y, value.width, value.height];
  if (!parts.every((part) => typeof part === "number" && Number.isFinite(part))) return fail(CROP_TEXT);
  const [x, y, width, height] = parts as number[];
  const tolerance = 0.0001;
  if (x < 0 || y < 0 || width < 0.02 || height < 0.02 || x + width > 1 + tolerance || y + height > 1 + tolerance) return fail(CROP_TEXT);
  return { x, y, width, height };
}

function momentImage(moment: Moment, fromGuide: boolean, alt: string): ArticleImage {
  return {
    id: newArticleId("image"),
    assetId: "",
    width: fromGuide && moment.width ? moment.width : FRAME_WIDTH,
    height: fromGuide && moment.height ? moment.height : FRAME_HEIGHT,
    viewMode: "full",
    alt: (alt || `Screenshot: ${[moment.label, moment.screen].filter(Boolean).join(" · ") || moment.momentId}`).slice(0, 400),
    momentId: moment.momentId,
    pendingFrame: { momentId: moment.momentId, ...(moment.timeMs !== undefined ? { timeMs: moment.timeMs } : {}) },
  };
}

async function docInsertScreenshot(service: DocService, args: Obj) {
  const articleId = requiredField(args, "articleId");
  const expected = wholeRevision(args);
  const hasMoment = typeof args.momentId === "string" && args.momentId !== "";
  if (!hasMoment && (args.timeMs === undefined || args.timeMs === null)) fail("Give timeMs or a momentId.");
  for (const [field, limit] of [["caption", 300], ["alt", 400]] as const)
    if (args[field] !== undefined && args[field] !== null && (typeof args[field] !== "string" || (args[field] as string).length > limit))
      fail(`${field} can be at most ${limit} characters.`);
  const article = await readArticle(service, articleId);
  if (article.revision !== expected) fail(conflictText(article.revision));
  const context = await recordingContext(service, articleId, article.record);
  const { document } = article;
  const wanted = typeof args.topic === "string" && (TOPIC_TYPES as readonly string[]).includes(args.topic) ? (args.topic as TopicType) : undefined;
  const topicIndex = wanted ? document.topics.findIndex((topic) => topic.type === wanted) : document.topics.length > 0 ? 0 : -1;
  if (topicIndex === -1)
    fail(wanted ? `The article has no ${wanted} topic. Write one with doc_save_draft first.` : "The article has no topics yet. Write them with doc_save_draft first.");
  const topic = document.topics[topicIndex];
  const caption = typeof args.caption === "string" ? args.caption.trim() : "";
  const givenAlt = typeof args.alt === "string" ? args.alt.trim() : "";
  let image: ArticleImage;
  let timeMs: number | undefined;
  let source: { videoId: string; startMs: number } | undefined;
  if (hasMoment) {
    const moment = context.moments.find((candidate) => candidate.momentId === args.momentId);
    if (!moment) return fail(`There is no moment ${args.momentId as string}. Use a momentId from doc_get_recording_context.`);
    if (moment.hasScreenshot === false) fail(`Moment ${moment.momentId} has no screenshot. Give timeMs instead.`);
    timeMs = moment.timeMs;
    image = momentImage(moment, context.fromGuide, givenAlt);
    if (!context.fromGuide && context.videoId && moment.timeMs !== undefined) source = { videoId: context.videoId, startMs: moment.timeMs };
  } else {
    const time = args.timeMs;
    if (typeof time !== "number" || !Number.isFinite(time) || time < 0) return fail("Give timeMs (the recording time in milliseconds) or a momentId.");
    if (!context.videoId) return fail("This article has no recording to take a screenshot from. Give a momentId of a guide's step instead.");
    if (context.durationMs !== undefined && time > context.durationMs) fail(`timeMs ${time} is past the end of the recording (${context.durationMs} ms).`);
    const crop = readCrop(args.crop);
    timeMs = Math.round(time);
    source = { videoId: context.videoId, startMs: timeMs };
    const seconds = Math.floor(timeMs / 1000);
    image = {
      id: newArticleId("image"),
      assetId: "",
      width: FRAME_WIDTH,
      height: FRAME_HEIGHT,
      viewMode: "full",
      alt: (givenAlt || `Screenshot at ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`).slice(0, 400),
      pendingFrame: { timeMs, ...(crop ? { crop } : {}) },
    };
  }
  const figure = { id: newArticleId("figure"), kind: "figure" as const, ...(caption ? { caption } : {}), image, ...(source ? { source } : {}) };
  const at = args.after === undefined || args.after === null ? "end" : String(args.after);
  const placed = insertFigure(document, topicIndex, figure, at);
  if (typeof placed === "string") return fail(placed);
  const reread = readArticleDocument(placed);
  if (!reread || !articleImages(reread).some((candidate) => candidate.id === image.id)) return fail("The screenshot could not be added.");
  const saved = await call(service, "save", { articleId, document: reread as unknown as Obj, expectedRevision: expected });
  return {
    articleId,
    revision: isObject(saved) && typeof saved.revision === "number" ? saved.revision : expected + 1,
    blockId: figure.id,
    imageId: image.id,
    topic: topic.type,
    timeMs: timeMs ?? null,
    ...(await editorLinks(service, articleId)),
    note: "The screenshot is made when the article is opened in Tovrenic.",
  };
}

function imageType(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return "image/jpeg";
  if (bytes[0] === 0x47 && bytes[1] === 0x49) return "image/gif";
  if (bytes[0] === 0x52 && bytes[1] === 0x49 && bytes[8] === 0x57) return "image/webp";
  return "image/png";
}

/** Fetches the images the document shows, four at a time; those without an address or that fail are missing. */
async function fetchImages(service: DocService, document: ArticleDocument, addresses: Record<string, string>) {
  const wanted = articleImages(document);
  const loaded = new Map<string, ExportImage>();
  let missing = 0;
  let total = 0;
  let tooLarge = false;
  let next = 0;
  const worker = async () => {
    while (next < wanted.length && !tooLarge) {
      const image = wanted[next++];
      const url = image.assetId ? addresses[image.assetId] : undefined;
      if (!url) {
        missing += 1;
        continue;
      }
      try {
        const bytes = await service.fetchImage(url);
        total += bytes.length;
        if (total > MAX_EXPORT_IMAGE_BYTES) tooLarge = true;
        else loaded.set(image.id, { bytes, mimeType: imageType(bytes) });
      } catch {
        missing += 1;
      }
    }
  };
  await Promise.all(Array.from({ length: FETCH_AT_ONCE }, worker));
  if (tooLarge) fail("This article is too large to export here. Export it from the Tovrenic editor.");
  return { loaded, missing };
}

const EXPORT_FORMATS = ["docbook", "markdown", "html", "docx"] as const;

async function docExport(service: DocService, args: Obj) {
  const articleId = requiredField(args, "articleId");
  const format = args.format as ArticleExportFormat;
  if (!(EXPORT_FORMATS as readonly unknown[]).includes(format)) fail("format must be docbook (Paligo), markdown, html or docx.");
  const language = typeof args.language === "string" && args.language.trim() !== "" ? args.language.trim() : undefined;
  const reply = await call(service, "exportData", { articleId, ...(language ? { lang: language } : {}) });
  const data = isObject(reply) ? reply : {};
  const document = readArticleDocument(data.document, typeof data.title === "string" ? data.title : "");
  if (!document) return fail("The article could not be read.");
  const addresses: Record<string, string> = {};
  for (const key of ["assetUrls", "imageUrls"]) {
    const map = data[key];
    if (isObject(map)) for (const [assetId, url] of Object.entries(map)) if (typeof url === "string") addresses[assetId] = url;
  }
  const { loaded, missing } = await fetchImages(service, document, addresses);
  let built;
  try {
    built = buildArticleExport(format, document, loaded, language ?? "en");
  } catch (error) {
    return fail(error instanceof Error ? error.message : String(error));
  }
  const written = await service.writeExport(built.fileName, built.bytes);
  const path = typeof written === "string" ? written : isObject(written) && typeof written.path === "string" ? written.path : String(written ?? "");
  return {
    articleId,
    format,
    path,
    filename: built.fileName,
    bytes: built.bytes.length,
    files: built.files,
    missingImages: missing,
    note:
      format === "docbook"
        ? "In Paligo: Content Manager → a folder's menu → Import content → DocBook 5, then upload this zip. Screenshots are written as stored (blurred where blurred); numbered callouts and crops are drawn only in exports from the Tovrenic editor."
        : "Screenshots are written as stored; numbered callouts and crops are drawn only in exports from the Tovrenic editor.",
  };
}

export function docDraftTools<B extends DocBackend>(): Tool<B>[] {
  const tool = (definition: Omit<Tool<B>, "write" | "call">, run: (service: DocService, args: Obj) => Promise<unknown>) =>
    defineTool<B>({ ...definition, call: (backend, args) => run(docs(backend).service, args) });
  return [
    tool(
      {
        name: "doc_get",
        title: "Get a documentation article",
        description: "Reads a documentation article: its fields, its topics and blocks, and the addresses of its images (they last 24 hours).",
        inputSchema: schema({ articleId: articleIdSchema }, ["articleId"]),
        annotations: readOnly,
      },
      docGet,
    ),
    tool(
      {
        name: "doc_create_draft",
        title: "Create a documentation article draft without a recording",
        description: `Creates a documentation article draft from a title, with an empty topic per type or the topics given, optionally in a knowledge-base category.\n\n${TOPIC_FORMAT}`,
        inputSchema: schema(
          {
            title: { type: "string", minLength: 1, maxLength: 200 },
            description: { type: "string", maxLength: 300 },
            categoryId: { type: ["string", "null"], description: 'A categoryId from doc_list_categories, or "uncategorized".' },
            types: typesSchema,
            topics: topicsSchema,
          },
          ["title"],
        ),
        annotations: writes,
      },
      docCreateDraft,
    ),
    tool(
      {
        name: "doc_save_draft",
        title: "Save documentation topics",
        description: `Writes topics into an article: topics of a type sent replace that type's topics, the others stay. A block's momentId attaches that moment's screenshot, label and time.\n\n${TOPIC_FORMAT}`,
        inputSchema: schema(
          { articleId: articleIdSchema, expectedRevision: { type: "integer", minimum: 0 }, topics: topicsSchema, title: { type: "string", maxLength: 200 } },
          ["articleId", "expectedRevision", "topics"],
        ),
        annotations: writes,
      },
      docSaveDraft,
    ),
    tool(
      {
        name: "doc_insert_screenshot",
        title: "Insert a screenshot from the recording",
        description:
          "Inserts a figure into a topic: a frame of the article's recording at timeMs (optionally cropped), or a moment's screenshot. The picture is made when the article is opened in Tovrenic.",
        inputSchema: schema(
          {
            articleId: articleIdSchema,
            expectedRevision: { type: "integer", minimum: 0 },
            timeMs: { type: "number", minimum: 0 },
            momentId: { type: "string" },
            topic: { type: "string", enum: [...TOPIC_TYPES] },
            after: { type: "string", description: '"start", "end" (the default) or a block id from doc_get.' },
            crop: schema({ x: { type: "number" }, y: { type: "number" }, width: { type: "number" }, height: { type: "number" } }, ["x", "y", "width", "height"]),
            caption: { type: "string", maxLength: 300 },
            alt: { type: "string", maxLength: 400 },
          },
          ["articleId", "expectedRevision"],
        ),
        annotations: writes,
      },
      docInsertScreenshot,
    ),
    tool(
      {
        name: "doc_export",
        title: "Export a documentation article",
        description:
          "Exports an article as DocBook 5 (for Paligo), Markdown or HTML pages, each zipped with its images, or as a Word document.\n\nThe file is written to the library's doc-exports folder on this computer.",
        inputSchema: schema({ articleId: articleIdSchema, format: { type: "string", enum: [...EXPORT_FORMATS] }, language: { type: "string", description: "A language code of the help centre: the article is exported in that translation and marked with it." } }, ["articleId", "format"]),
        annotations: { ...readOnly, idempotentHint: false },
      },
      docExport,
    ),
  ];
}
