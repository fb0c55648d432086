// Exports of a documentation article: DocBook 5 (checked before it is handed out), GitHub-flavoured
// Markdown, a small multi-page HTML site, each zipped with its images, and a Word document.
import type { SopBlock, SopDocument } from "../guides/document";
import { newSopDocument } from "../guides/derived";
import { escapeHtml, inlineHtml, inlinePlainText, parseInline, type InlineNode } from "../guides/markup";
import { sopToWord, type LoadedImage } from "../guides/word";
import { writeZip, type ZipEntry } from "../guides/zip";
import { articleImages, type ArticleBlock, type ArticleDocument, type ArticleImage, type ArticleTopic } from "./article";

export type ArticleExportFormat = "docbook" | "markdown" | "html" | "docx";

export interface ExportImage {
  bytes: Uint8Array;
  mimeType: string;
}

export interface ArticleExport {
  fileName: string;
  bytes: Uint8Array;
  files: number;
}

const TOPIC_LABELS: Record<ArticleTopic["type"], string> = { task: "Task", concept: "Concept", reference: "Reference", release_note: "Release note" };

/** Letters, digits, "." "_" and "-" stay; everything else becomes "-". */
export function exportSlug(title: string): string {
  const slug = title
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, "-")
    .replace(/^[-.]+|-+$/g, "")
    .slice(0, 80);
  return slug === "" ? "article" : slug;
}

export function safeFileName(name: string): string {
  return name.replace(/[^A-Za-z0-9._-]/g, "-");
}

function extension(mimeType: string): string {
  const type = mimeType.split(";")[0].trim().toLowerCase();
  if (type === "image/jpeg") return "jpg";
  if (type === "image/webp") return "webp";
  if (type === "image/gif") return "gif";
  return "png";
}

/** The file name each fetched image takes in the export's images folder, by image id. */
function imageFiles(document: ArticleDocument, images: ReadonlyMap<string, ExportImage>): Map<string, string> {
  const names = new Map<string, string>();
  let number = 0;
  for (const image of articleImages(document)) {
    const loaded = images.get(image.id);
    if (!loaded || names.has(image.id)) continue;
    number += 1;
    names.set(image.id, `images/image-${String(number).padStart(3, "0")}.${extension(loaded.mimeType)}`);
  }
  return names;
}

const encoder = new TextEncoder();

// ---- DocBook 5

function xml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function docbookInline(nodes: InlineNode[]): string {
  return nodes
    .map((node) => {
      switch (node.kind) {
        case "text":
          return xml(node.text);
        case "code":
          return `<code>${xml(node.text)}</code>`;
        case "strong":
          return `<guilabel>${docbookInline(node.children)}</guilabel>`;
        case "em":
          return `<emphasis>${docbookInline(node.children)}</emphasis>`;
        case "link":
          return `<link xlink:href="${xml(node.href)}">${docbookInline(node.children)}</link>`;
      }
    })
    .join("");
}

const para = (text: string) => `<para>${docbookInline(parseInline(text))}</para>`;
const xmlId = (id: string) => `id-${id.replace(/[^A-Za-z0-9_.-]/g, "-")}`;

function mediaObject(image: ArticleImage, files: ReadonlyMap<string, string>): string {
  const file = files.get(image.id);
  if (!file) return "";
  return (
    `<mediaobject><imageobject><imagedata fileref="${xml(file)}" contentwidth="${image.width}px" contentdepth="${image.height}px"/></imageobject>` +
    `<textobject><phrase>${xml(image.alt || "Screenshot")}</phrase></textobject></mediaobject>`
  );
}

