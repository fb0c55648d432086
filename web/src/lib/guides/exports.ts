// One entry point for every export of a guide: it renders the format, loads the images the
// format carries (four at a time), packs zip packages and answers a file, a text, a print job or
// a clipboard item.
import { confluenceAttachments, sopToConfluence, type ConfluenceImage } from "./confluence";
import { shareableSopDocument, sopAssetIds } from "./derived";
import type { SopDocument } from "./document";
import { exportBaseName, exportImagePlan, imageExtension, publicImageAddress, type PlannedImage } from "./exportPlan";
import { SOP_CSS, SOP_SCRIPT } from "./htmlAssets";
import { sopToClipboardHtml, sopToHtml, type ExportImage, type ImageSource } from "./html";
import { writeExportManifest } from "./manifest";
import { sopToMarkdown } from "./markdown";
import { quorvelText, sopToQuorvel } from "./quorvel";
import { sopToWord, type LoadedImage } from "./word";
import { writeZip, type ZipEntry } from "./zip";

export type ExportFormat = "markdown" | "html-site" | "html-single" | "pdf" | "docx" | "confluence" | "rich-html" | "quorvel" | "json";

export interface ExportRequestMeta {
  uid: string;
  revision: number;
  publishedVersion: number | null;
  changeNote?: string;
  updatedAt?: number;
  ownerName?: string;
  sourceUrl?: string | null;
  appName?: string;
  now?: () => Date;
}

// An image as an export loaded it; `rendered` when it was drawn anew for the export.
export interface ExportLoadedImage extends LoadedImage {
  rendered?: boolean;
}

export interface ExportRequest {
  document: SopDocument;
  meta: ExportRequestMeta;
  origin?: string;
  access?: string;
  shareToken?: string;
  videoUrl?: string;
  loadImage?: (entry: PlannedImage) => Promise<ExportLoadedImage | undefined>;
  compact?: boolean;
  imageSrc?: (image: ExportLoadedImage) => string;
  onProgress?: (done: number, total: number) => void;
}

export type ExportResult =
  | { kind: "file"; fileName: string; mimeType: string; chunks: Uint8Array[] }
  | { kind: "text"; fileName: string; mimeType: string; text: string }
  | { kind: "print"; html: string; title: string }
  | { kind: "clipboard"; html: string; text: string };

const ZIP = "application/zip";

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let index = 0; index < bytes.length; index += 0x8000) binary += String.fromCharCode(...bytes.subarray(index, index + 0x8000));
  return btoa(binary);
}

export function dataUrl(image: ExportLoadedImage): string {
  return `data:${image.mimeType};base64,${base64(image.bytes)}`;
}

// Loads the plan's images at most four at a time, in plan order of start; failures leave an
// image out.
export async function loadPlanImages(
  plan: readonly PlannedImage[],
  load: ExportRequest["loadImage"],
  onProgress?: (done: number, total: number) => void,
): Promise<Map<string, ExportLoadedImage>> {
  const loaded = new Map<string, ExportLoadedImage>();
  onProgress?.(0, plan.length);
  if (!load || plan.length === 0) return loaded;
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < plan.length) {
      const entry = plan[next++];
      try {
        const image = await load(entry);
        if (image) loaded.set(entry.key, image);
      } catch {
        // A failed image is left out of the export.
      }
      onProgress?.(++done, plan.length);
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, plan.length) }, worker));
  return loaded;
}

function metaOf(request: ExportRequest) {
  const { meta } = request;
  return { appName: meta.appName, updatedAt: meta.updatedAt, sourceUrl: meta.sourceUrl ?? undefined, ownerName: meta.ownerName };
}

function now(request: ExportRequest): Date {
  return request.meta.now?.() ?? new Date();
}

function manifestMeta(request: ExportRequest) {
  const { meta } = request;
  return { uid: meta.uid, revision: meta.revision, publishedVersion: meta.publishedVersion, changeNote: meta.changeNote, now: () => now(request) };
}

interface PackedImages {
  files: ZipEntry[];
  paths: Map<string, string>;
  assets: Record<string, string>;
  blockImages: Record<string, string>;
}

function packImages(plan: readonly PlannedImage[], images: ReadonlyMap<string, ExportLoadedImage>, prefix: string, root: string): PackedImages {
  const packed: PackedImages = { files: [], paths: new Map(), assets: {}, blockImages: {} };
  for (const entry of plan) {
    const image = images.get(entry.key);
    if (!image) continue;
    const path = `${prefix}${entry.name}.${imageExtension(image.mimeType)}`;
    packed.files.push({ name: `${root}/${path}`, data: image.bytes });
    packed.paths.set(entry.key, path);
    if (entry.role === "logo") {
      packed.assets[entry.imageId] ??= path;
    } else if (image.rendered || entry.image?.renderedAssetId) {
      packed.blockImages[entry.key] = path;
    } else {
      packed.assets[entry.imageId] ??= path;
    }
  }
  return packed;
}

