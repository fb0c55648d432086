// The guide tools: read, create, edit, rename and delete the guide drafts on this computer.
import { captureToGuide, type SopCaptureFile } from "../guides/capture";
import { normalizeSopDocument, type SopBlock, type SopDocument } from "../guides/document";
import { newSopDocument } from "../guides/derived";
import { newId } from "../guides/text";
import {
  insertSopBlocksAfter,
  mergeSopSteps,
  moveSopBlocks,
  removeSopBlocks,
  rewordSopStep,
  splitSopStep,
  updateSopBlock,
} from "../guides/operations";
import { isObject, recordOr, type GuideService, type Obj } from "./backend";
import { sopCreateFromVideo, type StillBackend } from "./guideStillTools";
import type { Tool } from "./protocol";
import { defineTool, fail, McpToolError, optionalChoice, optionalRevision, readOnly, requiredText, schema, writes } from "./toolKit";

export interface GuideBackend {
  guides?: { service: GuideService } & StillBackend["guides"];
}

const sopIdSchema = { type: "string", description: "Guide ID from sop_list (a draft on this computer)." };
const revisionText = "expectedRevision must be the revision number from sop_get.";
const TITLE_LIMIT = 160;

const REDACTION_LABELS: Record<string, string> = {
  email: "Email address",
  phone: "Phone number",
  card: "Card number",
  ssn: "ID number",
  iban: "Account number",
  secret: "Key or token",
  password: "Password field",
  ip: "IP address",
  name: "Name",
  custom: "Custom term",
};

function service(backend: GuideBackend): GuideService {
  return backend.guides?.service ?? fail("Guides are not available in this window.");
}

export interface OpenedGuide {
  id: string;
  draft: Obj;
  document: SopDocument;
  revision: number;
}

/** The guide of a draft; a capture nobody opened yet is built into one and saved at once. */
export async function openGuide(guides: GuideService, id: string): Promise<OpenedGuide> {
  const draft = await recordOr(
    () => guides.get(id),
    () => new McpToolError(`Guide not found: ${id}. sop_list lists the guides on this computer.`),
  );
  const capture = isObject(draft.capture) ? draft.capture : {};
  if (capture.status !== undefined && capture.status !== "done")
    fail("This guide is still being captured. Try again when the capture is finished.");
  const revision = typeof draft.revision === "number" ? draft.revision : 0;
  const stored = draft.document === null || draft.document === undefined ? undefined : normalizeSopDocument(draft.document);
  if (stored) return { id, draft, document: stored, revision };
  const built = captureToGuide(capture as unknown as SopCaptureFile);
  const saved = await guides.save(id, built, revision, "Built from the capture");
  return { id, draft, document: built, revision: typeof saved === "number" ? saved : revision + 1 };
}

const stepsOf = (document: SopDocument) => document.blocks.filter((block) => block.kind === "step").length;

export function pendingBlurs(document: SopDocument) {
  const pending: { stepId: string; step: number; suggestions: { id: string; kind: string; label: string }[] }[] = [];
  let number = 0;
  for (const block of document.blocks) {
    if (block.kind !== "step") continue;
    number += 1;
    const suggestions = block.image?.suggestedRedactions ?? [];
    if (suggestions.length === 0) continue;
    pending.push({
      stepId: block.id,
      step: number,
      suggestions: suggestions.map(({ id, kind }) => ({ id, kind, label: REDACTION_LABELS[kind] ?? "Private text" })),
    });
  }
  return pending;
}

async function linkOf(guides: GuideService, id: string): Promise<Obj | null> {
  try {
    const link = await guides.cloudLink(id);
    return isObject(link) ? link : null;
  } catch {
    return null;
  }
}

export async function guideView(guides: GuideService, opened: OpenedGuide) {
  const { document, draft } = opened;
  const assetsDir = typeof draft.assetsDir === "string" ? draft.assetsDir : "";
  const imagePaths: Record<string, string> = {};
  for (const block of document.blocks)
    if (block.kind === "step" && block.image) imagePaths[block.image.assetId] = `${assetsDir}/${block.image.assetId}.png`;
  const first = document.blocks[0];
  const pending = pendingBlurs(document);
  const link = await linkOf(guides, opened.id);
  return {
    sopId: opened.id,
    title: document.title,
    revision: opened.revision,
    steps: stepsOf(document),
    document,
    imagePaths,
    mainVideoBlockId: first?.kind === "video" ? first.id : null,
    pendingBlurs: pending,
    ...(pending.length > 0 ? { blurNote: "Smart Blur found possible private details: sop_blur blurs them." } : {}),
    uploaded: link !== null,
    cloudUrl: typeof link?.url === "string" && link.url !== "" ? link.url : null,
    dir: draft.dir ?? null,
  };
}

