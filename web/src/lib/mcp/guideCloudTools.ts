// The guide tools that reach Tovrenic: upload a draft as its private cloud copy, publish it as a
// numbered version, and share or unshare it. Each uploads first when the copy is missing.
import { validateSopDocument } from "../guides/derived";
import type { SopDocument } from "../guides/document";
import {
  sopCloudAssetReply,
  sopFingerprint,
  sopHasLocalChanges,
  uploadSopToCloud,
  type SopCloudLink,
  type UploadOperations,
} from "../guides/upload";
import { isObject, type GuideService, type Obj } from "./backend";
import { openGuide, pendingBlurs, type GuideBackend, type OpenedGuide } from "./guideTools";
import type { Tool } from "./protocol";
import { defineTool, fail, optionalRevision, requiredText, schema, writes } from "./toolKit";

const signInFirst = "Tovrenic Desktop is not signed in to Tovrenic. Ask the owner to sign in under Settings → Tovrenic account, then try again.";
const cloudWrite = { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: true };
const sopIdSchema = { type: "string", description: "Guide ID from sop_list (a draft on this computer)." };

function service(backend: GuideBackend): GuideService {
  return backend.guides?.service ?? fail("Guides are not available in this window.");
}

async function linkOf(guides: GuideService, id: string): Promise<SopCloudLink | null> {
  try {
    const link = await guides.cloudLink(id);
    return isObject(link) && typeof link.sopId === "string" && link.sopId !== "" ? (link as unknown as SopCloudLink) : null;
  } catch {
    return null;
  }
}

async function requireSignedIn(guides: GuideService) {
  if (!(await guides.signedIn())) fail(signInFirst);
}

const plural = (count: number, one: string, many: string) => (count === 1 ? one : many);

/** The refusal while Smart Blur still flags details nobody blurred; none when there are none. */
function unblurredRefusal(document: SopDocument): string | undefined {
  const pending = pendingBlurs(document);
  const count = pending.reduce((sum, entry) => sum + entry.suggestions.length, 0);
  if (count === 0) return undefined;
  const steps = pending.map((entry) => `step ${entry.step} (${[...new Set(entry.suggestions.map((suggestion) => suggestion.label))].join(", ")})`);
  return (
    `Not uploaded: Smart Blur found ${count} possible private ${plural(count, "detail that is", "details that are")} not blurred: ${steps.join("; ")}. ` +
    "The review asks the owner before uploading these; an agent cannot. Blur them with sop_blur, or ask the owner to review them in Tovrenic Desktop (SOPs on this computer). Nothing was sent."
  );
}

function operations(guides: GuideService, id: string, fingerprint: string): UploadOperations {
  return {
    begin: (title) => guides.upload.begin(id, title),
    asset: async (assetId) => sopCloudAssetReply(await guides.upload.asset(id, assetId)),
    save: async (document, force) => (await guides.upload.save(id, document, force, fingerprint)) as never,
  };
}

/** Uploads the guide's document; answers the link of the saved copy. */
async function upload(guides: GuideService, guide: OpenedGuide, replace: boolean): Promise<SopCloudLink> {
  await requireSignedIn(guides);
  const refusal = unblurredRefusal(guide.document);
  if (refusal) fail(refusal);
  const reply = await uploadSopToCloud(guide.document, operations(guides, guide.id, sopFingerprint(guide.document)), { force: replace });
  if (reply.status === "conflict")
    return fail("Not uploaded: this guide was changed on Tovrenic since the last upload. If the owner wants the version on this computer to replace it, call sop_upload again with replace: true.");
  if (reply.status !== "saved") return fail(reply.message);
  return reply.link;
}

async function cloudGuide(guides: GuideService, sopId: string): Promise<Obj> {
  const reply = await guides.cloudCall("get", { sopId });
  if (!isObject(reply)) fail("The guide's copy on Tovrenic could not be read.");
  return reply as Obj;
}

async function shareAddress(guides: GuideService, record: Obj): Promise<string | undefined> {
  if ((record.access ?? "private") === "private" || typeof record.shareToken !== "string") return undefined;
  const site = (await guides.webUrl())?.replace(/\/+$/, "") ?? "";
  return `${site}/p/${record.shareToken}`;
}

async function sopUpload(guides: GuideService, args: Obj) {
  const id = requiredText(args, "sopId");
  const guide = await openGuide(guides, id);
  const link = await upload(guides, guide, args.replace === true);
  return { sopId: id, uploaded: true, cloudSopId: link.sopId, url: link.url, note: "Uploaded as a private draft on Tovrenic. Unblurred originals stayed on this computer." };
}

