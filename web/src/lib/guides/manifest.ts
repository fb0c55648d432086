// The manifest that export packages carry as sop.json (the guide document with a map of its
// image files), the reader that turns an imported file back into a document, and the mapping
// of image ids on import.
import { remapSopAssets } from "./derived";
import { DEFAULT_HIGHLIGHT_COLOR, normalizeSopDocument, type ImageRef, type SopBlock, type SopDocument } from "./document";
import { isObject } from "./text";

export const MANIFEST_FORMAT = "tovrenic.sop/v1";

export type ImageMode = "baked" | "flattened";

export interface ExportManifestMeta {
  uid: string;
  revision: number;
  publishedVersion: number | null;
  changeNote?: string;
  now?: () => Date;
}

export interface ImagePlan {
  assets: Record<string, string>;
  blockImages: Record<string, string>;
}

export function writeExportManifest(document: SopDocument, meta: ExportManifestMeta, plan: ImagePlan): string {
  const blockImages = Object.keys(plan.blockImages).length > 0 ? plan.blockImages : undefined;
  const manifest: Record<string, unknown> = {
    format: MANIFEST_FORMAT,
    uid: meta.uid,
    revision: meta.revision,
    publishedVersion: meta.publishedVersion,
  };
  if (meta.changeNote && meta.changeNote.trim() !== "") manifest.changeNote = meta.changeNote;
  manifest.exportedAt = (meta.now?.() ?? new Date()).toISOString();
  manifest.images = blockImages ? "flattened" : "baked";
  manifest.assets = plan.assets;
  if (blockImages) manifest.blockImages = blockImages;
  manifest.document = document;
  return `${JSON.stringify(manifest, null, 2)}\n`;
}

export interface ImportedGuide {
  document: SopDocument;
  uid?: string;
  images: ImageMode;
  assets: Map<string, string>;
  blockImages: Map<string, string>;
}

function readPathMap(value: unknown): Map<string, string> {
  const map = new Map<string, string>();
  if (!isObject(value)) return map;
  for (const [key, path] of Object.entries(value).slice(0, 5000))
    if (typeof path === "string" && key.length <= 200 && path.length <= 300) map.set(key, path);
  return map;
}

// An imported file (its text, or the value already parsed) as a guide, or nothing.
export function readImportedGuide(input: unknown): ImportedGuide | undefined {
  let value = input;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return undefined;
    }
  }
  if (!isObject(value)) return undefined;
  const isManifest = value.format === MANIFEST_FORMAT || isObject(value.document);
  const document = normalizeSopDocument(isManifest ? value.document : value);
  if (!document) return undefined;
  const result: ImportedGuide = {
    document,
    images: isManifest && value.images === "flattened" ? "flattened" : "baked",
    assets: isManifest ? readPathMap(value.assets) : new Map(),
    blockImages: isManifest ? readPathMap(value.blockImages) : new Map(),
  };
  if (isManifest && typeof value.uid === "string" && /^[0-9a-f]{32}$/.test(value.uid)) result.uid = value.uid;
  return result;
}

// A path inside a package resolved against the folder of its sop.json: "." and empty parts
// dropped, ".." removing the part before it but never climbing above the package's root.
export function resolvePackagePath(base: string, path: string): string {
  const parts: string[] = [];
  for (const part of `${base}/${path}`.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return parts.join("/");
}

export interface UploadedImage {
  assetId: string;
  width: number;
  height: number;
}

// The document with its image ids moved to the uploaded images (found by path). Flattened block
// images replace the block's image whole: the highlight is part of the picture now.
export function mapImportedImages(imported: ImportedGuide, uploads: ReadonlyMap<string, UploadedImage>): SopDocument {
  let document = imported.document;
  if (imported.images === "flattened") {
    const blocks = document.blocks.map((block): SopBlock => {
      const path = imported.blockImages.get(block.id);
      const upload = path === undefined ? undefined : uploads.get(path);
      if (!upload || (block.kind !== "step" && block.kind !== "image") || !block.image) return block;
      const old = block.image;
      const image: ImageRef = { assetId: upload.assetId, width: upload.width, height: upload.height, viewMode: "full" };
      if (old.alt) image.alt = old.alt;
      image.highlight = { style: "none", color: old.highlight?.color ?? DEFAULT_HIGHLIGHT_COLOR };
      if (block.kind === "image") return { ...block, image };
      const step = { ...block, image };
      if (step.target?.rect) {
        const { rect: _rect, ...target } = step.target;
        step.target = target;
      }
      return step;
    });
    document = { ...document, blocks };
  }
  const mapping = new Map<string, string>();
  for (const [id, path] of imported.assets) {
    const upload = uploads.get(path);
    if (upload) mapping.set(id, upload.assetId);
  }
  return remapSopAssets(document, mapping);
}

function keepPresent(image: ImageRef, present: ReadonlySet<string>): ImageRef | undefined {
  if (!present.has(image.assetId)) return undefined;
  const kept = { ...image };
  if (kept.sourceAssetId !== undefined && !present.has(kept.sourceAssetId)) {
    delete kept.sourceAssetId;
    delete kept.annotations;
  }
  if (kept.renderedAssetId !== undefined && !present.has(kept.renderedAssetId)) delete kept.renderedAssetId;
  return kept;
}

// For an agent's import into a draft: the document naming only images the draft has, and how
// many images were dropped.
export function keepPresentImages(document: SopDocument, present: ReadonlySet<string>): { document: SopDocument; dropped: number } {
  let dropped = 0;
  const blocks = document.blocks.flatMap((block): SopBlock[] => {
    if ((block.kind === "step" || block.kind === "image") && block.image) {
      const image = keepPresent(block.image, present);
      if (image) return [{ ...block, image }];
      dropped++;
      if (block.kind === "image") return [];
      const { image: _image, imageHidden: _hidden, ...step } = block;
      return [step];
    }
    if (block.kind === "video" && block.poster) {
      const poster = keepPresent(block.poster, present);
      if (poster) return [{ ...block, poster }];
      dropped++;
      const { poster: _poster, ...video } = block;
      return [video];
    }
    return [block];
  });
  const cleaned: SopDocument = { ...document, blocks };
  if (cleaned.coverAssetId !== undefined && !present.has(cleaned.coverAssetId)) delete cleaned.coverAssetId;
  if (cleaned.branding?.logoAssetId !== undefined && !present.has(cleaned.branding.logoAssetId)) {
    const { logoAssetId: _logo, ...branding } = cleaned.branding;
    if (Object.keys(branding).length > 0) cleaned.branding = branding;
    else delete cleaned.branding;
  }
  return { document: cleaned, dropped };
}