async function sopList(guides: GuideService, args: Obj) {
  const status = optionalChoice(args, "status", ["draft", "published", "archived"], "status must be draft, published or archived.");
  const sort = optionalChoice(args, "sort", ["newest", "oldest", "updated", "name"], "sort must be newest, oldest, updated or name.") ?? "newest";
  const limitArg = args.limit;
  if (limitArg !== undefined && limitArg !== null && (!Number.isInteger(limitArg) || (limitArg as number) < 1 || (limitArg as number) > 200))
    fail("limit must be a whole number from 1 to 200.");
  const limit = typeof limitArg === "number" ? limitArg : 200;
  const query = typeof args.query === "string" ? args.query.toLowerCase() : "";
  const drafts = (await guides.list()).filter(isObject);
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  const time = (value: unknown) => (typeof value === "number" ? value : 0);
  const matching = drafts.filter((draft) => text(draft.title).toLowerCase().includes(query));
  const order: Record<string, (a: Obj, b: Obj) => number> = {
    newest: (a, b) => time(b.createdAt) - time(a.createdAt),
    oldest: (a, b) => time(a.createdAt) - time(b.createdAt),
    updated: (a, b) => time(b.updatedAt) - time(a.updatedAt),
    name: (a, b) => text(a.title).localeCompare(text(b.title), undefined, { sensitivity: "base" }),
  };
  matching.sort(order[sort]);
  let entries = await Promise.all(
    matching.map(async (draft) => {
      const id = text(draft.id);
      const link = await linkOf(guides, id);
      return {
        draft,
        link,
        entry: {
          sopId: id,
          title: text(draft.title) || "(not built yet: sop_get builds it)",
          steps: draft.stepCount ?? 0,
          apps: Array.isArray(draft.apps) ? draft.apps : [],
          uploaded: link !== null,
          cloudUrl: typeof link?.url === "string" && link.url !== "" ? link.url : null,
          createdAt: draft.createdAt ?? null,
          updatedAt: draft.updatedAt ?? null,
          dir: draft.dir ?? null,
        } as Obj,
      };
    }),
  );
  if (status) {
    const statuses = new Map<string, string>();
    if (entries.some(({ link }) => link !== null)) {
      if (!(await guides.signedIn()))
        fail(
          "Tovrenic Desktop is not signed in to Tovrenic. Ask the owner to sign in under Settings → Tovrenic account, then try again. (status is read from the guides' copies on Tovrenic.)",
        );
      const reply = await guides.cloudCall("list", null);
      const list = isObject(reply) && reply.ok === true ? reply.value : reply;
      for (const item of Array.isArray(list) ? list : [])
        if (isObject(item)) statuses.set(String(item._id ?? item.id ?? item.sopId ?? ""), typeof item.status === "string" ? item.status : "draft");
    }
    entries = entries
      .map((item) => {
        const cloudId = item.link ? String(item.link.sopId ?? "") : "";
        return { ...item, entry: { ...item.entry, status: item.link ? statuses.get(cloudId) ?? "draft" : "draft" } };
      })
      .filter(({ entry }) => entry.status === status);
  }
  return { total: entries.length, sops: entries.slice(0, limit).map(({ entry }) => entry) };
}