function docbookBlock(block: ArticleBlock, files: ReadonlyMap<string, string>): string {
  switch (block.kind) {
    case "paragraph":
      return para(block.text);
    case "list": {
      const tag = block.ordered ? "orderedlist" : "itemizedlist";
      return `<${tag}>${block.items.map((item) => `<listitem>${para(item.text)}</listitem>`).join("")}</${tag}>`;
    }
    case "heading":
      return `<bridgehead renderas="${block.level === 2 ? "sect2" : "sect3"}">${docbookInline(parseInline(block.text))}</bridgehead>`;
    case "admonition":
      return `<${block.tone}>${block.title ? `<title>${docbookInline(parseInline(block.title))}</title>` : ""}${para(block.text)}</${block.tone}>`;
    case "table": {
      const columns = Math.max(1, block.columns.length, ...block.rows.map((row) => row.cells.length));
      const row = (cells: string[], cell: "entry") => `<row>${Array.from({ length: columns }, (_, index) => `<${cell}>${docbookInline(parseInline(cells[index] ?? ""))}</${cell}>`).join("")}</row>`;
      return (
        `<informaltable><tgroup cols="${columns}">` +
        (block.columns.length > 0 ? `<thead>${row(block.columns, "entry")}</thead>` : "") +
        `<tbody>${block.rows.map((entry) => row(entry.cells, "entry")).join("") || row([], "entry")}</tbody></tgroup></informaltable>`
      );
    }
    case "figure": {
      const media = mediaObject(block.image, files);
      if (!media) return "";
      return block.caption ? `<figure><title>${docbookInline(parseInline(block.caption))}</title>${media}</figure>` : `<informalfigure>${media}</informalfigure>`;
    }
    case "step":
      return "";
  }
}

function docbookTopic(topic: ArticleTopic, files: ReadonlyMap<string, string>): string {
  const parts: string[] = [`<section xml:id="${xmlId(topic.id)}" role="${topic.type}"><title>${docbookInline(parseInline(topic.title))}</title>`];
  if (topic.shortDescription) parts.push(`<abstract>${para(topic.shortDescription)}</abstract>`);
  let steps: string[] = [];
  const flush = () => {
    if (steps.length > 0) parts.push(`<procedure>${steps.join("")}</procedure>`);
    steps = [];
  };
  for (const block of topic.blocks) {
    if (block.kind === "step") {
      const inner = [para(block.text || "…")];
      if (block.image) inner.push(mediaObject(block.image, files));
      if (block.note) inner.push(`<note>${para(block.note)}</note>`);
      if (block.result) inner.push(para(block.result));
      steps.push(`<step>${inner.join("")}</step>`);
      continue;
    }
    flush();
    parts.push(docbookBlock(block, files));
  }
  flush();
  if (parts.length === 1 || (parts.length === 2 && topic.shortDescription)) parts.push("<para/>");
  parts.push("</section>");
  return parts.join("");
}

export function articleToDocBook(document: ArticleDocument, files: ReadonlyMap<string, string>, lang = "en"): string {
  const body = document.topics.map((topic) => docbookTopic(topic, files)).join("\n");
  return (
    `<?xml version="1.0" encoding="UTF-8"?>\n` +
    `<article xmlns="http://docbook.org/ns/docbook" xmlns:xlink="http://www.w3.org/1999/xlink" version="5.0" xml:lang="${xml(lang)}">\n` +
    `<info><title>${docbookInline(parseInline(document.title || "Untitled article"))}</title></info>\n${body || "<para/>"}\n</article>\n`
  );
}

/** What keeps a DocBook file from importing: unreadable XML, missing titles, repeated ids, images that are not in the package. */
export function docbookProblems(text: string, files: ReadonlySet<string>): string[] {
  const problems: string[] = [];
  if (typeof DOMParser !== "undefined") {
    const parsed = new DOMParser().parseFromString(text, "application/xml");
    const error = parsed.getElementsByTagName("parsererror")[0];
    if (error) problems.push(`The XML is not well formed: ${(error.textContent ?? "").trim().split("\n")[0]}`);
  }
  const ids = [...text.matchAll(/xml:id="([^"]*)"/g)].map((match) => match[1]);
  const repeated = ids.filter((id, index) => ids.indexOf(id) !== index);
  for (const id of new Set(repeated)) problems.push(`The id ${id} is used more than once.`);
  for (const match of text.matchAll(/fileref="([^"]*)"/g)) if (!files.has(match[1])) problems.push(`The image ${match[1]} is not in the package.`);
  for (const match of text.matchAll(/<section\b[^>]*>(?!<title>)/g)) problems.push(`A section has no title (${match[0]}).`);
  for (const match of text.matchAll(/<procedure><\/procedure>/g)) problems.push(`A procedure has no steps (${match.index}).`);
  if (!/<info><title>[^<]+/.test(text)) problems.push("The article has no title.");
  return problems;
}

