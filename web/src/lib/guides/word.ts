// A guide as a Word document (.docx): the Office Open XML parts written as text and zipped.
// Headings carry outline levels for the navigation pane; steps, pictures and callouts are kept
// together across page breaks.
import { sopStepNumbers } from "./derived";
import { UNTITLED_GUIDE, type CalloutBlock, type SopDocument } from "./document";
import { imageExtension } from "./exportPlan";
import { DEFAULT_APP_NAME, exportMetaLine, letterOf, videoWatchAddress, type ExportMeta } from "./markdown";
import { inlinePlainText, parseInline, type InlineNode } from "./markup";
import { writeZip, type ZipEntry } from "./zip";

export interface LoadedImage {
  bytes: Uint8Array;
  mimeType: string;
  width: number;
  height: number;
}

export interface WordMeta extends ExportMeta {
  ownerName?: string;
  now?: () => Date;
}

const EMU_PER_PIXEL = 9525;
const MAX_WIDTH_EMU = 5_760_000;
const MAX_HEIGHT_EMU = 6_840_000;

const NS = {
  w: "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
  r: "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
  wp: "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
  a: "http://schemas.openxmlformats.org/drawingml/2006/main",
  pic: "http://schemas.openxmlformats.org/drawingml/2006/picture",
  rel: "http://schemas.openxmlformats.org/package/2006/relationships",
};

const TONES: Record<CalloutBlock["tone"], { fill: string; border: string; label: string }> = {
  tip: { fill: "F0FDF4", border: "22C55E", label: "Tip" },
  note: { fill: "EFF6FF", border: "3B82F6", label: "Note" },
  warning: { fill: "FFFBEB", border: "F59E0B", label: "Warning" },
  danger: { fill: "FEF2F2", border: "EF4444", label: "Important" },
  success: { fill: "ECFDF5", border: "10B981", label: "Success" },
};