function newBlocks(value: unknown): SopBlock[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.length === 0) fail("blocks must be a non-empty array.");
  const list = value as unknown[];
  if (list.length > 50) fail("Insert at most 50 blocks at a time.");
  return list.map((given, index) => {
    if (!isObject(given)) return fail(`blocks[${index}] must be an object.`);
    if (given.kind === "image") fail(`blocks[${index}]: images cannot be inserted directly. Use sop_add_frame for a still from a recording.`);
    if (given.kind === "video") fail(`blocks[${index}]: use sop_add_video to add a recording.`);
    const kind = given.kind;
    if (kind !== "step" && kind !== "text" && kind !== "callout" && kind !== "header")
      return fail(`blocks[${index}] is empty or of an unknown kind (step, text, callout, header).`);
    const candidate = normalizeSopDocument({ ...newSopDocument(), blocks: [{ ...given, id: newId(kind) }] })?.blocks[0];
    const hasText = candidate && "text" in candidate && typeof candidate.text === "string" && candidate.text.trim() !== "";
    if (!candidate || !hasText) return fail(`blocks[${index}] is empty or of an unknown kind (step, text, callout, header).`);
    return candidate.kind === "step" ? { ...candidate, textEdited: true as const } : candidate;
  });
}

async function sopCreate(guides: GuideService, args: Obj) {
  const title = typeof args.title === "string" ? args.title : "";
  if (title.length > TITLE_LIMIT) fail("title can be at most 160 characters.");
  const summary = typeof args.summary === "string" ? args.summary.trim() : "";
  if (summary.length > 500) fail("summary can be at most 500 characters.");
  const blocks = newBlocks(args.blocks);
  const base = newSopDocument({ title, summary, source: { kind: "mcp" } as SopDocument["source"] });
  const document = insertSopBlocksAfter(base, null, blocks);
  const created = await guides.create();
  const id = isObject(created) && typeof created.id === "string" ? created.id : fail("The guide could not be created.");
  const revision = await guides.save(id, document, 0, "Created by an AI agent");
  const opened = await openGuide(guides, id);
  return guideView(guides, { ...opened, revision: typeof revision === "number" ? revision : opened.revision });
}

async function sopRename(guides: GuideService, args: Obj) {
  const id = requiredText(args, "sopId");
  if (typeof args.title !== "string") fail("title is required.");
  const title = (args.title as string).trim();
  if (title === "") fail("title cannot be empty.");
  if (title.length > TITLE_LIMIT) fail("title can be at most 160 characters.");
  const opened = await openGuide(guides, id);
  if (opened.document.title === title) return { sopId: id, title, revision: opened.revision, changed: false };
  const revision = await guides.save(id, { ...opened.document, title }, opened.revision, `Renamed to ${title}`);
  return { sopId: id, title, previousTitle: opened.document.title, revision, changed: true };
}

async function sopDelete(guides: GuideService, args: Obj) {
  const id = requiredText(args, "sopId");
  const opened = await openGuide(guides, id);
  await guides.remove(id);
  return { sopId: id, title: opened.document.title, movedToTrash: true };
}

// ---- sop_update ----

const OPERATION_TYPES = [
  "set_title",
  "set_summary",
  "insert_blocks",
  "update_block",
  "remove_blocks",
  "move_blocks",
  "merge_steps",
  "split_step",
  "regenerate_text",
] as const;

const PATCH_FIELDS: Record<string, string[]> = {
  step: ["text", "note", "description", "imageHidden"],
  text: ["text"],
  callout: ["tone", "title", "text"],
  header: ["level", "text"],
  image: ["caption"],
  video: ["caption", "startMs", "endMs"],
};
const TEXT_LIMITS: Record<string, number> = { text: 500, note: 5000, description: 2000, caption: 300, title: 160 };

function blockId(document: SopDocument, value: unknown): string {
  if (typeof value !== "string" || value === "") return fail("id must be a block id from sop_get.");
  if (!document.blocks.some((block) => block.id === value)) fail(`No block ${value} in this guide. Read it again with sop_get.`);
  return value;
}

function blockIds(document: SopDocument, value: unknown, field: string): string[] {
  if (!Array.isArray(value) || value.length === 0 || value.some((id) => typeof id !== "string"))
    return fail(`${field} must be a non-empty array of block ids.`);
  return (value as string[]).map((id) => blockId(document, id));
}

function limitedText(value: unknown, field: string): string {
  if (typeof value !== "string") return fail(`${field} must be a string.`);
  const limit = TEXT_LIMITS[field];
  if (limit !== undefined && value.length > limit) fail(`${field} can be at most ${limit} characters.`);
  return value;
}

