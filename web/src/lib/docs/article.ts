// The documentation article document (version 1): topics of four types, each a list of blocks
// (steps, paragraphs, lists, headings, admonitions, tables, figures), with screenshots that point
// at moments of the article's recording or guide. Reading a stored article, writing the topics an
// agent sends into it, inserting a figure, and a draft made without a recording.

export const TOPIC_TYPES = ["task", "concept", "reference", "release_note"] as const;
export type TopicType = (typeof TOPIC_TYPES)[number];
export const ADMONITION_TONES = ["note", "tip", "important", "warning", "caution"] as const;

export const MAX_TOPICS = 8;
export const MAX_BLOCKS_PER_TOPIC = 200;
const MAX_TEXT = 5000;
const MAX_TITLE = 200;
const MAX_ALT = 400;
const MAX_CELLS = 12;
const MAX_ITEMS = 100;
export const FRAME_WIDTH = 1920;
export const FRAME_HEIGHT = 1080;

export interface PendingScreenshot {
  momentId?: string;
  timeMs?: number;
  crop?: { x: number; y: number; width: number; height: number };
}

export interface ArticleImage {
  id: string;
  assetId: string;
  width: number;
  height: number;
  viewMode: "full" | "auto";
  alt: string;
  momentId?: string;
  pendingFrame?: PendingScreenshot;
  // Kept on the cloud for the editor; never handed out.
  sourceAssetId?: string;
  annotations?: unknown;
  suggestedRedactions?: unknown;
}

export interface TimedSource {
  sourceMs?: number;
}

export type ArticleBlock =
  | { id: string; kind: "step"; text: string; note?: string; result?: string; momentId?: string; label?: string; action?: string; textEdited?: true; image?: ArticleImage }
  | ({ id: string; kind: "paragraph"; text: string; role?: "context" | "result" } & TimedSource)
  | { id: string; kind: "list"; ordered: boolean; role?: "prerequisites" | "result" | "generic"; items: ({ text: string } & TimedSource)[] }
  | { id: string; kind: "heading"; level: 2 | 3; text: string }
  | { id: string; kind: "admonition"; tone: (typeof ADMONITION_TONES)[number]; title?: string; text: string }
  | { id: string; kind: "table"; caption?: string; columns: string[]; rows: ({ cells: string[] } & TimedSource)[] }
  | { id: string; kind: "figure"; caption?: string; image: ArticleImage; source?: { videoId: string; startMs: number } };

export interface ArticleTopic {
  id: string;
  type: TopicType;
  title: string;
  shortDescription: string;
  blocks: ArticleBlock[];
}

export interface ArticleDocument {
  version: 1;
  title: string;
  topics: ArticleTopic[];
}

/** A moment of the article's recording or guide, as the recording context lists it. */
export interface Moment {
  momentId: string;
  timeMs?: number;
  action?: string;
  label?: string | null;
  suggestedText?: string;
  screen?: string;
  hasScreenshot?: boolean;
  width?: number;
  height?: number;
}

type Obj = Record<string, unknown>;
const isObject = (value: unknown): value is Obj => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown, limit = MAX_TEXT) => (typeof value === "string" ? value.trim().slice(0, limit) : "");
const optionalText = (value: unknown, limit = MAX_TEXT) => {
  const cleaned = text(value, limit);
  return cleaned === "" ? undefined : cleaned;
};
const whole = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.round(value) : undefined);

export const newArticleId = (prefix: string) => `${prefix}-${crypto.randomUUID().slice(0, 12)}`;

function readImage(value: unknown): ArticleImage | undefined {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return undefined;
  const image: ArticleImage = {
    id: value.id,
    assetId: typeof value.assetId === "string" ? value.assetId : "",
    width: whole(value.width) || FRAME_WIDTH,
    height: whole(value.height) || FRAME_HEIGHT,
    viewMode: value.viewMode === "auto" ? "auto" : "full",
    alt: text(value.alt, MAX_ALT),
  };
  if (typeof value.momentId === "string" && value.momentId !== "") image.momentId = value.momentId;
  if (isObject(value.pendingFrame)) {
    const frame: PendingScreenshot = {};
    if (typeof value.pendingFrame.momentId === "string") frame.momentId = value.pendingFrame.momentId;
    const time = whole(value.pendingFrame.timeMs);
    if (time !== undefined) frame.timeMs = time;
    if (isObject(value.pendingFrame.crop)) frame.crop = value.pendingFrame.crop as PendingScreenshot["crop"];
    image.pendingFrame = frame;
  }
  if (typeof value.sourceAssetId === "string") image.sourceAssetId = value.sourceAssetId;
  if (value.annotations !== undefined) image.annotations = value.annotations;
  if (value.suggestedRedactions !== undefined) image.suggestedRedactions = value.suggestedRedactions;
  return image;
}