// ---- Markdown

function markdownBlock(block: ArticleBlock, files: ReadonlyMap<string, string>, prefix: string, stepNumber: number): string {
  const picture = (image: ArticleImage) => {
    const file = files.get(image.id);
    return file ? `![${image.alt.replace(/[[\]]/g, "")}](${prefix}${file})` : "";
  };
  switch (block.kind) {
    case "step": {
      const lines = [`${stepNumber}. ${block.text}`];
      if (block.image && picture(block.image)) lines.push(`\n\n   ${picture(block.image)}`);
      if (block.note) lines.push(`\n\n   > ${block.note}`);
      if (block.result) lines.push(`\n\n   ${block.result}`);
      return lines.join("");
    }
    case "paragraph":
      return block.text;
    case "list":
      return block.items.map((item, index) => `${block.ordered ? `${index + 1}.` : "-"} ${item.text}`).join("\n");
    case "heading":
      return `${block.level === 2 ? "###" : "####"} ${block.text}`;
    case "admonition":
      return `> [!${block.tone.toUpperCase()}]\n> ${block.title ? `**${block.title}** ` : ""}${block.text.replace(/\n/g, "\n> ")}`;
    case "table": {
      const columns = Math.max(1, block.columns.length, ...block.rows.map((row) => row.cells.length));
      const cell = (value: string | undefined) => (value ?? "").replace(/\|/g, "\\|").replace(/\n/g, " ");
      const line = (cells: string[]) => `| ${Array.from({ length: columns }, (_, index) => cell(cells[index])).join(" | ")} |`;
      return [block.caption ? `*${block.caption}*\n` : "", line(block.columns), `|${" --- |".repeat(columns)}`, ...block.rows.map((row) => line(row.cells))].join("\n").trim();
    }
    case "figure": {
      const shown = picture(block.image);
      return shown ? `${shown}${block.caption ? `\n\n*${block.caption}*` : ""}` : "";
    }
  }
}

const noHtml = (text: string) => text.replace(/</g, "&lt;").replace(/>/g, "&gt;");

function topicMarkdown(topic: ArticleTopic, files: ReadonlyMap<string, string>, prefix: string): string {
  const parts = [`## ${noHtml(topic.title)}`];
  if (topic.shortDescription) parts.push(topic.shortDescription);
  let step = 0;
  for (const block of topic.blocks) {
    step = block.kind === "step" ? step + 1 : 0;
    const written = markdownBlock(block, files, prefix, step);
    if (written) parts.push(written);
  }
  return parts.join("\n\n");
}

export function articleToMarkdown(document: ArticleDocument, files: ReadonlyMap<string, string>): string {
  return `# ${noHtml(document.title || "Untitled article")}\n\n${document.topics.map((topic) => topicMarkdown(topic, files, "")).join("\n\n")}\n`;
}

// ---- HTML pages

