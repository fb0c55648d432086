// Reading a guide file chosen for import (a .zip package exported by Tovrenic or a sop.json), and
// importing it as a new local draft with the PNG images the package carries.
import { unzipSync } from "fflate";
import type { SopDocument } from "./document";
import { keepPresentImages, mapImportedImages, readImportedGuide, type ImportedGuide, type UploadedImage } from "./manifest";
import { readImageInfo } from "./imageLoader";

export const maxImportBytes = 1_073_741_824;

export interface GuidePackage {
  guide: ImportedGuide;
  /** The image files by their path inside the package, "../" climbs refused. */
  files: Map<string, Uint8Array>;
  /** The folder of the sop.json the paths are relative to ("" at the root). */
  base: string;
}

/** A package path joined to its base; nothing for one that climbs with "..". */
export function packagePath(base: string, path: string): string | undefined {
  const parts: string[] = [];
  for (const part of `${base}/${path}`.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return undefined;
      parts.pop();
    } else parts.push(part);
  }
  return parts.join("/");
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
  try {
    entries = unzipSync(bytes, { filter: (file) => !file.name.endsWith("/") && !file.name.startsWith("__MACOSX/") && !entryClimbs(file.name) });
  } catch {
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
}

const idCharacters = /[^A-Za-z0-9._-]/g;

function assetIdFor(path: string, taken: Set<string>): string {
  const last = (path.split("/").pop() ?? "image").replace(/\.[^.]*$/, "").replace(idCharacters, "-").replace(/^\.+/, "") || "image";
  let id = last.slice(0, 90);
  for (let n = 2; taken.has(id); n++) id = `${last.slice(0, 90)}-${n}`;
  taken.add(id);
  return id;
}

/** Makes a new draft of the package: its PNG images stored, the document naming only those. */
export async function importGuideAsDraft(pack: GuidePackage, api: DraftImportApi): Promise<{ id: string; dropped: number }> {
  const created = (await api.agentCreateSop()) as { id?: unknown; sopId?: unknown };
  const id = typeof created.sopId === "string" ? created.sopId : String(created.id ?? "");
  const paths = new Set([...pack.guide.assets.values(), ...pack.guide.blockImages.values()]);
  const uploads = new Map<string, UploadedImage>();
  const taken = new Set<string>();
  for (const path of paths) {
    const resolved = packagePath(pack.base, path);
    const bytes = resolved === undefined ? undefined : pack.files.get(resolved);
    const info = bytes && readImageInfo(bytes);
    // The draft store keeps PNG images only.
    if (!bytes || !info || info.mimeType !== "image/png") continue;
    const assetId = assetIdFor(path, taken);
    await api.writeSopAsset(bytes, id, assetId);
    uploads.set(path, { assetId, width: info.width, height: info.height });
  }
  const mapped: SopDocument = mapImportedImages(pack.guide, uploads);
  const present = new Set([...uploads.values()].map((upload) => upload.assetId));
  const { document, dropped } = keepPresentImages(mapped, present);
  await api.saveSopDocument(id, document, 0, false);
  return { id, dropped };
}