const withSource = <T extends object>(target: T, value: Obj): T & TimedSource => {
  const time = whole(value.sourceMs);
  return time === undefined ? target : { ...target, sourceMs: time };
};

function readBlock(value: unknown): ArticleBlock | undefined {
  if (!isObject(value)) return undefined;
  const id = typeof value.id === "string" && value.id !== "" ? value.id : newArticleId("block");
  switch (value.kind) {
    case "step": {
      const stepText = text(value.text, 500);
      const image = readImage(value.image);
      if (stepText === "" && !image) return undefined;
      const step: ArticleBlock = { id, kind: "step", text: stepText };
      for (const key of ["note", "result", "momentId", "label", "action"] as const) {
        const field = optionalText(value[key]);
        if (field !== undefined) step[key] = field;
      }
      if (value.textEdited === true) step.textEdited = true;
      if (image) step.image = image;
      return step;
    }
    case "paragraph": {
      const body = text(value.text);
      if (body === "") return undefined;
      const role: "context" | "result" | undefined = value.role === "context" || value.role === "result" ? value.role : undefined;
      const paragraph: ArticleBlock = { id, kind: "paragraph", text: body, ...(role ? { role } : {}) };
      return withSource(paragraph, value);
    }
    case "list": {
      const items = (Array.isArray(value.items) ? value.items : [])
        .slice(0, MAX_ITEMS)
        .flatMap((item) => {
          const entry = isObject(item) ? item : { text: item };
          const body = text(entry.text);
          return body === "" ? [] : [withSource({ text: body }, entry)];
        });
      if (items.length === 0) return undefined;
      const role = value.role === "prerequisites" || value.role === "result" || value.role === "generic" ? value.role : undefined;
      return { id, kind: "list", ordered: value.ordered === true, ...(role ? { role } : {}), items };
    }
    case "heading": {
      const body = text(value.text, MAX_TITLE);
      if (body === "") return undefined;
      return { id, kind: "heading", level: value.level === 3 ? 3 : 2, text: body };
    }
    case "admonition": {
      const body = text(value.text);
      if (body === "") return undefined;
      const tone = (ADMONITION_TONES as readonly unknown[]).includes(value.tone) ? (value.tone as (typeof ADMONITION_TONES)[number]) : "note";
      const title = optionalText(value.title, MAX_TITLE);
      return { id, kind: "admonition", tone, ...(title ? { title } : {}), text: body };
    }
    case "table": {
      const columns = (Array.isArray(value.columns) ? value.columns : []).slice(0, MAX_CELLS).map((column) => text(column, MAX_TITLE));
      const rows = (Array.isArray(value.rows) ? value.rows : []).slice(0, MAX_ITEMS).flatMap((row) => {
        const entry = isObject(row) ? row : { cells: row };
        const cells = (Array.isArray(entry.cells) ? entry.cells : []).slice(0, MAX_CELLS).map((cell) => text(cell));
        return cells.some((cell) => cell !== "") ? [withSource({ cells }, entry)] : [];
      });
      if (columns.length === 0 && rows.length === 0) return undefined;
      const caption = optionalText(value.caption, 300);
      return { id, kind: "table", ...(caption ? { caption } : {}), columns, rows };
    }
    case "figure": {
      const image = readImage(value.image);
      if (!image) return undefined;
      const caption = optionalText(value.caption, 300);
      const source =
        isObject(value.source) && typeof value.source.videoId === "string"
          ? { videoId: value.source.videoId, startMs: whole(value.source.startMs) ?? 0 }
          : undefined;
      return { id, kind: "figure", ...(caption ? { caption } : {}), image, ...(source ? { source } : {}) };
    }
  }
  return undefined;
}

const typeOrder = (type: TopicType) => TOPIC_TYPES.indexOf(type);
export const orderTopics = (topics: readonly ArticleTopic[]) =>
  topics.map((topic, index) => ({ topic, index })).sort((a, b) => typeOrder(a.topic.type) - typeOrder(b.topic.type) || a.index - b.index).map(({ topic }) => topic);

