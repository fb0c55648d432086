// A guide as HTML: the page of the HTML site, the single self-contained file and the print page
// behind the PDF export, all from one renderer; and the simple HTML of "Copy as rich text".
import { sopOutline, sopStepNumbers } from "./derived";
import { UNTITLED_GUIDE, type CalloutBlock, type SopBlock, type SopDocument } from "./document";
import { SOP_CSS, SOP_PRINT_CSS, SOP_SCRIPT } from "./htmlAssets";
import { DEFAULT_APP_NAME, exportMetaLine, letterOf, videoWatchAddress, type ExportMeta } from "./markdown";
import { escapeHtml, inlineHtml, inlinePlainText } from "./markup";

export interface ExportImage {
  src: string;
  width: number;
  height: number;
}

// A block's image: the image, "missing" when it should be there but cannot be had, or nothing.
export type ImageSource = (blockId: string) => ExportImage | "missing" | undefined;

export type HtmlMode = "site" | "single" | "print";

export interface HtmlOptions {
  mode: HtmlMode;
  meta?: ExportMeta & { ownerName?: string };
  image?: ImageSource;
  logo?: ExportImage;
  // Print two steps to a page.
  compact?: boolean;
}

const TONE_LABELS: Record<CalloutBlock["tone"], string> = { tip: "Tip", note: "Note", warning: "Warning", danger: "Important", success: "Success" };

export function elementId(prefix: "h-" | "s-", blockId: string): string {
  return prefix + blockId.replace(/[^A-Za-z0-9_-]/g, "-");
}

function htmlParagraphs(text: string | undefined, className: string): string {
  return (text ?? "")
    .split(/\n{2,}/)
    .filter((piece) => piece.trim() !== "")
    .map((piece) => `<p class="${className}">${inlineHtml(piece.trim())}</p>`)
    .join("\n");
}

function figure(image: ExportImage | "missing" | undefined, alt: string, caption: string | undefined, print: boolean): string {
  if (image === undefined) return "";
  if (image === "missing") return '<div class="sop-missing">Image unavailable</div>';
  const lazy = print ? "" : ' loading="lazy" decoding="async"';
  const img = `<img src="${escapeHtml(image.src)}" alt="${escapeHtml(alt)}" width="${Math.round(image.width)}" height="${Math.round(image.height)}"${lazy}>`;
  const figcaption = caption ? `<figcaption>${inlineHtml(caption)}</figcaption>` : "";
  return `<figure class="sop-figure">${img}${figcaption}</figure>`;
}

// The blocks grouped so that each group ends with a step; what follows the last step joins the
// last group.
export function sopScreens(blocks: readonly SopBlock[]): SopBlock[][] {
  const screens: SopBlock[][] = [];
  let current: SopBlock[] = [];
  for (const block of blocks) {
    current.push(block);
    if (block.kind === "step") {
      screens.push(current);
      current = [];
    }
  }
  if (current.length > 0) {
    if (screens.length > 0) screens[screens.length - 1].push(...current);
    else screens.push(current);
  }
  return screens.length > 0 ? screens : [[]];
}

function htmlLanguage(language: string | undefined): string {
  return language && /^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$/.test(language) ? language : "en";
}

function cssString(text: string): string {
  return `"${text.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/[\r\n]+/g, " ")}"`;
}

function headerParts(document: SopDocument, options: HtmlOptions, metaLine: string): string[] {
  const parts: string[] = [];
  if (options.logo) parts.push(`<img class="sop-logo" src="${escapeHtml(options.logo.src)}" alt="">`);
  if (document.category.trim() !== "") parts.push(`<p class="sop-category">${escapeHtml(document.category)}</p>`);
  parts.push(`<h1 class="sop-title">${inlineHtml(document.title) || UNTITLED_GUIDE}</h1>`);
  if (document.summary.trim() !== "") parts.push(`<p class="sop-summary">${inlineHtml(document.summary)}</p>`);
  parts.push(`<p class="sop-meta">${escapeHtml(metaLine)}</p>`);
  return parts;
}