function htmlBlock(block: ArticleBlock, files: ReadonlyMap<string, string>): string {
  const picture = (image: ArticleImage) => {
    const file = files.get(image.id);
    return file ? `<img src="${escapeHtml(file)}" alt="${escapeHtml(image.alt)}" width="${image.width}" height="${image.height}">` : "";
  };
  switch (block.kind) {
    case "step":
      return `<li>${inlineHtml(block.text)}${block.image ? picture(block.image) : ""}${block.note ? `<p class="note">${inlineHtml(block.note)}</p>` : ""}${block.result ? `<p>${inlineHtml(block.result)}</p>` : ""}</li>`;
    case "paragraph":
      return `<p${block.role ? ` class="${block.role}"` : ""}>${inlineHtml(block.text)}</p>`;
    case "list": {
      const tag = block.ordered ? "ol" : "ul";
      return `<${tag}>${block.items.map((item) => `<li>${inlineHtml(item.text)}</li>`).join("")}</${tag}>`;
    }
    case "heading":
      return `<h${block.level + 1}>${inlineHtml(block.text)}</h${block.level + 1}>`;
    case "admonition":
      return `<aside class="${block.tone}">${block.title ? `<strong>${inlineHtml(block.title)}</strong> ` : ""}${inlineHtml(block.text)}</aside>`;
    case "table":
      return (
        `<table>${block.caption ? `<caption>${inlineHtml(block.caption)}</caption>` : ""}` +
        (block.columns.length > 0 ? `<thead><tr>${block.columns.map((column) => `<th>${inlineHtml(column)}</th>`).join("")}</tr></thead>` : "") +
        `<tbody>${block.rows.map((row) => `<tr>${row.cells.map((cell) => `<td>${inlineHtml(cell)}</td>`).join("")}</tr>`).join("")}</tbody></table>`
      );
    case "figure": {
      const shown = picture(block.image);
      return shown ? `<figure>${shown}${block.caption ? `<figcaption>${inlineHtml(block.caption)}</figcaption>` : ""}</figure>` : "";
    }
  }
}

const page = (title: string, body: string, lang: string) =>
  `<!doctype html>\n<html lang="${escapeHtml(lang)}"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>` +
  `<style>body{font-family:system-ui,sans-serif;max-width:48rem;margin:2rem auto;padding:0 1rem;line-height:1.5}img{max-width:100%;height:auto;border:1px solid #e2e8f0}aside{border-left:4px solid #2563eb;padding:.5rem 1rem;background:#f1f5f9}table{border-collapse:collapse}td,th{border:1px solid #cbd5e1;padding:.25rem .5rem}</style>` +
  `</head><body>${body}</body></html>\n`;

function topicPage(topic: ArticleTopic, files: ReadonlyMap<string, string>, articleTitle: string, lang: string): string {
  const parts = [`<p><a href="index.html">${escapeHtml(articleTitle)}</a></p>`, `<h1>${inlineHtml(topic.title)}</h1>`];
  if (topic.shortDescription) parts.push(`<p class="lead">${inlineHtml(topic.shortDescription)}</p>`);
  let steps: string[] = [];
  const flush = () => {
    if (steps.length > 0) parts.push(`<ol class="steps">${steps.join("")}</ol>`);
    steps = [];
  };
  for (const block of topic.blocks) {
    if (block.kind === "step") steps.push(htmlBlock(block, files));
    else {
      flush();
      parts.push(htmlBlock(block, files));
    }
  }
  flush();
  return page(`${inlinePlainText(topic.title)} · ${articleTitle}`, parts.join("\n"), lang);
}

// ---- Word, through the guide writer

