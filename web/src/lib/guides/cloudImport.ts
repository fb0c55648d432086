// Importing a guide file (a .zip package exported by Tovrenic or a sop.json) into the cloud: the
// guide made or found by its uid, each image of the package uploaded to the cloud's file storage
// and registered with the guide, and the document saved with its image ids moved to the uploads.
import type { CloudDatabase } from "../cloud/cloudDatabase";
import { readImageInfo } from "./imageLoader";
import { maxImportBytes, readGuidePackage, type GuidePackage } from "./importPackage";
import { mapImportedImages, resolvePackagePath, type UploadedImage } from "./manifest";

export type CloudImportBackend = Pick<CloudDatabase, "mutation" | "action"> & {
  /** The HTTP request that sends a file to its upload address; the page's fetch by default. */
  fetch?: typeof fetch;
};

export interface CloudImportUi {
  /** Asked when the file's guide is already in the cloud; false leaves everything as it was. */
  confirmReplace(title: string): Promise<boolean>;
  progress(text: string): void;
}

export interface CloudImportResult {
  sopId: string;
  message: string;
}

export const replaceQuestion = (title: string) => `You already have “${title}”. Replace its draft with this file? Published versions stay in History.`;

const uploadTypes: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/webp": "webp" };

interface Created {
  sopId: string;
  revision: number;
  existed: boolean;
}

function created(reply: unknown): Created {
  const value = (reply ?? {}) as Record<string, unknown>;
  if (typeof value.sopId !== "string" || value.sopId === "") throw new Error("Tovrenic did not make the guide. Try again.");
  return { sopId: value.sopId, revision: typeof value.revision === "number" ? value.revision : 0, existed: value.existed === true };
}

/** The name an image goes up under: the path's last part without its extension (or "image") and the type's extension. */
export function uploadFileName(path: string, mimeType: string): string {
  const last = path.split("/").pop() ?? "";
  const stem = last.includes(".") ? last.slice(0, last.lastIndexOf(".")) : last;
  return `${stem || "image"}.${uploadTypes[mimeType]}`;
}

export interface PackageImage {
  path: string;
  bytes: Uint8Array;
  mimeType: string;
  width: number;
  height: number;
}

/** The distinct images the manifest names that the package holds as a PNG, JPEG or WebP of readable size. */
export function packageImages(pack: GuidePackage): PackageImage[] {
  const images: PackageImage[] = [];
  for (const path of new Set([...pack.guide.assets.values(), ...pack.guide.blockImages.values()])) {
    const bytes = pack.files.get(resolvePackagePath(pack.base, path));
    const info = bytes && readImageInfo(bytes);
    if (!bytes || !info || !(info.mimeType in uploadTypes)) continue;
    images.push({ path, bytes, mimeType: info.mimeType, width: info.width, height: info.height });
  }
  return images;
}

async function uploadFile(backend: CloudImportBackend, file: File): Promise<string> {
  const address = (await backend.mutation<{ url?: unknown; key?: unknown }>("fileStorage:generateUploadUrl", {})) ?? {};
  if (typeof address.url !== "string" || typeof address.key !== "string") throw new Error("Tovrenic did not give an upload address. Try again.");
  let response: Response;
  try {
    response = await (backend.fetch ?? fetch)(address.url, { method: "PUT", headers: { "Content-Type": file.type }, body: file });
  } catch {
    throw new Error("Failed to upload file");
  }
  if (response.status < 200 || response.status > 299) throw new Error(`Failed to upload file: ${response.statusText}`);
  await backend.mutation("fileStorage:syncMetadata", { key: address.key });
  return address.key;
}

function droppedCount(reply: unknown): number {
  const dropped = (reply as { droppedImages?: unknown } | null)?.droppedImages;
  if (typeof dropped === "number" && Number.isFinite(dropped)) return Math.max(0, Math.floor(dropped));
  return Array.isArray(dropped) ? dropped.length : 0;
}

export function importedMessage(existed: boolean, dropped: number): string {
  const done = existed ? "Draft updated." : "Guide imported.";
  if (dropped <= 0) return done;
  return `${done} ${dropped} ${dropped === 1 ? "image was" : "images were"} not in the file.`;
}

/** Reads the file, then makes or replaces the cloud guide; nothing when the person kept the guide as it was. */
export async function importGuideFileToCloud(file: File, backend: CloudImportBackend, ui: CloudImportUi): Promise<CloudImportResult | undefined> {
  if (file.size > maxImportBytes) throw new Error("This file is too large to import.");
  ui.progress("Reading…");
  const pack = readGuidePackage(new Uint8Array(await file.arrayBuffer()));
  const { document } = pack.guide;
  const args: Record<string, unknown> = { title: document.title };
  if (pack.guide.uid) args.uid = pack.guide.uid;
  const guide = created(await backend.mutation("sops:create", args));
  if (guide.existed && !(await ui.confirmReplace(document.title))) return undefined;

  const images = packageImages(pack);
  const uploads = new Map<string, UploadedImage>();
  for (const [index, image] of images.entries()) {
    ui.progress(`Uploading images ${index + 1} of ${images.length}…`);
    const upload = new File([image.bytes as BlobPart], uploadFileName(image.path, image.mimeType), { type: image.mimeType });
    const storageId = await uploadFile(backend, upload);
    const asset = await backend.action<{ assetId?: unknown }>("sops:registerAsset", {
      sopId: guide.sopId,
      storageId,
      role: "image",
      width: image.width,
      height: image.height,
    });
    if (typeof asset?.assetId !== "string") throw new Error("Tovrenic did not keep the image. Try again.");
    uploads.set(image.path, { assetId: asset.assetId, width: image.width, height: image.height });
  }

  ui.progress("Importing…");
  const reply = await backend.mutation("sops:importDocument", {
    sopId: guide.sopId,
    document: mapImportedImages(pack.guide, uploads),
    expectedRevision: guide.revision,
    markImported: !guide.existed,
  });
  return { sopId: guide.sopId, message: importedMessage(guide.existed, droppedCount(reply)) };
}