function htmlImages(images: ReadonlyMap<string, ExportLoadedImage>, src: (key: string, image: ExportLoadedImage) => string, plan: readonly PlannedImage[]): ImageSource {
  const planned = new Set(plan.map((entry) => entry.key));
  return (blockId) => {
    const image = images.get(blockId);
    if (image) return { src: src(blockId, image), width: image.width, height: image.height };
    return planned.has(blockId) ? "missing" : undefined;
  };
}

export async function exportSop(format: ExportFormat, request: ExportRequest): Promise<ExportResult> {
  const stored = request.document;
  const document = format === "json" ? stored : shareableSopDocument(stored);
  const base = exportBaseName(document.title, request.meta.publishedVersion);
  const meta = metaOf(request);
  const imageSrc = request.imageSrc ?? dataUrl;

  switch (format) {
    case "markdown": {
      const plan = exportImagePlan(document);
      const images = await loadPlanImages(plan, request.loadImage, request.onProgress);
      const packed = packImages(plan, images, "images/", base);
      const readme = sopToMarkdown(document, meta, (blockId) => packed.paths.get(blockId));
      const manifest = writeExportManifest(document, manifestMeta(request), packed);
      const zip = writeZip([{ name: `${base}/README.md`, data: readme }, ...packed.files, { name: `${base}/sop.json`, data: manifest }], now(request));
      return { kind: "file", fileName: `${base}.zip`, mimeType: ZIP, chunks: [zip] };
    }
    case "html-site": {
      const plan = exportImagePlan(document, true);
      const images = await loadPlanImages(plan, request.loadImage, request.onProgress);
      const packed = packImages(plan, images, "assets/images/", base);
      const logoPath = packed.paths.get("logo");
      const logoImage = images.get("logo");
      const html = sopToHtml(document, {
        mode: "site",
        meta,
        image: htmlImages(images, (key) => packed.paths.get(key)!, plan),
        logo: logoPath && logoImage ? { src: logoPath, width: logoImage.width, height: logoImage.height } : undefined,
      });
      const manifest = writeExportManifest(document, manifestMeta(request), packed);
      const zip = writeZip(
        [
          { name: `${base}/index.html`, data: html },
          { name: `${base}/assets/sop.css`, data: SOP_CSS },
          { name: `${base}/assets/sop.js`, data: SOP_SCRIPT },
          ...packed.files,
          { name: `${base}/sop.json`, data: manifest },
        ],
        now(request),
      );
      return { kind: "file", fileName: `${base}-site.zip`, mimeType: ZIP, chunks: [zip] };
    }
    case "html-single":
    case "pdf": {
      const plan = exportImagePlan(document, true);
      const images = await loadPlanImages(plan, request.loadImage, request.onProgress);
      const logo = images.get("logo");
      const html = sopToHtml(document, {
        mode: format === "pdf" ? "print" : "single",
        meta,
        image: htmlImages(images, (_key, image) => imageSrc(image), plan),
        logo: logo ? { src: imageSrc(logo), width: logo.width, height: logo.height } : undefined,
        compact: request.compact,
      });
      if (format === "pdf") return { kind: "print", html, title: base };
      return { kind: "text", fileName: `${base}.html`, mimeType: "text/html;charset=utf-8", text: html };
    }
    case "docx": {
      const plan = exportImagePlan(document, true);
      const images = await loadPlanImages(plan, request.loadImage, request.onProgress);
      const bytes = sopToWord(document, { ...meta, now: () => now(request) }, images);
      return { kind: "file", fileName: `${base}.docx`, mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document", chunks: [bytes] };
    }
    case "confluence": {
      const byLink = request.access === "link" && !!request.shareToken;
      const image = byLink ? linkedConfluenceImages(document, request) : confluenceAttachments(document);
      return { kind: "text", fileName: `${base}.confluence.xml`, mimeType: "application/xml;charset=utf-8", text: sopToConfluence(document, meta, image) };
    }
    case "rich-html": {
      const byLink = request.access === "link" && !!request.shareToken;
      const plan = exportImagePlan(document);
      let image: ImageSource;
      if (byLink) {
        const links = new Map(plan.map((entry) => [entry.key, publicImageAddress(request.origin ?? "", request.shareToken!, entry.imageId)]));
        image = (blockId) => {
          const src = links.get(blockId);
          const entry = plan.find((candidate) => candidate.key === blockId);
          return src ? { src, width: entry?.image?.width ?? 720, height: entry?.image?.height ?? 450 } : undefined;
        };
      } else {
        const images = await loadPlanImages(plan, request.loadImage, request.onProgress);
        image = (blockId) => {
          const loaded = images.get(blockId);
          return loaded ? { src: dataUrl(loaded), width: loaded.width, height: loaded.height } : undefined;
        };
      }
      return { kind: "clipboard", html: sopToClipboardHtml(document, meta, image), text: sopToMarkdown(document, meta) };
    }
    case "quorvel":
      return { kind: "text", fileName: `${base}.quorvel.json`, mimeType: "application/json", text: quorvelText(sopToQuorvel(document, quorvelRequest(request))) };
    case "json": {
      const ids = sopAssetIds(stored, false);
      const entries: PlannedImage[] = ids.map((id, index) => ({ key: id, role: "figure", imageId: id, name: `asset-${String(index + 1).padStart(3, "0")}`, alt: "" }));
      const images = await loadPlanImages(entries, request.loadImage, request.onProgress);
      const files: ZipEntry[] = [];
      const assets: Record<string, string> = {};
      for (const entry of entries) {
        const image = images.get(entry.key);
        if (!image) continue;
        const path = `assets/${entry.name}.${imageExtension(image.mimeType)}`;
        files.push({ name: `${base}/${path}`, data: image.bytes });
        assets[entry.imageId] = path;
      }
      const manifest = writeExportManifest(stored, manifestMeta(request), { assets, blockImages: {} });
      const zip = writeZip([{ name: `${base}/sop.json`, data: manifest }, ...files], now(request));
      return { kind: "file", fileName: `${base}-tovrenic.zip`, mimeType: ZIP, chunks: [zip] };
    }
  }
}

function quorvelRequest(request: ExportRequest) {
  return {
    uid: request.meta.uid,
    publishedVersion: request.meta.publishedVersion,
    changeNote: request.meta.changeNote,
    origin: request.origin,
    access: request.access,
    shareToken: request.shareToken,
    videoUrl: request.videoUrl,
    now: () => now(request),
  };
}

function linkedConfluenceImages(document: SopDocument, request: ExportRequest): (blockId: string) => ConfluenceImage | undefined {
  const links = new Map(
    exportImagePlan(document).map((entry) => [
      entry.key,
      { src: publicImageAddress(request.origin ?? "", request.shareToken!, entry.imageId), width: entry.image?.width ?? 720 },
    ]),
  );
  return (blockId) => links.get(blockId);
}

export type TextExportFormat = "markdown" | "html" | "quorvel" | "json";

// Text exports for links and agents, made without loading any image. `paths` maps an image id to
// the path or address the text should use when the guide is not shared by link.
export function exportSopText(
  format: TextExportFormat,
  request: ExportRequest,
  paths: ReadonlyMap<string, string> = new Map(),
): { fileName: string; mimeType: string; text: string; linksExpire: boolean } {
  const document = format === "json" ? request.document : shareableSopDocument(request.document);
  const base = exportBaseName(document.title, request.meta.publishedVersion);
  const meta = metaOf(request);
  const byLink = request.access === "link" && !!request.shareToken;
  let usedMapped = false;
  const linkOf = (imageId: string): string | undefined => {
    if (byLink) return publicImageAddress(request.origin ?? "", request.shareToken!, imageId);
    const path = paths.get(imageId);
    if (path !== undefined) usedMapped = true;
    return path;
  };
  let text: string;
  let fileName: string;
  let mimeType: string;
  switch (format) {
    case "markdown": {
      const plan = new Map(exportImagePlan(document).map((entry) => [entry.key, entry]));
      text = sopToMarkdown(document, meta, (blockId) => {
        const entry = plan.get(blockId);
        return entry ? linkOf(entry.imageId) : undefined;
      });
      fileName = `${base}.md`;
      mimeType = "text/markdown;charset=utf-8";
      break;
    }
    case "html": {
      const planned = exportImagePlan(document, true);
      const plan = new Map(planned.map((entry) => [entry.key, entry]));
      const logoEntry = plan.get("logo");
      const logoLink = logoEntry ? linkOf(logoEntry.imageId) : undefined;
      text = sopToHtml(document, {
        mode: "single",
        meta,
        image: (blockId): ExportImage | "missing" | undefined => {
          const entry = plan.get(blockId);
          if (!entry) return undefined;
          const src = linkOf(entry.imageId);
          return src ? { src, width: entry.image?.width ?? 720, height: entry.image?.height ?? 450 } : "missing";
        },
        logo: logoLink ? { src: logoLink, width: 720, height: 450 } : undefined,
      });
      fileName = `${base}.html`;
      mimeType = "text/html;charset=utf-8";
      break;
    }
    case "quorvel":
      text = quorvelText(sopToQuorvel(document, quorvelRequest(request)));
      fileName = `${base}.quorvel.json`;
      mimeType = "application/json";
      break;
    case "json":
      text = writeExportManifest(document, manifestMeta(request), { assets: {}, blockImages: {} });
      fileName = `${base}.sop.json`;
      mimeType = "application/json";
      break;
  }
  return { fileName, mimeType, text, linksExpire: usedMapped && !byLink };
}