function asGuide(document: ArticleDocument, images: ReadonlyMap<string, ExportImage>): { guide: SopDocument; pictures: Map<string, LoadedImage> } {
  const blocks: SopBlock[] = [];
  const pictures = new Map<string, LoadedImage>();
  let count = 0;
  const id = (prefix: string) => `${prefix}-${++count}`;
  const picture = (blockId: string, image: ArticleImage) => {
    const loaded = images.get(image.id);
    if (loaded) pictures.set(blockId, { bytes: loaded.bytes, mimeType: loaded.mimeType, width: image.width, height: image.height });
    return { assetId: image.id, width: image.width, height: image.height, viewMode: "full" as const, alt: image.alt };
  };
  for (const topic of document.topics) {
    blocks.push({ id: id("header"), kind: "header", level: 1, text: `${topic.title}` });
    if (topic.shortDescription) blocks.push({ id: id("text"), kind: "text", text: topic.shortDescription });
    for (const block of topic.blocks) {
      switch (block.kind) {
        case "step": {
          const stepId = id("step");
          blocks.push({
            id: stepId,
            kind: "step",
            text: block.text || "…",
            ...(block.note || block.result ? { note: [block.note, block.result].filter(Boolean).join("\n\n") } : {}),
            ...(block.image ? { image: picture(stepId, block.image) } : {}),
          });
          break;
        }
        case "paragraph":
          blocks.push({ id: id("text"), kind: "text", text: block.text });
          break;
        case "list":
          blocks.push({ id: id("text"), kind: "text", text: block.items.map((item, index) => `${block.ordered ? `${index + 1}.` : "•"} ${item.text}`).join("\n") });
          break;
        case "heading":
          blocks.push({ id: id("header"), kind: "header", level: 2, text: block.text });
          break;
        case "admonition": {
          const tone = block.tone === "tip" ? "tip" : block.tone === "warning" || block.tone === "caution" ? "warning" : block.tone === "important" ? "danger" : "note";
          blocks.push({ id: id("callout"), kind: "callout", tone, text: block.text, ...(block.title ? { title: block.title } : {}) });
          break;
        }
        case "table": {
          const lines = [block.columns.join(" · "), ...block.rows.map((row) => row.cells.join(" · "))].filter((line) => line.trim() !== "");
          blocks.push({ id: id("text"), kind: "text", text: [block.caption, ...lines].filter(Boolean).join("\n") });
          break;
        }
        case "figure": {
          const imageId = id("image");
          if (images.has(block.image.id)) blocks.push({ id: imageId, kind: "image", image: picture(imageId, block.image), ...(block.caption ? { caption: block.caption } : {}) });
          break;
        }
      }
    }
  }
  return { guide: newSopDocument({ title: document.title || "Untitled article", blocks }), pictures };
}

/** Builds the export; throws with the DocBook checks' problems when the DocBook file would not import. */
export function buildArticleExport(
  format: ArticleExportFormat,
  document: ArticleDocument,
  images: ReadonlyMap<string, ExportImage>,
  lang = "en",
): ArticleExport {
  const slug = exportSlug(document.title);
  if (format === "docx") {
    const { guide, pictures } = asGuide(document, images);
    return { fileName: safeFileName(`${slug}.docx`), bytes: sopToWord(guide, {}, pictures), files: 1 };
  }
  const files = imageFiles(document, images);
  const entries: ZipEntry[] = [];
  if (format === "docbook") {
    const text = articleToDocBook(document, files, lang);
    const problems = docbookProblems(text, new Set(files.values()));
    if (problems.length > 0) throw new Error(`The DocBook file did not pass its checks. ${problems.slice(0, 5).join(" ")}`);
    entries.push({ name: `${slug}.xml`, data: encoder.encode(text) });
  } else if (format === "markdown") {
    entries.push({ name: `${slug}.md`, data: encoder.encode(articleToMarkdown(document, files)) });
  } else {
    const title = document.title || "Untitled article";
    const links = document.topics.map((topic, index) => ({ topic, file: `${String(index + 1).padStart(2, "0")}-${exportSlug(topic.title)}.html` }));
    const index = `<h1>${escapeHtml(title)}</h1><ul>${links.map(({ topic, file }) => `<li><a href="${escapeHtml(file)}">${inlineHtml(topic.title)}</a> <small>${TOPIC_LABELS[topic.type]}</small></li>`).join("")}</ul>`;
    entries.push({ name: "index.html", data: encoder.encode(page(title, index, lang)) });
    for (const { topic, file } of links) entries.push({ name: file, data: encoder.encode(topicPage(topic, files, title, lang)) });
  }
  for (const [imageId, path] of files) entries.push({ name: path, data: images.get(imageId)!.bytes });
  return { fileName: safeFileName(`${slug}-${format}.zip`), bytes: writeZip(entries), files: entries.length };
}