export function xmlText(text: string): string {
  return text
    .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

// The picture's size in EMU: its pixels at 9,525 EMU each, scaled down (never up) to fit the page.
export function pictureExtent(width: number, height: number): { cx: number; cy: number } {
  const cx = width * EMU_PER_PIXEL;
  const cy = height * EMU_PER_PIXEL;
  const scale = Math.min(1, MAX_WIDTH_EMU / cx, MAX_HEIGHT_EMU / cy);
  return { cx: Math.round(cx * scale), cy: Math.round(cy * scale) };
}

interface RunStyle {
  link?: boolean;
  code?: boolean;
  bold?: boolean;
  italic?: boolean;
  color?: string;
  size?: number;
}

interface ParagraphStyle {
  style?: string;
  keepNext?: boolean;
  keepLines?: boolean;
  after?: number;
  align?: "center";
}

class WordWriter {
  readonly relationships: { id: string; type: string; target: string; external?: boolean }[] = [];
  readonly media: { name: string; bytes: Uint8Array; extension: string }[] = [];
  private nextRelationship = 10;

  constructor(readonly accent: string) {}

  private relationship(type: string, target: string, external = false): string {
    const id = `rId${this.nextRelationship++}`;
    this.relationships.push({ id, type, target, external });
    return id;
  }

  run(text: string, style: RunStyle = {}): string {
    const props = [
      style.link ? '<w:rStyle w:val="Hyperlink"/>' : "",
      style.code ? '<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas" w:cs="Consolas"/><w:shd w:val="clear" w:color="auto" w:fill="EEF2F7"/>' : "",
      style.bold ? "<w:b/>" : "",
      style.italic ? "<w:i/>" : "",
      style.color ? `<w:color w:val="${style.color}"/>` : "",
      style.size ? `<w:sz w:val="${style.size * 2}"/>` : "",
    ].join("");
    const rPr = props ? `<w:rPr>${props}</w:rPr>` : "";
    return text
      .split("\n")
      .map((line, index) => `<w:r>${rPr}${index > 0 ? "<w:br/>" : ""}<w:t xml:space="preserve">${xmlText(line)}</w:t></w:r>`)
      .join("");
  }

  hyperlink(address: string, runs: string): string {
    const id = this.relationship("http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink", address, true);
    return `<w:hyperlink r:id="${id}" w:history="1">${runs}</w:hyperlink>`;
  }

  inline(text: string, style: RunStyle = {}): string {
    const render = (nodes: InlineNode[], current: RunStyle): string =>
      nodes
        .map((node) => {
          switch (node.kind) {
            case "text":
              return this.run(node.text, current);
            case "code":
              return this.run(node.text, { ...current, code: true });
            case "strong":
              return render(node.children, { ...current, bold: true });
            case "em":
              return render(node.children, { ...current, italic: true });
            case "link":
              return this.hyperlink(node.href, render(node.children, { ...current, link: true }));
          }
        })
        .join("");
    return render(parseInline(text), style);
  }

  paragraph(content: string, style: ParagraphStyle = {}): string {
    const props = [
      style.style ? `<w:pStyle w:val="${style.style}"/>` : "",
      style.keepNext ? "<w:keepNext/>" : "",
      style.keepLines ? "<w:keepLines/>" : "",
      style.after !== undefined ? `<w:spacing w:after="${style.after}"/>` : "",
      style.align ? `<w:jc w:val="${style.align}"/>` : "",
    ].join("");
    return `<w:p>${props ? `<w:pPr>${props}</w:pPr>` : ""}${content}</w:p>`;
  }

  picture(image: LoadedImage, alt: string, maxWidthPixels?: number): string {
    let { width, height } = image;
    if (maxWidthPixels !== undefined && width > maxWidthPixels) {
      height = (height * maxWidthPixels) / width;
      width = maxWidthPixels;
    }
    const number = this.media.length + 1;
    const extension = imageExtension(image.mimeType);
    const name = `image${number}.${extension}`;
    this.media.push({ name, bytes: image.bytes, extension });
    const id = this.relationship("http://schemas.openxmlformats.org/officeDocument/2006/relationships/image", `media/${name}`);
    const { cx, cy } = pictureExtent(width, height);
    const description = xmlText(alt);
    return (
      `<w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="${cx}" cy="${cy}"/>` +
      `<wp:docPr id="${number}" name="Picture ${number}" descr="${description}"/>` +
      `<wp:cNvGraphicFramePr><a:graphicFrameLocks xmlns:a="${NS.a}" noChangeAspect="1"/></wp:cNvGraphicFramePr>` +
      `<a:graphic xmlns:a="${NS.a}"><a:graphicData uri="${NS.pic}"><pic:pic xmlns:pic="${NS.pic}">` +
      `<pic:nvPicPr><pic:cNvPr id="${number}" name="Picture ${number}" descr="${description}"/><pic:cNvPicPr><a:picLocks noChangeAspect="1"/></pic:cNvPicPr></pic:nvPicPr>` +
      `<pic:blipFill><a:blip r:embed="${id}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>` +
      `<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="${cx}" cy="${cy}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>` +
      `<a:ln w="6350"><a:solidFill><a:srgbClr val="E2E8F0"/></a:solidFill></a:ln></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>`
    );
  }
}

function stylesXml(accent: string): string {
  const paragraphStyle = (id: string, name: string, pPr: string, rPr: string, extra = "") =>
    `<w:style w:type="paragraph"${extra} w:styleId="${id}"><w:name w:val="${name}"/><w:basedOn w:val="Normal"/>${pPr ? `<w:pPr>${pPr}</w:pPr>` : ""}${rPr ? `<w:rPr>${rPr}</w:rPr>` : ""}</w:style>`;
  return [
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
    `<w:styles xmlns:w="${NS.w}">`,
    '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/><w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US"/></w:rPr></w:rPrDefault>',
    '<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="276" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>',
    '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:rPr><w:color w:val="1E293B"/></w:rPr></w:style>',
    paragraphStyle("Title", "Title", '<w:spacing w:after="120"/>', '<w:b/><w:color w:val="0F172A"/><w:sz w:val="52"/>'),
    paragraphStyle("Subtitle", "Subtitle", "", '<w:color w:val="475569"/><w:sz w:val="26"/>'),
    paragraphStyle("Heading1", "heading 1", '<w:keepNext/><w:keepLines/><w:spacing w:before="360" w:after="120"/><w:outlineLvl w:val="0"/>', `<w:b/><w:color w:val="${accent}"/><w:sz w:val="32"/>`),
    paragraphStyle("Heading2", "heading 2", '<w:keepNext/><w:keepLines/><w:spacing w:before="240" w:after="120"/><w:outlineLvl w:val="1"/>', '<w:b/><w:color w:val="0F172A"/><w:sz w:val="26"/>'),
    paragraphStyle("Caption", "caption", '<w:jc w:val="center"/>', '<w:i/><w:color w:val="64748B"/><w:sz w:val="18"/>'),
    paragraphStyle("Step", "Step", '<w:keepNext/><w:spacing w:before="240" w:after="80"/>', '<w:sz w:val="24"/>', ' w:customStyle="1"'),
    `<w:style w:type="character" w:styleId="Hyperlink"><w:name w:val="Hyperlink"/><w:rPr><w:color w:val="${accent}"/><w:u w:val="single"/></w:rPr></w:style>`,
    '<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/><w:tblPr><w:tblCellMar><w:left w:w="108" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>',
    "</w:styles>",
  ].join("");
}

function calloutTable(writer: WordWriter, tone: CalloutBlock["tone"], title: string | undefined, text: string): string {
  const { fill, border, label } = TONES[tone];
  const side = (name: string, size: number) => `<w:${name} w:val="single" w:sz="${size}" w:space="0" w:color="${border}"/>`;
  const heading = writer.paragraph(title ? writer.inline(title, { bold: true }) : writer.run(label, { bold: true }), { keepNext: true, after: 40 });
  const body = writer.paragraph(writer.inline(text), { after: 0 });
  return (
    `<w:tbl><w:tblPr><w:tblW w:w="5000" w:type="pct"/><w:tblBorders>${side("top", 4)}${side("left", 24)}${side("bottom", 4)}${side("right", 4)}</w:tblBorders>` +
    `<w:tblCellMar><w:top w:w="100" w:type="dxa"/><w:left w:w="160" w:type="dxa"/><w:bottom w:w="100" w:type="dxa"/><w:right w:w="160" w:type="dxa"/></w:tblCellMar></w:tblPr>` +
    `<w:tblGrid><w:gridCol w:w="9360"/></w:tblGrid><w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcW w:w="5000" w:type="pct"/><w:shd w:val="clear" w:color="auto" w:fill="${fill}"/></w:tcPr>` +
    `${heading}${body}</w:tc></w:tr></w:tbl>${writer.paragraph("", { after: 0 })}`
  );
}

function documentBody(writer: WordWriter, document: SopDocument, meta: WordMeta, images: ReadonlyMap<string, LoadedImage>): string {
  const numbers = sopStepNumbers(document);
  const parts: string[] = [];
  const muted = { italic: true, color: "64748B", size: 10 };
  const image = (key: string) => {
    const loaded = images.get(key);
    return loaded && loaded.mimeType !== "image/webp" ? loaded : undefined;
  };
  const logo = image("logo");
  if (logo) parts.push(writer.paragraph(writer.picture(logo, "Logo", 240)));
  if (document.category.trim() !== "") parts.push(writer.paragraph(writer.run(document.category, { bold: true, color: writer.accent, size: 10 }), { after: 40 }));
  parts.push(writer.paragraph(document.title.trim() ? writer.inline(document.title) : writer.run(UNTITLED_GUIDE), { style: "Title" }));
  if (document.summary.trim() !== "") parts.push(writer.paragraph(writer.inline(document.summary), { style: "Subtitle" }));
  parts.push(writer.paragraph(writer.run(exportMetaLine(document, meta) + (meta.ownerName ? ` · ${meta.ownerName}` : ""), muted)));

  for (const block of document.blocks) {
    switch (block.kind) {
      case "header":
        parts.push(writer.paragraph(writer.inline(block.text), { style: block.level === 1 ? "Heading1" : "Heading2" }));
        break;
      case "step": {
        const number = numbers.get(block.id) ?? 0;
        const picture = block.image ? image(block.id) : undefined;
        const hasNote = !!block.note?.trim();
        const text = block.text.trim() ? writer.inline(block.text) : writer.run(`Step ${number}`);
        parts.push(writer.paragraph(writer.run(`${number}.  `, { bold: true, color: writer.accent }) + text, { style: "Step", keepNext: hasNote || !!picture }));
        if (hasNote) parts.push(writer.paragraph(writer.inline(block.note!.trim()), { after: 80, keepNext: !!picture }));
        if (picture) {
          const plain = inlinePlainText(block.text).trim();
          const alt = block.image?.alt || (plain ? `Step ${number}: ${plain}` : `Step ${number}`);
          parts.push(writer.paragraph(writer.picture(picture, alt), { keepLines: true, keepNext: !!block.description?.trim() }));
        }
        if (block.description?.trim()) parts.push(writer.paragraph(writer.inline(block.description.trim()), { after: 80 }));
        break;
      }
      case "text":
        for (const piece of block.text.split(/\n{2,}/).map((text) => text.trim()).filter(Boolean)) parts.push(writer.paragraph(writer.inline(piece)));
        break;
      case "callout":
        parts.push(calloutTable(writer, block.tone, block.title, block.text));
        break;
      case "image": {
        const picture = image(block.id);
        const caption = block.caption?.trim();
        if (picture) {
          const alt = block.image.alt || inlinePlainText(block.caption ?? "").trim() || "Figure";
          parts.push(writer.paragraph(writer.picture(picture, alt), { align: "center", keepLines: true, keepNext: !!caption }));
        }
        if (caption) parts.push(writer.paragraph(writer.inline(caption), { style: "Caption" }));
        break;
      }
      case "video": {
        const address = videoWatchAddress(block.video);
        if (!address) break;
        const label = block.caption ? `▶ Watch: ${inlinePlainText(block.caption).trim()}` : "▶ Watch the recording";
        parts.push(writer.paragraph(writer.hyperlink(address, writer.run(label, { link: true }))));
        break;
      }
    }
  }
  if (document.resources.length > 0) {
    parts.push(writer.paragraph(writer.run("Resources"), { style: "Heading1" }));
    for (const resource of document.resources)
      parts.push(writer.paragraph(writer.run("•  ") + writer.hyperlink(resource.url, writer.run(inlinePlainText(resource.label) || resource.url, { link: true })), { after: 60 }));
  }
  if (document.questions.length > 0) {
    parts.push(writer.paragraph(writer.run("Knowledge check"), { style: "Heading1" }));
    document.questions.forEach((question, index) => {
      parts.push(writer.paragraph(writer.run(`${index + 1}.  `, { bold: true }) + writer.inline(question.prompt), { keepNext: true, after: 60 }));
      question.choices.forEach((choice, at) =>
        parts.push(writer.paragraph(writer.run(`      ${letterOf(at)}.  `) + writer.inline(choice), { keepNext: at < question.choices.length - 1, after: 40 })),
      );
    });
    const answers = document.questions.map((question, index) => `${index + 1}. ${letterOf(question.correct)}`).join(", ");
    parts.push(writer.paragraph(writer.run(`Answers: ${answers}`, { italic: true, color: "64748B" })));
  }
  const attribution = !document.branding?.hideAttribution;
  if (attribution || meta.sourceUrl) {
    const look = { color: "94A3B8", size: 9 };
    let footer = attribution ? writer.run(`Made with ${meta.appName ?? DEFAULT_APP_NAME}`, look) : "";
    if (meta.sourceUrl) footer += (footer ? writer.run(" · ", look) : "") + writer.hyperlink(meta.sourceUrl, writer.run("View online", { link: true }));
    parts.push(writer.paragraph(footer, { align: "center" }));
  }
  parts.push(
    '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>',
  );
  return parts.join("");
}

function w3cdtf(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, "Z");
}

