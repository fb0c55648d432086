// Uploading a local guide draft to its cloud copy: begin the copy, upload each image the document
// shows (once per copy, the native side remembers), then save the document with cloud image ids;
// once more from the start when the copy turned out to be deleted (at an image or at the save). And the fingerprint that tells
// whether the document still equals the one last uploaded.
import { normalizeSopDocument, type SopDocument } from "./document";
import { remapSopAssets, sopAssetIds } from "./derived";

export interface SopCloudLink {
  convexUrl: string;
  sopId: string;
  uid: string;
  revision: number;
  assets: Record<string, string>;
  uploadedAt: number | null;
  url: string;
  fingerprint?: string;
  orgId?: string;
  orgName?: string;
}

export type SopCloudGone = { status: "gone"; message: string };

export type SopCloudSaveReply = { status: "saved"; link: SopCloudLink } | { status: "conflict"; message: string } | SopCloudGone;

export interface UploadOperations {
  begin(title: string): Promise<unknown>;
  /** The cloud image id, or the copy found deleted. */
  asset(assetId: string): Promise<string | SopCloudGone>;
  save(document: SopDocument, force: boolean): Promise<SopCloudSaveReply>;
}

export interface UploadOptions {
  force?: boolean;
  onProgress?(done: number, total: number): void;
}

function hex8(value: number): string {
  return (value >>> 0).toString(16).padStart(8, "0");
}

/** Both 32-bit halves of the cyrb53 mix over the text's UTF-16 code units, h2 first. */
export function fingerprintText(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let index = 0; index < text.length; index++) {
    const unit = text.charCodeAt(index);
    h1 = Math.imul(h1 ^ unit, 2654435761);
    h2 = Math.imul(h2 ^ unit, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return hex8(h2) + hex8(h1);
}

export function sopFingerprint(document: unknown): string {
  return fingerprintText(JSON.stringify(normalizeSopDocument(document) ?? document) ?? "");
}

export function sopHasLocalChanges(document: unknown, link: SopCloudLink | null | undefined): boolean {
  if (!link) return false;
  return link.fingerprint === undefined || link.fingerprint !== sopFingerprint(document);
}

/** The shown images, renderings, cover and logo; never the unblurred sources. */
export function sopUploadAssetIds(document: SopDocument): string[] {
  return sopAssetIds(document, false);
}

export function sopCloudDocument(document: SopDocument, cloudIds: Map<string, string>): SopDocument {
  const missing = sopUploadAssetIds(document).filter((id) => !cloudIds.get(id)).length;
  if (missing > 0) throw new Error(`${missing} ${missing === 1 ? "screenshot was" : "screenshots were"} not uploaded`);
  const copy = remapSopAssets(document, cloudIds);
  return normalizeSopDocument(copy) ?? copy;
}

/** Smart Blur suggestions still listed on the pictures of steps. */
export function countPendingBlurs(document: SopDocument): number {
  let count = 0;
  for (const block of document.blocks) if (block.kind === "step") count += block.image?.suggestedRedactions?.length ?? 0;
  return count;
}

export async function uploadSopToCloud(
  document: SopDocument,
  operations: UploadOperations,
  { force = false, onProgress }: UploadOptions = {},
): Promise<SopCloudSaveReply> {
  for (let attempt = 0; ; attempt++) {
    const reply = await uploadOnce(document, operations, force, onProgress);
    if (reply.status === "gone" && attempt === 0) continue;
    return reply;
  }
}

async function uploadOnce(
  document: SopDocument,
  operations: UploadOperations,
  force: boolean,
  onProgress: UploadOptions["onProgress"],
): Promise<SopCloudSaveReply> {
  await operations.begin(document.title);
  const ids = sopUploadAssetIds(document);
  onProgress?.(0, ids.length);
  const cloudIds = new Map<string, string>();
  for (const [position, id] of ids.entries()) {
    const cloudId = await operations.asset(id);
    if (typeof cloudId !== "string") return cloudId;
    cloudIds.set(id, cloudId);
    onProgress?.(position + 1, ids.length);
  }
  return operations.save(sopCloudDocument(document, cloudIds), force);
}

/** The native image upload's reply: a cloud id, or the copy found deleted. */
export function sopCloudAssetReply(reply: unknown): string | SopCloudGone {
  if (typeof reply === "string") return reply;
  if (reply && typeof reply === "object" && (reply as { status?: unknown }).status === "gone") {
    const message = (reply as { message?: unknown }).message;
    return { status: "gone", message: typeof message === "string" ? message : "" };
  }
  return "";
}

/** The native commands bound to one draft, the save carrying the fingerprint computed before the upload. */
export interface SopCloudApi {
  sopCloudBegin(id: string, title: string): Promise<unknown>;
  sopCloudAsset(id: string, assetId: string): Promise<unknown>;
  sopCloudSave(id: string, document: unknown, force?: boolean, fingerprint?: string | null): Promise<unknown>;
}

export function draftUploadOperations(api: SopCloudApi, id: string, fingerprint: string): UploadOperations {
  return {
    begin: (title) => api.sopCloudBegin(id, title),
    asset: async (assetId) => sopCloudAssetReply(await api.sopCloudAsset(id, assetId)),
    save: async (document, force) => (await api.sopCloudSave(id, document, force, fingerprint)) as SopCloudSaveReply,
  };
}