function updateBlock(document: SopDocument, operation: Obj): SopDocument {
  const id = blockId(document, operation.id);
  if (!isObject(operation.patch)) return fail("patch must be an object of fields to change.");
  const patch = operation.patch;
  const block = document.blocks.find((candidate) => candidate.id === id)!;
  const allowed = PATCH_FIELDS[block.kind] ?? [];
  const others = Object.keys(patch).filter((field) => !allowed.includes(field));
  if (others.length > 0) fail(`A ${block.kind} block can change ${allowed.join(", ")}; not ${others.join(", ")}.`);
  for (const [field, value] of Object.entries(patch)) {
    if (field === "level" && value !== 1 && value !== 2) fail("level must be 1 (section) or 2 (subsection).");
    else if (field === "tone" && !["tip", "note", "warning", "danger", "success"].includes(value as string))
      fail("tone must be one of tip, note, warning, danger, success.");
    else if (field in TEXT_LIMITS) limitedText(value, field);
  }
  const next = updateSopBlock(document, id, (current) => {
    const changed = { ...current, ...patch } as Obj;
    if (current.kind === "step" && typeof patch.text === "string") changed.textEdited = true;
    if (current.kind === "step" && patch.imageHidden === false) delete changed.imageHidden;
    return changed as unknown as SopBlock;
  });
  const reread = normalizeSopDocument(next);
  const after = reread?.blocks.find((candidate) => candidate.id === id);
  if (!after) fail("That change would leave the block empty. Use remove_blocks to delete it.");
  return reread!;
}

function runOperation(document: SopDocument, operation: Obj, inserted: string[]): SopDocument {
  switch (operation.type as (typeof OPERATION_TYPES)[number]) {
    case "set_title": {
      const title = limitedText(operation.title, "title").trim();
      if (title === "") fail("title cannot be empty.");
      return { ...document, title };
    }
    case "set_summary": {
      const summary = limitedText(operation.summary, "summary").trim();
      if (summary.length > 500) fail("summary can be at most 500 characters.");
      return { ...document, summary };
    }
    case "insert_blocks": {
      const blocks = newBlocks(operation.blocks);
      if (document.blocks.length + blocks.length > 500) fail("A guide holds at most 500 blocks.");
      const after =
        operation.after === null
          ? null
          : operation.after === undefined
            ? (document.blocks[document.blocks.length - 1]?.id ?? null)
            : blockId(document, operation.after);
      inserted.push(...blocks.map((block) => block.id));
      return insertSopBlocksAfter(document, after, blocks);
    }
    case "update_block":
      return updateBlock(document, operation);
    case "remove_blocks":
      return removeSopBlocks(document, blockIds(document, operation.ids, "ids"));
    case "move_blocks": {
      const ids = blockIds(document, operation.ids, "ids");
      if (!Number.isInteger(operation.to) || (operation.to as number) < 0) fail("to must be a block position, 0 or more.");
      return moveSopBlocks(document, ids, Math.min(operation.to as number, document.blocks.length));
    }
    case "merge_steps": {
      const ids = blockIds(document, operation.ids, "ids");
      const steps = ids.filter((id) => document.blocks.find((block) => block.id === id)?.kind === "step");
      if (steps.length < 2) fail("merge_steps needs two or more step ids.");
      return mergeSopSteps(document, steps);
    }
    case "split_step": {
      const id = blockId(document, operation.id);
      if (document.blocks.find((block) => block.id === id)?.kind !== "step") fail("split_step works on a step.");
      const atLine = operation.atLine;
      if (atLine !== undefined && (!Number.isInteger(atLine) || (atLine as number) < 0)) fail("atLine must be a whole number, 0 or more.");
      return splitSopStep(document, id, (atLine as number | undefined) ?? 0);
    }
    case "regenerate_text": {
      const id = blockId(document, operation.id);
      if (document.blocks.find((block) => block.id === id)?.kind !== "step") fail("regenerate_text works on a step.");
      return rewordSopStep(document, id, operation.force === true);
    }
  }
  return document;
}