function readTopic(value: unknown): ArticleTopic | undefined {
  if (!isObject(value) || !(TOPIC_TYPES as readonly unknown[]).includes(value.type)) return undefined;
  const title = text(value.title, MAX_TITLE);
  if (title === "" || !Array.isArray(value.blocks)) return undefined;
  return {
    id: typeof value.id === "string" && value.id !== "" ? value.id : newArticleId("topic"),
    type: value.type as TopicType,
    title,
    shortDescription: text(value.shortDescription, 500),
    blocks: value.blocks.slice(0, MAX_BLOCKS_PER_TOPIC).flatMap((block) => readBlock(block) ?? []),
  };
}

/** A stored article document in its working form; an absent one is an empty article, anything else unreadable is none. */
export function readArticleDocument(value: unknown, title = ""): ArticleDocument | undefined {
  if (value === null || value === undefined) return { version: 1, title: text(title, MAX_TITLE), topics: [] };
  if (!isObject(value) || (value.version !== undefined && value.version !== 1) || !Array.isArray(value.topics)) return undefined;
  return {
    version: 1,
    title: text(value.title, MAX_TITLE) || text(title, MAX_TITLE),
    topics: orderTopics(value.topics.slice(0, MAX_TOPICS * 4).flatMap((topic) => readTopic(topic) ?? [])),
  };
}

/** Every image of the document, in reading order. */
export function articleImages(document: ArticleDocument): ArticleImage[] {
  const images: ArticleImage[] = [];
  for (const topic of document.topics)
    for (const block of topic.blocks) {
      if (block.kind === "step" && block.image) images.push(block.image);
      if (block.kind === "figure") images.push(block.image);
    }
  return images;
}

/** The document as agents read it: without originals, annotations or redaction suggestions. */
export function publicArticleDocument(document: ArticleDocument): ArticleDocument {
  const clean = (image: ArticleImage): ArticleImage => {
    const { sourceAssetId: _source, annotations: _annotations, suggestedRedactions: _suggestions, ...rest } = image;
    return rest;
  };
  return {
    ...document,
    topics: document.topics.map((topic) => ({
      ...topic,
      blocks: topic.blocks.map((block) =>
        block.kind === "figure" ? { ...block, image: clean(block.image) } : block.kind === "step" && block.image ? { ...block, image: clean(block.image) } : block,
      ),
    })),
  };
}

// ---- writing the topics an agent sends

export interface WriteContext {
  moments: readonly Moment[];
  /** A guide's steps have pictures of their own size; a recording's frames are 1920×1080. */
  fromGuide?: boolean;
}

function momentAlt(moment: Moment): string {
  const parts = [moment.label ? `${moment.label}` : "", moment.screen ?? "", moment.action ?? ""].filter((part) => part !== "");
  return (parts.length > 0 ? `Screenshot: ${parts.join(" · ")}` : "Screenshot").slice(0, MAX_ALT);
}

function pendingImage(moment: Moment, context: WriteContext): ArticleImage {
  return {
    id: newArticleId("image"),
    assetId: "",
    width: context.fromGuide && moment.width ? moment.width : FRAME_WIDTH,
    height: context.fromGuide && moment.height ? moment.height : FRAME_HEIGHT,
    viewMode: "full",
    alt: momentAlt(moment),
    momentId: moment.momentId,
    pendingFrame: { momentId: moment.momentId, ...(moment.timeMs !== undefined ? { timeMs: moment.timeMs } : {}) },
  };
}