export function sopToWord(document: SopDocument, meta: WordMeta = {}, images: ReadonlyMap<string, LoadedImage> = new Map()): Uint8Array {
  const accentInput = document.branding?.accentColor;
  const accent = accentInput && /^#[0-9a-f]{6}$/i.test(accentInput) ? accentInput.slice(1).toUpperCase() : "2563EB";
  const writer = new WordWriter(accent);
  const body = documentBody(writer, document, meta, images);
  const now = meta.now?.() ?? new Date();
  const appName = meta.appName ?? DEFAULT_APP_NAME;
  const header = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';
  const entries: ZipEntry[] = [
    {
      name: "[Content_Types].xml",
      data:
        `${header}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Default Extension="png" ContentType="image/png"/><Default Extension="jpg" ContentType="image/jpeg"/><Default Extension="gif" ContentType="image/gif"/><Default Extension="webp" ContentType="image/webp"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
        '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>' +
        '<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>' +
        '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>' +
        '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>',
    },
    {
      name: "_rels/.rels",
      data:
        `${header}<Relationships xmlns="${NS.rel}">` +
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>' +
        '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/></Relationships>',
    },
    {
      name: "docProps/core.xml",
      data:
        `${header}<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">` +
        `<dc:title>${xmlText(inlinePlainText(document.title).trim() || UNTITLED_GUIDE)}</dc:title><dc:subject>${xmlText(inlinePlainText(document.summary).trim().slice(0, 250))}</dc:subject>` +
        `<dc:creator>${xmlText(meta.ownerName ?? appName)}</dc:creator><cp:keywords>${xmlText(document.tags.join(", "))}</cp:keywords><cp:category>${xmlText(document.category)}</cp:category>` +
        `<dcterms:created xsi:type="dcterms:W3CDTF">${w3cdtf(now)}</dcterms:created><dcterms:modified xsi:type="dcterms:W3CDTF">${w3cdtf(now)}</dcterms:modified></cp:coreProperties>`,
    },
    {
      name: "docProps/app.xml",
      data: `${header}<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Application>${xmlText(appName)}</Application></Properties>`,
    },
    {
      name: "word/document.xml",
      data: `${header}<w:document xmlns:w="${NS.w}" xmlns:r="${NS.r}" xmlns:wp="${NS.wp}" xmlns:a="${NS.a}" xmlns:pic="${NS.pic}"><w:body>${body}</w:body></w:document>`,
    },
    { name: "word/styles.xml", data: stylesXml(accent) },
    { name: "word/settings.xml", data: `${header}<w:settings xmlns:w="${NS.w}"><w:defaultTabStop w:val="720"/><w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat></w:settings>` },
    {
      name: "word/_rels/document.xml.rels",
      data:
        `${header}<Relationships xmlns="${NS.rel}">` +
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>' +
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>' +
        writer.relationships
          .map((relation) => `<Relationship Id="${relation.id}" Type="${relation.type}" Target="${xmlText(relation.target)}"${relation.external ? ' TargetMode="External"' : ""}/>`)
          .join("") +
        "</Relationships>",
    },
    ...writer.media.map((file) => ({ name: `word/media/${file.name}`, data: file.bytes })),
  ];
  return writeZip(entries, now);
}