async function sopPublish(guides: GuideService, args: Obj) {
  const id = requiredText(args, "sopId");
  const expected = optionalRevision(args, "expectedRevision must be the revision number from sop_get.");
  const guide = await openGuide(guides, id);
  if (expected !== undefined && expected !== guide.revision)
    fail(`This guide changed since you read it (you have revision ${expected}, it is now ${guide.revision}). Read it again with sop_get and retry.`);
  await requireSignedIn(guides);
  const errors = validateSopDocument(guide.document).filter((problem) => problem.level === "error");
  if (errors.length > 0) fail(`Not published: ${errors.map((problem) => problem.message).join(" ")}`);
  if (args.changeNote !== undefined && args.changeNote !== null && (typeof args.changeNote !== "string" || args.changeNote.length > 500))
    fail("changeNote can be at most 500 characters.");
  let link = await linkOf(guides, id);
  const uploadedFirst = !link || sopHasLocalChanges(guide.document, link);
  if (uploadedFirst) link = await upload(guides, guide, false);
  const changeNote = typeof args.changeNote === "string" ? args.changeNote.trim() : "";
  let published: unknown;
  try {
    published = await guides.cloudCall("publish", { sopId: link!.sopId, ...(changeNote ? { changeNote } : {}), expectedRevision: link!.revision });
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (/changed in another tab|SOP_CONFLICT/i.test(text))
      fail(
        "This guide was changed on Tovrenic after the last upload from this computer. Publish it from the website, or call sop_upload with replace: true to replace those changes with this computer's version (only when the owner asked), then publish again.",
      );
    throw error;
  }
  const record = await cloudGuide(guides, link!.sopId);
  const shareUrl = await shareAddress(guides, record);
  const version = isObject(published) && typeof published.version === "number" ? published.version : (record.publishedVersion ?? null);
  return {
    sopId: id,
    cloudSopId: link!.sopId,
    version,
    uploadedFirst,
    url: link!.url,
    access: record.access ?? "private",
    ...(shareUrl ? { shareUrl } : {}),
    note: shareUrl ? "People with the link see this version from now on." : "Published. The guide stays private until it is shared (sop_share).",
  };
}

async function sopShare(guides: GuideService, args: Obj) {
  const id = requiredText(args, "sopId");
  if (args.access !== "private" && args.access !== "link") fail("access must be private or link (set a password in the app).");
  for (const flag of ["allowEmbed", "allowDownload"])
    if (args[flag] !== undefined && args[flag] !== null && typeof args[flag] !== "boolean") fail(`${flag} must be true or false.`);
  const guide = await openGuide(guides, id);
  await requireSignedIn(guides);
  let link = await linkOf(guides, id);
  const uploadedFirst = !link;
  if (!link) link = await upload(guides, guide, false);
  const before = await cloudGuide(guides, link.sopId);
  await guides.cloudCall("setAccess", {
    sopId: link.sopId,
    access: args.access,
    ...(typeof args.allowEmbed === "boolean" ? { allowEmbed: args.allowEmbed } : {}),
    ...(typeof args.allowDownload === "boolean" ? { allowDownload: args.allowDownload } : {}),
  });
  const record = await cloudGuide(guides, link.sopId);
  const shareUrl = await shareAddress(guides, record);
  const localChanges = !uploadedFirst && sopHasLocalChanges(guide.document, link);
  const neverPublished = before.publishedVersion === null || before.publishedVersion === undefined;
  const note = args.access === "private" ? "Only the owner can open this guide now." : neverPublished ? "Sharing published v1." : undefined;
  return {
    sopId: id,
    cloudSopId: link.sopId,
    access: record.access ?? args.access,
    ...(shareUrl ? { shareUrl } : {}),
    allowEmbed: record.allowEmbed === true,
    allowDownload: record.allowDownload === true,
    publishedVersion: record.publishedVersion ?? null,
    uploadedFirst,
    ...(note ? { note } : {}),
    ...(localChanges
      ? { localChanges: true, warning: "Edits on this computer since the last upload are not on Tovrenic. sop_publish updates Tovrenic and publishes them." }
      : {}),
  };
}

export function guideCloudTools<B extends GuideBackend>(): Tool<B>[] {
  return [
    defineTool<B>({
      name: "sop_publish",
      title: "Publish a guide",
      description:
        "Publishes the guide's copy on Tovrenic as a new numbered version, uploading this computer's draft first when it changed. Only publish when the owner asked you to.",
      inputSchema: schema(
        { sopId: sopIdSchema, changeNote: { type: "string", maxLength: 500 }, expectedRevision: { type: "integer", minimum: 0 } },
        ["sopId"],
      ),
      annotations: writes,
      call: (backend, args) => sopPublish(service(backend), args),
    }),
    defineTool<B>({
      name: "sop_share",
      title: "Share or unshare a guide",
      description:
        "Sets who can open the guide's copy on Tovrenic: private (only the owner) or link (anyone with the link), with embedding and downloads allowed or not. Only share when the owner asked you to.",
      inputSchema: schema(
        { sopId: sopIdSchema, access: { type: "string", enum: ["private", "link"] }, allowEmbed: { type: "boolean" }, allowDownload: { type: "boolean" } },
        ["sopId", "access"],
      ),
      annotations: cloudWrite,
      call: (backend, args) => sopShare(service(backend), args),
    }),
    defineTool<B>({
      name: "sop_upload",
      title: "Upload a guide to Tovrenic",
      description:
        "Uploads the guide from this computer to Tovrenic as a private draft with its shown (blurred) images. Refused while Smart Blur still flags a private detail (an email address, say) that is not blurred: blur it with sop_blur or ask the owner to review it. replace: true overwrites a copy changed on Tovrenic since; only when the owner asked.",
      inputSchema: schema({ sopId: sopIdSchema, replace: { type: "boolean" } }, ["sopId"]),
      annotations: cloudWrite,
      call: (backend, args) => sopUpload(service(backend), args),
    }),
  ];
}
