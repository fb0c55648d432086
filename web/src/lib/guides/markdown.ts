// A guide as one GitHub-flavoured Markdown text: the README of the Markdown package, the .md
// export, and the plain-text half of the rich-text clipboard item.
import { sopStats, sopStepNumbers } from "./derived";
import { UNTITLED_GUIDE, type CalloutBlock, type SopDocument, type VideoRef } from "./document";
import { inlinePlainText, parseInline, type InlineNode } from "./markup";

export interface ExportMeta {
  // The product name in the attribution; "Tovrenic" when not given.
  appName?: string;
  // When the guide was last changed, Unix milliseconds.
  updatedAt?: number;
  // The guide's address online, when it has one.
  sourceUrl?: string;
}

// The path or address of a block's image, or nothing when the image is not carried.
export type ImagePath = (blockId: string) => string | undefined;

export const DEFAULT_APP_NAME = "Tovrenic";

const LIST_MARKER = /^(\s*)([+-]|\d+[.)])(?=\s|$)/;

function escapeLine(line: string, atLineStart: boolean): string {
  if (atLineStart && /^\s*(=+|-+)\s*$/.test(line)) return line.replace(/[=-]/g, (char) => `\\${char}`);
  const escaped = line.replace(/[\\*_`[\]<>{}~|$#&]/g, (char) => `\\${char}`);
  if (!atLineStart) return escaped;
  return escaped.replace(LIST_MARKER, (_match, indent: string, marker: string) =>
    marker.length === 1 ? `${indent}\\${marker}` : `${indent}${marker.slice(0, -1)}\\${marker.slice(-1)}`,
  );
}

export function escapeMarkdownText(text: string, atLineStart = true): string {
  return text
    .split("\n")
    .map((line, index) => escapeLine(line, atLineStart || index > 0))
    .join("  \n");
}

function encodeAddress(address: string): string {
  return address.replace(/[()<>\s]/g, (char) => `%${char.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
}

function renderNodes(nodes: InlineNode[], atLineStart: boolean): string {
  let output = "";
  nodes.forEach((node, index) => {
    const start = atLineStart && index === 0;
    switch (node.kind) {
      case "text":
        output += escapeMarkdownText(node.text, start || output.endsWith("\n"));
        break;
      case "code":
        output += node.text.includes("`") ? `\`\` ${node.text} \`\`` : `\`${node.text}\``;
        break;
      case "strong":
        output += `**${renderNodes(node.children, false)}**`;
        break;
      case "em":
        output += `*${renderNodes(node.children, false)}*`;
        break;
      case "link":
        output += `[${renderNodes(node.children, false)}](${encodeAddress(node.href)})`;
        break;
    }
  });
  return output;
}

export function markdownInline(text: string): string {
  return renderNodes(parseInline(text), true);
}

export function markdownLabel(text: string): string {
  return inlinePlainText(text)
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[\\[\]<>{}]/g, (char) => `\\${char}`);
}

function paragraphs(text: string | undefined): string {
  return (text ?? "")
    .split(/\n{2,}/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "")
    .map(markdownInline)
    .join("\n\n");
}

// "3 steps · ~2 min · Updated 2025-03-04".
export function exportMetaLine(document: SopDocument, meta: ExportMeta): string {
  const { steps, minutes } = sopStats(document);
  const parts = [`${steps} ${steps === 1 ? "step" : "steps"}`, `~${minutes} min`];
  if (meta.updatedAt !== undefined) parts.push(`Updated ${new Date(meta.updatedAt).toISOString().slice(0, 10)}`);
  return parts.join(" · ");
}

// The share address with `t` set to the start in whole seconds (when at least one), or nothing
// for an address that is not http or https.
export function videoWatchAddress(video: VideoRef): string | undefined {
  if (!video.shareUrl) return undefined;
  let url: URL;
  try {
    url = new URL(video.shareUrl);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  const seconds = Math.floor(video.startMs / 1000);
  if (seconds >= 1) url.searchParams.set("t", String(seconds));
  return url.href;
}

const CALLOUT_MARKERS: Record<CalloutBlock["tone"], string> = {
  tip: "[!TIP]",
  note: "[!NOTE]",
  warning: "[!WARNING]",
  danger: "[!CAUTION]",
  success: "[!IMPORTANT]",
};

function quote(text: string): string {
  return text
    .split("\n")
    .map((line) => (line === "" ? ">" : `> ${line}`))
    .join("\n");
}

export function letterOf(index: number): string {
  return String.fromCharCode(65 + index);
}

export function sopToMarkdown(document: SopDocument, meta: ExportMeta = {}, imagePath: ImagePath = () => undefined): string {
  const chunks: string[] = [];
  const add = (chunk: string) => chunk !== "" && chunks.push(chunk);
  const numbers = sopStepNumbers(document);
  add(`# ${markdownInline(document.title) || UNTITLED_GUIDE}`);
  if (document.summary.trim() !== "") add(markdownInline(document.summary));
  add(`*${escapeMarkdownText(exportMetaLine(document, meta))}*`);

  for (const block of document.blocks) {
    switch (block.kind) {
      case "header":
        add(`${block.level === 1 ? "##" : "###"} ${markdownInline(block.text)}`);
        break;
      case "step": {
        const number = numbers.get(block.id) ?? 0;
        add(`**${number}.** ${markdownInline(block.text) || `Step ${number}`}`);
        add(paragraphs(block.note));
        const path = imagePath(block.id);
        if (path !== undefined) {
          const text = markdownLabel(block.text);
          const label = markdownLabel(block.image?.alt ?? "") || (text ? `Step ${number}: ${text}` : `Step ${number}`);
          add(`![${label}](${path})`);
        }
        add(paragraphs(block.description));
        break;
      }
      case "text":
        add(paragraphs(block.text));
        break;
      case "callout": {
        const title = block.title ? `**${markdownInline(block.title)}** ` : "";
        add(quote(`${CALLOUT_MARKERS[block.tone]}\n${title}${paragraphs(block.text)}`));
        break;
      }
      case "image": {
        const path = imagePath(block.id);
        if (path !== undefined) add(`![${markdownLabel(block.image.alt ?? "") || markdownLabel(block.caption ?? "") || "Figure"}](${path})`);
        const caption = inlinePlainText(block.caption ?? "").replace(/\s+/g, " ").trim();
        if (caption !== "") add(`*${escapeMarkdownText(caption)}*`);
        break;
      }
      case "video": {
        const address = videoWatchAddress(block.video);
        if (!address) break;
        const caption = markdownLabel(block.caption ?? "");
        add(`[${caption ? `▶ Watch: ${caption}` : "▶ Watch the recording"}](${encodeAddress(address)})`);
        break;
      }
    }
  }

  if (document.resources.length > 0) {
    add("## Resources");
    add(document.resources.map((resource) => `- [${markdownLabel(resource.label) || resource.url}](${encodeAddress(resource.url)})`).join("\n"));
  }
  if (document.questions.length > 0) {
    add("## Knowledge check");
    add(
      document.questions
        .map((question, index) =>
          [`${index + 1}. ${markdownInline(question.prompt)}`, ...question.choices.map((choice, at) => `   - ${letterOf(at)}. ${markdownInline(choice)}`)].join("\n"),
        )
        .join("\n"),
    );
    const answers = document.questions.map(
      (question, index) => `${index + 1}. ${letterOf(question.correct)} — ${markdownInline(question.choices[question.correct] ?? "")}`,
    );
    add(["<details>", "<summary>Answers</summary>", "", ...answers, "", "</details>"].join("\n"));
  }
  if (!document.branding?.hideAttribution) {
    add("---");
    const online = meta.sourceUrl ? ` · [View online](${encodeAddress(meta.sourceUrl)})` : "";
    add(`*Made with ${escapeMarkdownText(meta.appName ?? DEFAULT_APP_NAME)}*${online}`);
  }
  return `${chunks.join("\n\n")}\n`;
}
