// A guide as a Confluence page body in its storage format: XHTML with the ac: and ri: elements,
// callouts as panels, the answers in an expand macro, images as links or attachments.
import { sopStepNumbers } from "./derived";
import type { CalloutBlock, SopDocument } from "./document";
import { exportImagePlan } from "./exportPlan";
import { exportMetaLine, letterOf, videoWatchAddress, type ExportMeta } from "./markdown";
import { escapeHtml, inlineHtml, inlinePlainText } from "./markup";

export interface ConfluenceImage {
  src?: string;
  attachment?: string;
  width: number;
}

// A block's image as a link (guides shared by link) or an attachment name.
export type ConfluenceImageSource = (blockId: string) => ConfluenceImage | undefined;

const MACROS: Record<CalloutBlock["tone"], string> = { tip: "tip", note: "info", warning: "note", danger: "warning", success: "tip" };

function xhtml(text: string): string {
  return inlineHtml(text).replace(/<br>/g, "<br />");
}

function imageChunk(image: ConfluenceImage | undefined, alt: string): string {
  if (!image) return "";
  const width = Math.min(760, Math.round(image.width));
  const open = `<p><ac:image ac:width="${width}" ac:alt="${escapeHtml(alt)}" ac:border="true">`;
  if (image.src && /^https?:\/\//i.test(image.src)) return `${open}<ri:url ri:value="${escapeHtml(image.src)}" /></ac:image></p>`;
  if (image.attachment) return `${open}<ri:attachment ri:filename="${escapeHtml(image.attachment)}" /></ac:image></p>`;
  return "";
}

// Attachment references named as in the Markdown package: step-01.png, figure-01.png, …
export function confluenceAttachments(document: SopDocument): ConfluenceImageSource {
  const names = new Map(exportImagePlan(document).map((entry) => [entry.key, `${entry.name}.png`]));
  return (blockId) => {
    const attachment = names.get(blockId);
    return attachment ? { attachment, width: 760 } : undefined;
  };
}

export function sopToConfluence(document: SopDocument, meta: ExportMeta = {}, image: ConfluenceImageSource = confluenceAttachments(document)): string {
  const numbers = sopStepNumbers(document);
  const chunks: string[] = [];
  const add = (chunk: string) => chunk !== "" && chunks.push(chunk);
  const paragraph = (text: string | undefined) => (text && text.trim() !== "" ? `<p>${xhtml(text.trim())}</p>` : "");
  add(paragraph(document.summary));
  add(`<p><em>${escapeHtml(exportMetaLine(document, meta))}</em></p>`);
  for (const block of document.blocks) {
    switch (block.kind) {
      case "header":
        add(block.level === 1 ? `<h2>${xhtml(block.text)}</h2>` : `<h3>${xhtml(block.text)}</h3>`);
        break;
      case "step": {
        const number = numbers.get(block.id) ?? 0;
        const plain = inlinePlainText(block.text).trim();
        add(`<p><strong>${number}.</strong> ${xhtml(block.text)}</p>`);
        add(paragraph(block.note));
        add(imageChunk(image(block.id), block.image?.alt || (plain ? `Step ${number}: ${plain}` : `Step ${number}`)));
        add(paragraph(block.description));
        break;
      }
      case "text":
        add(paragraph(block.text));
        break;
      case "callout": {
        const title = block.title ? `<ac:parameter ac:name="title">${escapeHtml(inlinePlainText(block.title))}</ac:parameter>` : "";
        add(`<ac:structured-macro ac:name="${MACROS[block.tone]}">${title}<ac:rich-text-body><p>${xhtml(block.text)}</p></ac:rich-text-body></ac:structured-macro>`);
        break;
      }
      case "image": {
        add(imageChunk(image(block.id), block.image.alt || inlinePlainText(block.caption ?? "").trim() || "Figure"));
        if (block.caption?.trim()) add(`<p><em>${xhtml(block.caption.trim())}</em></p>`);
        break;
      }
      case "video": {
        const address = videoWatchAddress(block.video);
        if (address) add(`<p><a href="${escapeHtml(address)}">${block.caption ? `▶ Watch: ${xhtml(block.caption)}` : "▶ Watch the recording"}</a></p>`);
        break;
      }
    }
  }
  if (document.resources.length > 0) {
    add("<h2>Resources</h2>");
    add(`<ul>${document.resources.map((resource) => `<li><a href="${escapeHtml(resource.url)}">${escapeHtml(inlinePlainText(resource.label) || resource.url)}</a></li>`).join("")}</ul>`);
  }
  if (document.questions.length > 0) {
    add("<h2>Knowledge check</h2>");
    document.questions.forEach((question, index) =>
      add(
        `<p><strong>${index + 1}.</strong> ${xhtml(question.prompt)}</p><ul>${question.choices.map((choice, at) => `<li>${letterOf(at)}. ${xhtml(choice)}</li>`).join("")}</ul>`,
      ),
    );
    const answers = document.questions.map((question, index) => `${index + 1}. ${letterOf(question.correct)}`).join(", ");
    add(`<ac:structured-macro ac:name="expand"><ac:parameter ac:name="title">Answers</ac:parameter><ac:rich-text-body><p>${answers}</p></ac:rich-text-body></ac:structured-macro>`);
  }
  if (meta.sourceUrl) add(`<p><a href="${escapeHtml(meta.sourceUrl)}">View the full guide online</a></p>`);
  const title = escapeHtml(inlinePlainText(document.title)).replace(/--/g, "–");
  return `<!-- ${title}: Confluence storage format, exported by Tovrenic -->\n${chunks.join("\n")}\n`;
}