function contents(document: SopDocument): string[] {
  const outline = sopOutline(document);
  if (outline.length > 0)
    return outline.map((entry) => `<li class="sop-toc-${entry.level}"><a href="#${elementId("h-", entry.id)}">${escapeHtml(entry.text)}</a></li>`);
  const numbers = sopStepNumbers(document);
  return document.blocks.flatMap((block) =>
    block.kind === "step"
      ? [`<li class="sop-toc-1"><a href="#${elementId("s-", block.id)}">${numbers.get(block.id)}. ${escapeHtml(inlinePlainText(block.text))}</a></li>`]
      : [],
  );
}

function renderBlock(block: SopBlock, numbers: Map<string, number>, options: HtmlOptions): string {
  const print = options.mode === "print";
  const image = options.image ?? (() => undefined);
  switch (block.kind) {
    case "header":
      return block.level === 1
        ? `<h2 class="sop-h1" id="${elementId("h-", block.id)}">${inlineHtml(block.text)}</h2>`
        : `<h3 class="sop-h2" id="${elementId("h-", block.id)}">${inlineHtml(block.text)}</h3>`;
    case "step": {
      const number = numbers.get(block.id) ?? 0;
      const plain = inlinePlainText(block.text).trim();
      const alt = block.image?.alt || (plain ? `Step ${number}: ${plain}` : `Step ${number}`);
      return [
        `<section class="sop-step" id="${elementId("s-", block.id)}" data-step="${number}">`,
        `<div class="sop-num" aria-hidden="true">${number}</div>`,
        '<div class="sop-step-body">',
        `<p class="sop-step-text"><span class="sop-sr">Step ${number}. </span>${inlineHtml(block.text) || `Step ${number}`}</p>`,
        htmlParagraphs(block.note, "sop-note"),
        figure(image(block.id), alt, undefined, print),
        htmlParagraphs(block.description, "sop-description"),
        "</div>",
        "</section>",
      ]
        .filter((line) => line !== "")
        .join("\n");
    }
    case "text":
      return htmlParagraphs(block.text, "sop-text");
    case "callout":
      return [
        `<aside class="sop-callout sop-callout-${block.tone}" role="note">`,
        `<p class="sop-callout-title">${block.title ? inlineHtml(block.title) : TONE_LABELS[block.tone]}</p>`,
        htmlParagraphs(block.text, "sop-callout-text"),
        "</aside>",
      ]
        .filter((line) => line !== "")
        .join("\n");
    case "image": {
      const alt = block.image.alt || inlinePlainText(block.caption ?? "").trim() || "Figure";
      return figure(image(block.id), alt, block.caption?.trim() || undefined, print);
    }
    case "video": {
      const address = videoWatchAddress(block.video);
      if (!address) return "";
      const label = block.caption ? `▶ Watch: ${inlineHtml(block.caption)}` : "▶ Watch the recording";
      return `<p class="sop-video"><a href="${escapeHtml(address)}" rel="noopener noreferrer">${label}</a></p>`;
    }
  }
}

function extras(document: SopDocument): string[] {
  if (document.resources.length === 0 && document.questions.length === 0) return [];
  const lines = ['<div class="sop-extra">'];
  if (document.resources.length > 0) {
    lines.push('<h2 class="sop-section-title">Resources</h2>', '<ul class="sop-resources">');
    for (const resource of document.resources)
      lines.push(`<li><a href="${escapeHtml(resource.url)}" rel="noopener noreferrer">${escapeHtml(inlinePlainText(resource.label) || resource.url)}</a></li>`);
    lines.push("</ul>");
  }
  if (document.questions.length > 0) {
    lines.push('<h2 class="sop-section-title">Knowledge check</h2>');
    document.questions.forEach((question, index) => {
      lines.push(
        `<div class="sop-question"><p><strong>${index + 1}.</strong> ${inlineHtml(question.prompt)}</p><ol>${question.choices
          .map((choice) => `<li>${inlineHtml(choice)}</li>`)
          .join("")}</ol></div>`,
      );
    });
    lines.push(
      `<details class="sop-answers"><summary>Answers</summary><ol>${document.questions
        .map((question) => `<li>${letterOf(question.correct)}. ${inlineHtml(question.choices[question.correct] ?? "")}</li>`)
        .join("")}</ol></details>`,
    );
  }
  lines.push("</div>");
  return lines;
}