async function sopUpdate(guides: GuideService, args: Obj) {
  const id = requiredText(args, "sopId");
  if (args.expectedRevision === undefined || args.expectedRevision === null)
    fail("expectedRevision is required: read the guide with sop_get first.");
  const expected = optionalRevision(args, revisionText)!;
  const operations = args.operations;
  if (!Array.isArray(operations) || operations.length === 0) fail("operations must be a non-empty array.");
  const list = operations as unknown[];
  if (list.length > 50) fail("At most 50 operations at a time.");
  list.forEach((operation, index) => {
    if (!isObject(operation) || !(OPERATION_TYPES as readonly string[]).includes(operation.type as string))
      fail(`operations[${index}].type must be one of ${OPERATION_TYPES.join(", ")}.`);
  });
  const opened = await openGuide(guides, id);
  let document = opened.document;
  const inserted: string[] = [];
  list.forEach((operation, index) => {
    const op = operation as Obj;
    try {
      document = runOperation(document, op, inserted);
    } catch (error) {
      fail(`operations[${index}] (${String(op.type)}): ${error instanceof Error ? error.message : String(error)}`);
    }
  });
  const reread = normalizeSopDocument(document);
  if (!reread) fail("The edited guide could not be read.");
  const revision = await guides.save(id, reread, expected, `MCP: ${list.length} change(s)`);
  return { sopId: id, revision, insertedIds: inserted, steps: stepsOf(reread!) };
}

export function guideTools<B extends GuideBackend>(): Tool<B>[] {
  const tool = (
    name: string,
    title: string,
    description: string,
    inputSchema: Record<string, unknown>,
    annotations: Record<string, unknown>,
    run: (guides: GuideService, args: Obj) => Promise<unknown>,
    first?: (backend: B, args: Obj) => Promise<unknown> | undefined,
  ) =>
    defineTool<B>({ name, title, description, inputSchema, annotations, call: (backend, args) => first?.(backend, args) ?? run(service(backend), args) });
  return [
    tool(
      "sop_list",
      "List guides",
      "Lists the step-by-step guides (SOPs) on this computer, newest first.",
      schema({
        status: { type: "string", enum: ["draft", "published", "archived"] },
        query: { type: "string", maxLength: 200 },
        sort: { type: "string", enum: ["newest", "oldest", "updated", "name"] },
        limit: { type: "integer", minimum: 1, maximum: 200 },
      }),
      readOnly,
      sopList,
    ),
    tool(
      "sop_get",
      "Get a guide",
      "Reads one guide with its blocks, revision, step images and pending Smart Blur suggestions.",
      schema({ sopId: sopIdSchema }, ["sopId"]),
      readOnly,
      async (guides, args) => guideView(guides, await openGuide(guides, requiredText(args, "sopId"))),
    ),
    tool(
      "sop_create",
      "Create a guide",
      "Creates a new guide on this computer from a title, a summary and blocks.",
      schema({
        title: { type: "string", maxLength: 160 },
        summary: { type: "string", maxLength: 500 },
        blocks: { type: "array", maxItems: 50, items: { type: "object" } },
        fromVideoId: { type: "string" },
        mode: { type: "string", enum: ["clicks", "empty"] },
      }),
      writes,
      sopCreate,
      (backend, args) => (args.fromVideoId !== undefined && args.fromVideoId !== null ? sopCreateFromVideo(backend, { videoId: args.fromVideoId, mode: args.mode, title: args.title }) : undefined),
    ),
    tool(
      "sop_update",
      "Edit a guide",
      "Changes a guide's title, summary and blocks with a list of operations, saved as one new revision.",
      schema(
        {
          sopId: sopIdSchema,
          expectedRevision: { type: "integer", minimum: 0 },
          operations: { type: "array", minItems: 1, maxItems: 50, items: { type: "object" } },
        },
        ["sopId", "expectedRevision", "operations"],
      ),
      { ...writes, destructiveHint: true },
      sopUpdate,
    ),
    tool(
      "rename_sop",
      "Rename a guide",
      "Renames a guide. Only rename when the owner asked you to.",
      schema({ sopId: sopIdSchema, title: { type: "string", minLength: 1, maxLength: 160 } }, ["sopId", "title"]),
      { ...writes, idempotentHint: true },
      sopRename,
    ),
    tool(
      "sop_delete",
      "Move a guide to the Trash",
      "Moves a guide with its images to the Trash. Only delete when the owner asked you to.",
      schema({ sopId: sopIdSchema }, ["sopId"]),
      { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false },
      sopDelete,
    ),
  ];
}
