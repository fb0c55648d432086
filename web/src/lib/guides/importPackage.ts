// Reading a guide file chosen for import (a .zip package exported by Tovrenic or a sop.json), and
// importing it as a new local draft with the PNG images the package carries.
import { unzipSync } from "fflate";
import type { SopDocument } from "./document";
import { keepPresentImages, mapImportedImages, readImportedGuide, resolvePackagePath, type ImportedGuide, type UploadedImage } from "./manifest";
import { readImageInfo } from "./imageLoader";

export const maxImportBytes = 1_073_741_824;
/** What the entries of a package may hold together once unpacked. */
export const maxUnpackedBytes = 1_073_741_824;

export interface GuidePackage {
  guide: ImportedGuide;
  /** The image files by their path inside the package, "../" climbs refused. */
  files: Map<string, Uint8Array>;
  /** The folder of the sop.json the paths are relative to ("" at the root). */
  base: string;
}

function entryClimbs(name: string): boolean {
  return name.split("/").includes("..") || name.startsWith("/");
}

export function readGuidePackage(bytes: Uint8Array): GuidePackage {
  if (bytes.length > maxImportBytes) throw new Error("This file is too large to import.");
  if (!(bytes[0] === 0x50 && bytes[1] === 0x4b)) {
    let text: string;
    try {
      text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
      text = "";
    }
    const guide = readImportedGuide(text);
    if (!guide) throw new Error("This is not a Tovrenic guide. Choose a .zip exported from Tovrenic or a sop.json.");
    return { guide, files: new Map(), base: "" };
  }
  let entries: Record<string, Uint8Array>;
  // The sizes the zip declares are what unpacking allocates: a small zip can claim gigabytes.
  let unpacked = 0;
  let tooLarge = false;
  try {
    entries = unzipSync(bytes, {
      filter: (file) => {
        if (file.name.endsWith("/") || file.name.startsWith("__MACOSX/") || entryClimbs(file.name)) return false;
        unpacked += file.originalSize;
        if (unpacked > maxUnpackedBytes) {
          tooLarge = true;
          throw new Error("too large");
        }
        return true;
      },
    });
  } catch {
    if (tooLarge) throw new Error("This file is too large to import.");
    throw new Error("This zip could not be read.");
  }
  const manifests = Object.keys(entries)
    .filter((name) => name === "sop.json" || name.endsWith("/sop.json"))
    .sort((a, b) => a.length - b.length);
  if (manifests.length === 0) throw new Error("This zip has no sop.json. Export the guide from Tovrenic again.");
  const name = manifests[0];
  let guide: ImportedGuide | undefined;
  try {
    guide = readImportedGuide(new TextDecoder("utf-8", { fatal: true }).decode(entries[name]));
  } catch {
    guide = undefined;
  }
  if (!guide) throw new Error("The sop.json in this zip is not a Tovrenic guide.");
  const files = new Map(Object.entries(entries));
  return { guide, files, base: name.slice(0, name.length - "sop.json".length).replace(/\/$/, "") };
}

export interface DraftImportApi {
  agentCreateSop(): Promise<unknown>;
  writeSopAsset(image: Uint8Array, sopId: string, assetId: string): Promise<unknown>;
  saveSopDocument(id: string, document: unknown, baseRevision?: number | null, overwrite?: boolean): Promise<unknown>;
  deleteSopDraft(id: string): Promise<unknown>;
}

const idCharacters = /[^A-Za-z0-9._-]/g;
const maxIdLength = 90;

// The draft's id for an image file: the id the package gave it when the draft store can keep that
// id, else one made of the file's name; never one already taken.
function assetIdFor(path: string, packageId: string | undefined, taken: Set<string>): string {
  const fromName = (path.split("/").pop() ?? "image").replace(/\.[^.]*$/, "").replace(idCharacters, "-").replace(/^\.+/, "") || "image";
  const usable = packageId !== undefined && packageId.length <= maxIdLength && !packageId.startsWith(".") && packageId.replace(idCharacters, "") === packageId;
  const wanted = usable ? packageId : fromName.slice(0, maxIdLength);
  let id = wanted;
  for (let n = 2; taken.has(id); n++) id = `${wanted.slice(0, maxIdLength - 1 - String(n).length)}-${n}`;
  taken.add(id);
  return id;
}

/** Makes a new draft of the package: its PNG images stored, the document naming only those. */
export async function importGuideAsDraft(pack: GuidePackage, api: DraftImportApi): Promise<{ id: string; dropped: number }> {
  const created = (await api.agentCreateSop()) as { id?: unknown; sopId?: unknown };
  const id = typeof created.sopId === "string" ? created.sopId : String(created.id ?? "");
  try {
    return await fillDraft(id, pack, api);
  } catch (failure) {
    // A failed import leaves no half-made draft behind.
    await api.deleteSopDraft(id).catch(() => undefined);
    throw failure;
  }
}

async function fillDraft(id: string, pack: GuidePackage, api: DraftImportApi): Promise<{ id: string; dropped: number }> {
  const paths = new Set([...pack.guide.assets.values(), ...pack.guide.blockImages.values()]);
  const uploads = new Map<string, UploadedImage>();
  const taken = new Set<string>();
  const idOfPath = new Map<string, string>();
  for (const [assetId, path] of pack.guide.assets) if (!idOfPath.has(path)) idOfPath.set(path, assetId);
  for (const path of paths) {
    const bytes = pack.files.get(resolvePackagePath(pack.base, path));
    const info = bytes && readImageInfo(bytes);
    // The draft store keeps PNG images only.
    if (!bytes || !info || info.mimeType !== "image/png") continue;
    const assetId = assetIdFor(path, idOfPath.get(path), taken);
    await api.writeSopAsset(bytes, id, assetId);
    uploads.set(path, { assetId, width: info.width, height: info.height });
  }
  const mapped: SopDocument = mapImportedImages(pack.guide, uploads);
  const present = new Set([...uploads.values()].map((upload) => upload.assetId));
  const { document, dropped } = keepPresentImages(mapped, present);
  await api.saveSopDocument(id, document, 0, false);
  return { id, dropped };
}