export function sopToHtml(document: SopDocument, options: HtmlOptions): string {
  const meta = options.meta ?? {};
  const print = options.mode === "print";
  const appName = meta.appName ?? DEFAULT_APP_NAME;
  const numbers = sopStepNumbers(document);
  const stepCount = numbers.size;
  const interactive = !print && stepCount >= 2;
  const toc = contents(document);
  const showContents = print ? toc.length >= 1 : toc.length >= 2;
  const accent = document.branding?.accentColor && /^#[0-9a-f]{6}$/i.test(document.branding.accentColor) ? document.branding.accentColor : "#2563eb";
  const highlight = /^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(document.settings.highlight.color) ? document.settings.highlight.color : "#ff2d55";
  const plainTitle = inlinePlainText(document.title).trim() || UNTITLED_GUIDE;
  const plainSummary = inlinePlainText(document.summary).trim();
  const metaLine = exportMetaLine(document, meta) + (meta.ownerName ? ` · ${meta.ownerName}` : "");

  let variables = `:root { --sop-accent: ${accent}; --sop-highlight: ${highlight}; }`;
  if (print && meta.sourceUrl)
    variables += ` @page { @bottom-left { content: ${cssString(meta.sourceUrl)}; font: 8pt system-ui, sans-serif; color: #64748b; } } @page :first { @bottom-left { content: none; } }`;

  const header = headerParts(document, options, metaLine);
  const lines: string[] = [
    "<!doctype html>",
    `<html lang="${escapeHtml(htmlLanguage(document.language))}">`,
    "<head>",
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${escapeHtml(plainTitle)}</title>`,
    plainSummary !== "" ? `<meta name="description" content="${escapeHtml(plainSummary.slice(0, 300))}">` : "",
    `<meta name="generator" content="${escapeHtml(appName)}">`,
    options.mode === "site" ? '<link rel="stylesheet" href="assets/sop.css">' : `<style>\n${SOP_CSS}${print ? SOP_PRINT_CSS : ""}</style>`,
    `<style>${variables}</style>`,
    "</head>",
    `<body class="${["sop", print ? "sop-print" : "", print && options.compact ? "sop-compact" : ""].filter(Boolean).join(" ")}">`,
    `<div class="sop-layout${showContents ? "" : " sop-no-toc"}">`,
  ];
  if (print)
    lines.push(
      '<section class="sop-cover">',
      ...header,
      meta.sourceUrl ? `<p class="sop-cover-source">${escapeHtml(meta.sourceUrl)}</p>` : "",
      "</section>",
    );
  if (showContents)
    lines.push('<nav class="sop-toc" aria-label="Contents">', '<p class="sop-toc-title">Contents</p>', "<ol>", ...toc, "</ol>", "</nav>");
  lines.push('<main class="sop-main">', '<header class="sop-header">', ...header);
  if (interactive)
    lines.push(
      '<div class="sop-modes" role="group" aria-label="View"><button type="button" data-mode="all" aria-pressed="true">All steps</button><button type="button" data-mode="step" aria-pressed="false">Step by step</button></div>',
    );
  lines.push("</header>", '<article class="sop-blocks">');
  for (const screen of sopScreens(document.blocks)) {
    lines.push('<div class="sop-screen">');
    for (const block of screen) lines.push(renderBlock(block, numbers, options));
    lines.push("</div>");
  }
  lines.push("</article>");
  if (interactive)
    lines.push(
      '<nav class="sop-pager" aria-label="Steps"><button type="button" class="sop-prev">← Previous</button><span class="sop-pager-count"></span><button type="button" class="sop-next">Next →</button></nav>',
    );
  lines.push(...extras(document));
  if (!document.branding?.hideAttribution) {
    const online = !print && meta.sourceUrl ? ` · <a href="${escapeHtml(meta.sourceUrl)}">View online</a>` : "";
    lines.push(`<p class="sop-footer">Made with ${escapeHtml(appName)}${online}</p>`);
  }
  lines.push("</main>", "</div>");
  if (interactive) lines.push(options.mode === "site" ? '<script src="assets/sop.js"></script>' : `<script>\n${SOP_SCRIPT}</script>`);
  lines.push("</body>", "</html>");
  return `${lines.filter((line) => line !== "").join("\n")}\n`;
}

const CLIPBOARD_TONES: Record<CalloutBlock["tone"], [string, string, string]> = {
  tip: ["#f0fdf4", "#22c55e", "💡"],
  note: ["#eff6ff", "#3b82f6", "ℹ️"],
  warning: ["#fffbeb", "#f59e0b", "⚠️"],
  danger: ["#fef2f2", "#ef4444", "⛔"],
  success: ["#ecfdf5", "#10b981", "✅"],
};

function clipboardImage(image: ExportImage | "missing" | undefined, alt: string): string {
  if (image === undefined || image === "missing") return "";
  const width = Math.min(720, Math.round(image.width));
  return `<p><img src="${escapeHtml(image.src)}" alt="${escapeHtml(alt)}" width="${width}" style="max-width:100%;height:auto;border:1px solid #e2e8f0;border-radius:8px"></p>`;
}

// The HTML half of "Copy as rich text": simple elements that other editors paste well.
export function sopToClipboardHtml(document: SopDocument, meta: ExportMeta = {}, image: ImageSource = () => undefined): string {
  const numbers = sopStepNumbers(document);
  const lines = [`<h1>${inlineHtml(document.title) || UNTITLED_GUIDE}</h1>`];
  if (document.summary.trim() !== "") lines.push(`<p>${inlineHtml(document.summary)}</p>`);
  lines.push(`<p><em>${escapeHtml(exportMetaLine(document, meta))}</em></p>`);
  const paragraph = (text: string | undefined) => (text && text.trim() !== "" ? `<p>${inlineHtml(text.trim())}</p>` : "");
  for (const block of document.blocks) {
    switch (block.kind) {
      case "header":
        lines.push(block.level === 1 ? `<h2>${inlineHtml(block.text)}</h2>` : `<h3>${inlineHtml(block.text)}</h3>`);
        break;
      case "step": {
        const number = numbers.get(block.id) ?? 0;
        const plain = inlinePlainText(block.text).trim();
        lines.push(`<p><strong>${number}.</strong> ${inlineHtml(block.text)}</p>`, paragraph(block.note));
        lines.push(clipboardImage(image(block.id), block.image?.alt || (plain ? `Step ${number}: ${plain}` : `Step ${number}`)), paragraph(block.description));
        break;
      }
      case "text":
        lines.push(paragraph(block.text));
        break;
      case "callout": {
        const [background, border, emoji] = CLIPBOARD_TONES[block.tone];
        const title = block.title ? inlineHtml(block.title) : TONE_LABELS[block.tone];
        lines.push(
          `<blockquote style="background:${background};border-left:4px solid ${border};padding:8px 12px;margin:8px 0"><p>${emoji} <strong>${title}</strong> ${inlineHtml(block.text)}</p></blockquote>`,
        );
        break;
      }
      case "image":
        lines.push(clipboardImage(image(block.id), block.image.alt || inlinePlainText(block.caption ?? "").trim() || "Figure"));
        if (block.caption?.trim()) lines.push(`<p><em>${inlineHtml(block.caption.trim())}</em></p>`);
        break;
      case "video": {
        const address = videoWatchAddress(block.video);
        if (address)
          lines.push(`<p><a href="${escapeHtml(address)}">${block.caption ? `▶ Watch: ${inlineHtml(block.caption)}` : "▶ Watch the recording"}</a></p>`);
        break;
      }
    }
  }
  if (document.resources.length > 0) {
    lines.push("<h2>Resources</h2>", `<ul>${document.resources.map((resource) => `<li><a href="${escapeHtml(resource.url)}">${escapeHtml(resource.label || resource.url)}</a></li>`).join("")}</ul>`);
  }
  if (document.questions.length > 0) {
    lines.push("<h2>Knowledge check</h2>");
    document.questions.forEach((question, index) => {
      lines.push(
        `<p><strong>${index + 1}.</strong> ${inlineHtml(question.prompt)}</p>`,
        `<ul>${question.choices.map((choice, at) => `<li>${letterOf(at)}. ${inlineHtml(choice)}</li>`).join("")}</ul>`,
      );
    });
    lines.push(`<p><em>Answers: ${document.questions.map((question, index) => `${index + 1}. ${letterOf(question.correct)}`).join(", ")}</em></p>`);
  }
  if (meta.sourceUrl) lines.push(`<p><a href="${escapeHtml(meta.sourceUrl)}">View the full guide online</a></p>`);
  return lines.filter((line) => line !== "").join("\n");
}