/** Reads the agent's topics into blocks of the article: moments give labels, times and screenshots, each image used once. */
export function topicsFromAgent(given: readonly unknown[], existing: ArticleDocument, context: WriteContext): ArticleTopic[] {
  const moments = new Map(context.moments.map((moment) => [moment.momentId, moment]));
  const known = new Map(articleImages(existing).map((image) => [image.id, image]));
  const byMoment = new Map<string, ArticleImage>();
  for (const image of known.values()) if (image.momentId && !byMoment.has(image.momentId)) byMoment.set(image.momentId, image);
  const used = new Set<string>();
  const take = (image: ArticleImage | undefined) => {
    if (!image || used.has(image.id)) return undefined;
    used.add(image.id);
    return image;
  };
  const imageFor = (block: Obj, moment: Moment | undefined): ArticleImage | undefined => {
    if (block.screenshot === false) return undefined;
    if (typeof block.imageId === "string" && known.has(block.imageId)) {
      const kept = take(known.get(block.imageId));
      if (kept) return kept;
    }
    if (!moment) return undefined;
    return take(byMoment.get(moment.momentId)) ?? (moment.hasScreenshot === false ? undefined : take(pendingImage(moment, context)));
  };
  const timeOf = (entry: Obj) => {
    const moment = typeof entry.momentId === "string" ? moments.get(entry.momentId) : undefined;
    return moment?.timeMs !== undefined ? { sourceMs: moment.timeMs } : {};
  };
  const topics: ArticleTopic[] = [];
  for (const value of given.slice(0, MAX_TOPICS)) {
    if (!isObject(value) || !Array.isArray(value.blocks)) continue;
    const blocks = value.blocks.slice(0, MAX_BLOCKS_PER_TOPIC).map((block) => {
      if (!isObject(block)) return block;
      const moment = typeof block.momentId === "string" ? moments.get(block.momentId) : undefined;
      const kind = typeof block.kind === "string" ? block.kind : typeof block.type === "string" ? block.type : undefined;
      if (kind === "step") {
        const image = imageFor(block, moment);
        return {
          kind,
          id: newArticleId("step"),
          text: typeof block.text === "string" && block.text.trim() !== "" ? block.text : (moment?.suggestedText ?? ""),
          note: block.note,
          result: block.result,
          ...(moment ? { momentId: moment.momentId, label: moment.label ?? undefined, action: moment.action } : {}),
          textEdited: true,
          ...(image ? { image } : {}),
        };
      }
      if (kind === "figure") {
        const image = imageFor(block, moment);
        return image ? { kind, id: newArticleId("figure"), caption: block.caption, image } : undefined;
      }
      if (kind === "paragraph") return { ...block, kind, id: newArticleId("block"), ...timeOf(block) };
      if (kind === "list")
        return { ...block, kind, id: newArticleId("block"), items: (Array.isArray(block.items) ? block.items : []).map((item) => (isObject(item) ? { ...item, ...timeOf(item) } : item)) };
      if (kind === "table")
        return { ...block, kind, id: newArticleId("block"), rows: (Array.isArray(block.rows) ? block.rows : []).map((row) => (isObject(row) ? { ...row, ...timeOf(row) } : row)) };
      return { ...block, kind, id: newArticleId("block") };
    });
    const topic = readTopic({ ...value, id: undefined, blocks });
    if (topic) topics.push(topic);
  }
  return topics;
}

/** The article with the sent topics in place of those of the same types, in type order. */
export function replaceTopics(document: ArticleDocument, topics: readonly ArticleTopic[], title?: string): ArticleDocument {
  const sent = new Set(topics.map((topic) => topic.type));
  const kept = document.topics.filter((topic) => !sent.has(topic.type));
  return { version: 1, title: title?.trim() ? title.trim().slice(0, MAX_TITLE) : document.title, topics: orderTopics([...kept, ...topics]) };
}

/** A new article without a recording: an empty topic per type, or the agent's topics (no screenshots). */
export function draftWithoutRecording(title: string, types: readonly TopicType[], topics?: readonly unknown[]): ArticleDocument {
  const cleanTitle = title.replace(/\s+/g, " ").trim().slice(0, MAX_TITLE);
  const empty: ArticleDocument = { version: 1, title: cleanTitle, topics: [] };
  if (topics && topics.length > 0) return replaceTopics(empty, topicsFromAgent(topics, empty, { moments: [] }));
  return {
    ...empty,
    topics: (types.length > 0 ? types : (["task"] as const)).map((type) => ({ id: newArticleId("topic"), type, title: cleanTitle, shortDescription: "", blocks: [] })),
  };
}

/** Puts a figure into a topic at "start", "end" or after a block; the topic's index and the new block. */
export function insertFigure(
  document: ArticleDocument,
  topicIndex: number,
  figure: Extract<ArticleBlock, { kind: "figure" }>,
  at: "start" | "end" | string,
): ArticleDocument | string {
  const topic = document.topics[topicIndex];
  let position = topic.blocks.length;
  if (at === "start") position = 0;
  else if (at !== "end") {
    const index = topic.blocks.findIndex((block) => block.id === at);
    if (index === -1) return `There is no block ${at} in the ${topic.type} topic. Use "start", "end" or a block id from doc_get.`;
    position = index + 1;
  }
  const blocks = [...topic.blocks.slice(0, position), figure, ...topic.blocks.slice(position)];
  return { ...document, topics: document.topics.map((candidate, index) => (index === topicIndex ? { ...candidate, blocks } : candidate)) };
}
