// The guide tools that draw on recordings: a guide drafted from a recording with its stills
// rendered at once, one more still, a recording placed as a video block, and Smart Blur applied
// for good to the step pictures.
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { renderAnnotatedImage } from "../annotations/entries";
import { openStills, type StillRenderer, type StillSources } from "../compositor/still";
import { timelineOf } from "../compositor/scene";
import type { WorkingEditState } from "../edit/model";
import { sourceToEditedMs } from "../edit/timeline";
import { newSopDocument } from "../guides/derived";
import { MARK_KINDS, MAX_BLOCKS, normalizeSopDocument, type FrameMark, type ImageRef, type SopBlock, type SopDocument, type StepBlock } from "../guides/document";
import { applyImageEdit, frameToImage, type RecogniseText, type StoreImage } from "../guides/framing";
import { cutText, guideFromRecording, narrationNear } from "../guides/fromRecording";
import { addVideoBlock, failPendingFrame, fillPendingFrame, insertSopBlocksAfter, newMomentStep } from "../guides/operations";
import type { RecognisedLine } from "../guides/sensitive";
import { withBlurs } from "../../views/guides/pictureEdits";
import { nextEditedImageId } from "../../views/guides/sopDraft";
import { isObject, McpEditError, openAgentProject, readAgentTranscript, type GuideService, type LibraryService, type Obj, type OpenedProject } from "./backend";
import { guideView, openGuide, pendingBlurs } from "./guideTools";
import type { Tool } from "./protocol";
import { defineTool, fail, McpToolError, optionalRevision, requiredText, schema, writes } from "./toolKit";

/** What rendering stills needs of the window: the videos, the main window in front, storage and text recognition. */
export interface StillHost {
  open(sources: StillSources, edit: WorkingEditState, zoomEffects: readonly unknown[]): Promise<StillRenderer>;
  showMain(projectId: string): Promise<unknown>;
  writeAsset(sopId: string, assetId: string, png: Blob): Promise<unknown>;
  readAsset(sopId: string, assetId: string): Promise<ArrayBuffer>;
  recognise(png: Blob): Promise<RecognisedLine[]>;
}

function bytesOf(reply: unknown): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength).slice().buffer;
  throw new Error("That image no longer exists");
}

export const desktopStillHost: StillHost = {
  open: openStills,
  showMain: (projectId) => desktopApi.showMain(projectId),
  writeAsset: (sopId, assetId, png) => desktopApi.writeSopAsset(png, sopId, assetId),
  readAsset: async (sopId, assetId) => bytesOf(await desktopApi.readSopAsset(sopId, assetId)),
  recognise: async (png) => {
    const reply = await desktopApi.recognizeTextBytes(png);
    // The picture's size from the reply, else from the PNG header.
    const header = new DataView(await png.slice(0, 24).arrayBuffer());
    const fromHeader = (offset: number) => (header.byteLength >= 24 ? header.getUint32(offset) : 0);
    const width = isObject(reply) && typeof reply.width === "number" ? reply.width : fromHeader(16);
    const height = isObject(reply) && typeof reply.height === "number" ? reply.height : fromHeader(20);
    const lines = isObject(reply) && Array.isArray(reply.lines) ? reply.lines.filter(isObject) : [];
    // The recogniser answers boxes as fractions of the picture; the finder wants pixels.
    return lines.map((line) => {
      const box = isObject(line.box) ? line.box : {};
      const at = (key: string, whole: number) => (typeof box[key] === "number" ? (box[key] as number) * whole : 0);
      return {
        text: typeof line.text === "string" ? line.text : "",
        rect: { x: at("x", width), y: at("y", height), width: at("width", width), height: at("height", height) },
      };
    });
  },
};

export interface StillBackend {
  guides?: { service: GuideService; library?: LibraryService; stills?: StillHost };
}

interface Context {
  guides: GuideService;
  library: LibraryService;
  stills: StillHost;
}

function context(backend: StillBackend): Context {
  const member = backend.guides ?? fail("Guides are not available in this window.");
  if (!member.library) fail("Guides are not available in this window.");
  return { guides: member.service, library: member.library!, stills: member.stills ?? desktopStillHost };
}

const STILL_LIMIT_MS = 30_000;
const MAX_RECORDING_STEPS = 60;
const stalled = "Rendering the still stalled. Keep the Tovrenic window visible, then try again.";
const revisionText = "expectedRevision must be the revision number from sop_get.";

// ---- the recording and its link to the cloud copy

interface Recording {
  opened: OpenedProject;
  edit: WorkingEditState;
  title: string;
  /** The cloud copy's video id when the copy is on the current site. */
  videoId?: string;
  /** Moments line up with the copy only when it holds this very edit. */
  moments: "edited" | "none";
}

const siteKey = (address: unknown) => (typeof address === "string" ? address.trim().replace(/\/+$/, "").toLowerCase() : "");

async function openRecording({ guides, library }: Context, videoId: string): Promise<Recording> {
  const opened = await openAgentProject(library, videoId);
  const { project } = opened;
  const edit = opened.current.editState as unknown as WorkingEditState;
  const title = typeof project.title === "string" && project.title.trim() !== "" ? project.title.trim() : "";
  const copy = isObject(project.cloud) ? project.cloud : null;
  const site = siteKey(await guides.webUrl().catch(() => null));
  if (!copy || typeof copy.videoId !== "string" || copy.videoId === "" || site === "" || siteKey(copy.server) !== site)
    return { opened, edit, title, moments: "none" };
  const same = Number(copy.editRevision ?? -1) === Number(project.editRevision ?? 0);
  return { opened, edit, title, videoId: copy.videoId, moments: same ? "edited" : "none" };
}

function screenSources(project: Obj): StillSources {
  const files = isObject(project.files) ? project.files : {};
  const dir = typeof project.dir === "string" ? project.dir.replace(/\/+$/, "") : "";
  const place = (file: unknown) => (typeof file !== "string" || file === "" ? undefined : file.startsWith("/") || dir === "" ? file : `${dir}/${file}`);
  const screen = place(files.screen);
  if (!screen) throw new McpEditError("This project has no screen video");
  const camera = project.mode === "screen_camera" ? place(files.camera) : undefined;
  return { screenUrl: assetUrl(screen), ...(camera ? { cameraUrl: assetUrl(camera) } : {}) };
}

async function recordingWords(library: LibraryService, recording: Recording) {
  const reading = await readAgentTranscript(library, recording.opened.project, recording.opened.durationMs);
  return (reading.words ?? []).map((word) => ({ start: word.start, end: word.end, text: word.text }));
}

const editedMs = (recording: Recording, sourceMs: number) =>
  Math.round(sourceToEditedMs(timelineOf(recording.edit, recording.opened.durationMs), sourceMs));

// ---- rendering

async function withinLimit<T>(work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error(stalled));
    }, STILL_LIMIT_MS);
  });
  try {
    return await Promise.race([work(controller.signal), limit]);
  } finally {
    clearTimeout(timer);
  }
}

const frameAssetId = () => `frame-${crypto.randomUUID().slice(0, 13)}`;

function storeFor(stills: StillHost, sopId: string): StoreImage {
  let edits = 0;
  return async (png, unedited) => {
    const id = unedited ? `${unedited}.blur-${++edits}` : frameAssetId();
    const address = await stills.writeAsset(sopId, id, png);
    return { id, address: typeof address === "string" ? address : "" };
  };
}

interface StillRequest {
  timeMs: number;
  raw: boolean;
  click?: { x: number; y: number };
  marks?: readonly FrameMark[];
}

async function renderStillImage(renderer: StillRenderer, stills: StillHost, sopId: string, request: StillRequest): Promise<ImageRef> {
  // Only grabbing the frame can stall on a hidden window; recognising its text takes what it takes.
  const frame = await withinLimit((signal) => renderer.render(request.timeMs, request.raw, signal));
  const recognise: RecogniseText = (png) => stills.recognise(png);
  const { image } = await frameToImage(frame, storeFor(stills, sopId), request.click, recognise, request.marks);
  return image;
}

const reason = (error: unknown) => (error instanceof Error && error.message !== "" ? error.message : typeof error === "string" && error !== "" ? error : "");

// ---- sop_create_from_video

export async function sopCreateFromVideo(backend: StillBackend, args: Obj) {
  const ctx = context(backend);
  const videoId = requiredText(args, "videoId");
  const mode = args.mode === undefined || args.mode === null ? "clicks" : args.mode;
  if (mode !== "clicks" && mode !== "empty") fail("mode must be clicks or empty.");
  if (args.title !== undefined && args.title !== null && typeof args.title !== "string") fail("title must be text.");
  const recording = await openRecording(ctx, videoId);
  const { opened, edit } = recording;
  const built = guideFromRecording(
    {
      durationMs: opened.durationMs,
      clicks: (edit.interactions?.clicks ?? []).map((click) => ({ startMs: click.startMs, x: click.x, y: click.y })),
      keys: (edit.interactions?.keys ?? []).map((key) => ({ startMs: key.startMs, label: key.label })),
      words: await recordingWords(ctx.library, recording),
      cuts: edit.cuts,
      trim: edit.trim,
      videoId: recording.videoId,
    },
    mode as string,
  );
  let stepsSeen = 0;
  const blocks = built.blocks.filter((block) => block.kind !== "step" || ++stepsSeen <= MAX_RECORDING_STEPS);
  const allSteps = stepsSeen;
  const given = typeof args.title === "string" ? args.title.trim() : "";
  const title = (given || recording.title || "Untitled guide").slice(0, 160);
  const source: SopDocument["source"] = {
    kind: "recording",
    ...(recording.videoId ? { videoId: recording.videoId } : {}),
    captureId: String(opened.project.id ?? videoId),
    ...(typeof opened.project.createdAt === "number" ? { capturedAt: opened.project.createdAt } : {}),
  };
  let document = newSopDocument({ title, source, blocks: blocks as SopBlock[] });
  const created = await ctx.guides.create();
  const sopId = isObject(created) && typeof created.id === "string" ? created.id : fail("The guide could not be created.");

  const pending = document.blocks.filter((block): block is StepBlock => block.kind === "step" && !!block.pendingFrame && !block.image);
  let failed = 0;
  if (pending.length > 0) {
    await ctx.stills.showMain(videoId).catch(() => {});
    let renderer: StillRenderer | undefined;
    let openError = "";
    try {
      renderer = await withinLimit(() => ctx.stills.open(screenSources(opened.project), edit, opened.current.zoomEffects));
    } catch (error) {
      openError = reason(error);
    }
    try {
      for (const step of pending) {
        const frame = step.pendingFrame!;
        try {
          if (!renderer) throw new Error(openError);
          const image = await renderStillImage(renderer, ctx.stills, sopId, { timeMs: frame.timeMs, raw: frame.raw === true, click: frame.click, marks: frame.marks });
          document = fillPendingFrame(document, step.id, image);
        } catch (error) {
          failed += 1;
          document = failPendingFrame(document, step.id, reason(error) || "The still could not be rendered.");
        }
      }
    } finally {
      renderer?.release();
    }
  }
  document = {
    ...document,
    blocks: document.blocks.map((block) => {
      if (block.kind !== "step") return block;
      if (recording.moments === "edited" && recording.videoId)
        return { ...block, videoId: recording.videoId, ...(block.timestampMs !== undefined ? { timestampMs: editedMs(recording, block.timestampMs) } : {}) };
      const { videoId: _video, timestampMs: _time, ...rest } = block;
      return rest as StepBlock;
    }),
  };
  const normalised = normalizeSopDocument(document) ?? document;
  const revision = await ctx.guides.save(sopId, normalised, 0, `Created from ${recording.title || title}`);
  const opened2 = await openGuide(ctx.guides, sopId);
  const view = await guideView(ctx.guides, { ...opened2, revision: typeof revision === "number" ? revision : opened2.revision });
  const steps = normalised.blocks.filter((block) => block.kind === "step").length;
  const parts = [`Created a draft with ${steps} steps from the recording (${built.kind}); the stills are rendered.`];
  if (allSteps > MAX_RECORDING_STEPS) parts.push(`Only the first ${MAX_RECORDING_STEPS} of ${allSteps} steps were kept.`);
  if (failed > 0) parts.push(`${failed} still(s) could not be rendered.`);
  parts.push(
    recording.videoId && recording.moments === "edited"
      ? "Steps link to the recording's copy on Tovrenic."
      : "The recording is not on Tovrenic (or is older than this edit), so steps are not linked to a video; share_video, then sop_add_video, adds it.",
  );
  return { ...view, draftKind: built.kind, message: parts.join(" ") };
}

// ---- sop_add_frame

function fraction(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1;
}

function readMarks(value: unknown): FrameMark[] | undefined {
  if (value === undefined || value === null) return undefined;
  if (!Array.isArray(value)) fail("annotate must be an array of marks.");
  const list = value as unknown[];
  if (list.length > 50) fail("annotate takes at most 50 marks.");
  return list.map((mark, index) => {
    const invalid = () =>
      fail(
        `annotate[${index}] is not a valid mark: kind rect | ellipse | redact | spotlight need x, y, width, height; arrow needs x, y, x2, y2; text needs text; badge needs x, y. All are fractions 0–1 of the frame.`,
      );
    if (!isObject(mark) || !(MARK_KINDS as readonly unknown[]).includes(mark.kind) || !fraction(mark.x) || !fraction(mark.y)) return invalid();
    const kind = mark.kind as FrameMark["kind"];
    const built: FrameMark = { kind, x: mark.x as number, y: mark.y as number };
    if (kind === "rect" || kind === "ellipse" || kind === "redact" || kind === "spotlight") {
      if (!fraction(mark.width) || !fraction(mark.height)) return invalid();
      built.width = mark.width as number;
      built.height = mark.height as number;
    } else if (kind === "arrow") {
      if (!fraction(mark.x2) || !fraction(mark.y2)) return invalid();
      built.x2 = mark.x2 as number;
      built.y2 = mark.y2 as number;
    } else if (kind === "text") {
      if (typeof mark.text !== "string" || mark.text.trim() === "" || mark.text.length > 120) return invalid();
      built.text = mark.text;
    }
    if (typeof mark.color === "string" && /^#[0-9a-fA-F]{6}$/.test(mark.color)) built.color = mark.color;
    return built;
  });
}

function readAfter(document: SopDocument, args: Obj): string | null | undefined {
  if (args.after === undefined) return undefined;
  if (args.after === null) return null;
  if (typeof args.after !== "string" || !document.blocks.some((block) => block.id === args.after))
    fail("after is not a block of this guide. Read it again with sop_get.");
  return args.after as string;
}

function timeArgument(args: Obj, field: string): number | undefined {
  const value = args[field];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) fail(`${field} must be a time in milliseconds, 0 or more.`);
  return value as number;
}

function placeAfter(document: SopDocument, after: string | null | undefined, blocks: SopBlock[]): SopDocument {
  if (document.blocks.length + blocks.length > MAX_BLOCKS) fail("A guide holds at most 500 blocks.");
  if (after === undefined) return insertSopBlocksAfter(document, document.blocks[document.blocks.length - 1]?.id ?? null, blocks);
  if (after === null) {
    // First, but after the main video.
    const main = document.blocks[0]?.kind === "video" ? document.blocks[0].id : null;
    return insertSopBlocksAfter(document, main, blocks);
  }
  return insertSopBlocksAfter(document, after, blocks);
}

async function sopAddFrame(backend: StillBackend, args: Obj) {
  const ctx = context(backend);
  const sopId = requiredText(args, "sopId");
  const videoId = requiredText(args, "videoId");
  if (args.timeMs === undefined || args.timeMs === null) fail("timeMs is required.");
  const timeMs = timeArgument(args, "timeMs")!;
  const expected = optionalRevision(args, revisionText);
  const guide = await openGuide(ctx.guides, sopId);
  const revision = expected ?? guide.revision;
  const after = readAfter(guide.document, args);
  const marks = readMarks(args.annotate);
  let click: { x: number; y: number } | undefined;
  if (args.click !== undefined && args.click !== null) {
    if (!isObject(args.click) || !fraction(args.click.x) || !fraction(args.click.y)) fail("click x and y are fractions 0–1 of the frame.");
    click = { x: (args.click as Obj).x as number, y: (args.click as Obj).y as number };
  }
  for (const [field, limit] of [["note", 5000], ["description", 2000]] as const)
    if (args[field] !== undefined && args[field] !== null && (typeof args[field] !== "string" || (args[field] as string).length > limit))
      fail(`${field} can be at most ${limit} characters.`);
  const recording = await openRecording(ctx, videoId);
  const duration = recording.opened.durationMs;
  if (timeMs > duration) fail(`timeMs must be between 0 and ${duration} (the recording's length in source-time milliseconds).`);
  if (args.text !== undefined && args.text !== null && (typeof args.text !== "string" || args.text.length > 500)) fail("text can be at most 500 characters.");
  const givenText = typeof args.text === "string" ? args.text.trim() : "";
  const text = givenText || narrationNear(await recordingWords(ctx.library, recording), timeMs, { maxLength: 500 }) || "";

  await ctx.stills.showMain(videoId).catch(() => {});
  let image: ImageRef;
  let renderer: StillRenderer | undefined;
  try {
    renderer = await withinLimit(() => ctx.stills.open(screenSources(recording.opened.project), recording.edit, recording.opened.current.zoomEffects));
    image = await renderStillImage(renderer, ctx.stills, sopId, { timeMs: Math.round(timeMs), raw: args.raw === true, click, marks });
  } catch (error) {
    if (error instanceof McpEditError || error instanceof McpToolError) throw error;
    return fail(`The still could not be rendered: ${reason(error) || "unknown error"}`);
  } finally {
    renderer?.release();
  }
  const linked = recording.moments === "edited" && recording.videoId;
  const step = newMomentStep({
    timeMs: linked ? editedMs(recording, timeMs) : timeMs,
    text: cutText(text, 500),
    note: typeof args.note === "string" ? args.note : undefined,
    description: typeof args.description === "string" ? args.description : undefined,
    videoId: linked ? recording.videoId : undefined,
    image,
  });
  if (!linked) delete step.timestampMs;
  if (givenText === "") delete step.textEdited;
  let document = placeAfter(guide.document, after, [step]);
  if (linked && document.blocks[0]?.kind !== "video")
    document = addVideoBlock(document, { startMs: 0, videoId: recording.videoId }, { asMain: true, caption: "Watch the video" }).document;
  const normalised = normalizeSopDocument(document) ?? document;
  const saved = await ctx.guides.save(sopId, normalised, revision, `Added a still at ${Math.round(timeMs)} ms`);
  const assetsDir = typeof guide.draft.assetsDir === "string" ? guide.draft.assetsDir : "";
  const suggestions = image.suggestedRedactions ?? [];
  const stepPending = pendingBlurs(normalised).filter((entry) => entry.stepId === step.id);
  return {
    sopId,
    stepId: step.id,
    revision: saved,
    text: step.text,
    timeMs: Math.round(timeMs),
    imagePath: `${assetsDir}/${image.assetId}.png`,
    blurred: image.sourceAssetId !== undefined,
    ...(suggestions.length > 0
      ? { pendingBlurs: stepPending, blurNote: "Smart Blur found possible private details in this still: sop_blur blurs them." }
      : {}),
    message: marks?.some((mark) => mark.kind === "redact")
      ? "The still is rendered with its marks baked in. The untouched frame stays on this computer and is never uploaded."
      : "The still is rendered.",
  };
}

// ---- sop_add_video

async function sopAddVideo(backend: StillBackend, args: Obj) {
  const ctx = context(backend);
  const sopId = requiredText(args, "sopId");
  const videoId = requiredText(args, "videoId");
  const expected = optionalRevision(args, revisionText);
  let startMs = timeArgument(args, "startMs");
  let endMs = timeArgument(args, "endMs");
  if (args.caption !== undefined && args.caption !== null && (typeof args.caption !== "string" || args.caption.length > 300))
    fail("caption can be at most 300 characters.");
  const guide = await openGuide(ctx.guides, sopId);
  const revision = expected ?? guide.revision;
  const after = readAfter(guide.document, args);
  let cloudVideoId: string;
  let duration: number;
  let title: string;
  let map = (ms: number) => ms;
  let local: unknown;
  try {
    local = await ctx.library.getProject(videoId);
  } catch {
    local = undefined;
  }
  if (isObject(local)) {
    const recording = await openRecording(ctx, videoId);
    title = recording.title || videoId;
    if (!recording.videoId)
      fail(`${title} is not on Tovrenic yet, and a guide can only show recordings from Tovrenic. Share it first (request_export, then share_video), then add it.`);
    if (recording.moments !== "edited" && ((startMs ?? 0) > 0 || endMs !== undefined))
      fail("The copy on Tovrenic is older than this edit, so a clip cannot be placed in it. Share the project again, or add the whole video.");
    cloudVideoId = recording.videoId!;
    duration = recording.opened.durationMs;
    if (recording.moments === "edited") map = (ms) => editedMs(recording, ms);
  } else {
    if (!(await ctx.guides.signedIn()))
      fail("Tovrenic Desktop is not signed in to Tovrenic. Ask the owner to sign in under Settings → Tovrenic account, then try again.");
    const choices = await ctx.guides.cloudCall("videoChoices", {});
    const found = (Array.isArray(choices) ? choices : []).find((entry) => isObject(entry) && (entry._id === videoId || entry.videoId === videoId));
    if (!isObject(found))
      fail(
        `Recording not found: ${videoId}. list_videos lists the recordings on this computer; one already on Tovrenic can be named by its Tovrenic video ID (cloud.videoId in list_videos).`,
      );
    const choice = found as Obj;
    cloudVideoId = videoId;
    duration = typeof choice.durationMs === "number" && choice.durationMs > 0 ? choice.durationMs : Number.POSITIVE_INFINITY;
    title = typeof choice.title === "string" && choice.title !== "" ? choice.title : videoId;
  }
  startMs = startMs ?? 0;
  if (startMs >= duration) fail(`startMs must be from 0 to below ${duration}.`);
  if (endMs !== undefined && (endMs <= startMs || endMs > duration)) fail(`endMs must be after startMs and at most ${duration}.`);
  const asMain = args.asMain === true;
  if (!asMain && guide.document.blocks.length >= MAX_BLOCKS) fail("A guide holds at most 500 blocks.");
  const caption = typeof args.caption === "string" ? args.caption : undefined;
  const video = { videoId: cloudVideoId, startMs: map(startMs), ...(endMs !== undefined ? { endMs: map(endMs) } : {}) };
  const placed = addVideoBlock(guide.document, video, { asMain, caption: asMain ? caption || "Watch the video" : caption, after });
  if (placed.blockId === "") fail("A guide holds at most 500 blocks.");
  const normalised = normalizeSopDocument(placed.document) ?? placed.document;
  const saved = await ctx.guides.save(sopId, normalised, revision, `Added ${title}`);
  return { sopId, blockId: placed.blockId, revision: saved, asMain, cloudVideoId };
}

// ---- sop_blur

function idList(value: unknown, field: string): string[] | undefined {
  if (value === undefined || value === null) return undefined;
  if (!Array.isArray(value) || value.some((id) => typeof id !== "string")) fail(`${field} must be an array of ids from sop_get pendingBlurs.`);
  return value as string[];
}

async function sopBlur(backend: StillBackend, args: Obj) {
  const ctx = context(backend);
  const sopId = requiredText(args, "sopId");
  const expected = optionalRevision(args, revisionText);
  const stepIds = idList(args.stepIds, "stepIds");
  const suggestionIds = idList(args.suggestionIds, "suggestionIds");
  const guide = await openGuide(ctx.guides, sopId);
  const revision = expected ?? guide.revision;
  let document = guide.document;
  let blurred = 0;
  const taken: string[] = [];
  for (const block of guide.document.blocks) {
    if (block.kind !== "step" || !block.image?.suggestedRedactions?.length) continue;
    if (stepIds && !stepIds.includes(block.id)) continue;
    const image = block.image;
    const chosen = image.suggestedRedactions!.filter((suggestion) => !suggestionIds || suggestionIds.includes(suggestion.id));
    if (chosen.length === 0) continue;
    const annotations = withBlurs(image, chosen.map((suggestion) => suggestion.rect));
    const source = image.sourceAssetId ?? image.assetId;
    const rendered = await renderAnnotatedImage(await ctx.stills.readAsset(sopId, source), annotations);
    const id = nextEditedImageId(document, source, taken);
    taken.push(id);
    const store: StoreImage = async (png) => {
      const address = await ctx.stills.writeAsset(sopId, id, png);
      return { id, address: typeof address === "string" ? address : "" };
    };
    const edit = await applyImageEdit(image, annotations, rendered, () => undefined, store, block.target?.rect);
    const dropped = new Set(chosen.map((suggestion) => suggestion.id));
    const next: ImageRef = { ...edit.image };
    const left = (next.suggestedRedactions ?? []).filter((suggestion) => !dropped.has(suggestion.id));
    if (left.length > 0) next.suggestedRedactions = left;
    else delete next.suggestedRedactions;
    document = { ...document, blocks: document.blocks.map((candidate) => (candidate.id === block.id ? { ...block, image: next } : candidate)) };
    blurred += chosen.length;
  }
  if (blurred === 0) fail("Nothing to blur: no step has a matching Smart Blur suggestion. sop_get lists them under pendingBlurs.");
  const normalised = normalizeSopDocument(document) ?? document;
  const saved = await ctx.guides.save(sopId, normalised, revision, `Blurred ${blurred} private detail(s)`);
  return {
    sopId,
    revision: saved,
    blurred,
    pendingBlurs: pendingBlurs(normalised),
    message: "Blurred for good in the shown image; the untouched capture stays on this computer and is never uploaded.",
  };
}

// ---- the tools

const sopIdSchema = { type: "string", description: "Guide ID from sop_list (a draft on this computer)." };
const videoIdSchema = { type: "string", description: "Project ID from list_videos (a recording on this computer)." };
const afterSchema = {
  type: ["string", "null"],
  description: "Insert after this block id (from sop_get document.blocks). null puts it first (after the main video); omit to add at the end.",
};
const markSchema = schema({
  kind: { type: "string", enum: [...MARK_KINDS] },
  x: { type: "number", minimum: 0, maximum: 1 },
  y: { type: "number", minimum: 0, maximum: 1 },
  width: { type: "number", minimum: 0, maximum: 1 },
  height: { type: "number", minimum: 0, maximum: 1 },
  x2: { type: "number", minimum: 0, maximum: 1 },
  y2: { type: "number", minimum: 0, maximum: 1 },
  text: { type: "string", maxLength: 120 },
  color: { type: "string" },
}, ["kind", "x", "y"]);

export function guideStillTools<B extends StillBackend>(): Tool<B>[] {
  return [
    defineTool<B>({
      name: "sop_create_from_video",
      title: "Create a guide from a recording",
      description:
        "Drafts a guide from a recording on this computer: one step per click or typed entry (mode clicks, the default), else per sentence of narration, scene change or interval, each with a still rendered now; mode empty makes a guide without steps.",
      inputSchema: schema({ videoId: videoIdSchema, mode: { type: "string", enum: ["clicks", "empty"] }, title: { type: "string", maxLength: 160 } }, ["videoId"]),
      annotations: writes,
      call: (backend, args) => sopCreateFromVideo(backend, args),
    }),
    defineTool<B>({
      name: "sop_add_frame",
      title: "Add a still from a recording",
      description:
        "Adds a step with a still of a recording at a source time: composed as the edit shows it, or the untouched frame with raw: true; click draws the highlight ring, annotate bakes marks (redact blurs for good). The text defaults to the narration at that time.",
      inputSchema: schema(
        {
          sopId: sopIdSchema,
          videoId: videoIdSchema,
          timeMs: { type: "number", minimum: 0 },
          text: { type: "string", maxLength: 500 },
          note: { type: "string", maxLength: 5000 },
          description: { type: "string", maxLength: 2000 },
          after: afterSchema,
          raw: { type: "boolean" },
          click: schema({ x: { type: "number", minimum: 0, maximum: 1 }, y: { type: "number", minimum: 0, maximum: 1 } }, ["x", "y"]),
          annotate: { type: "array", maxItems: 50, items: markSchema },
          expectedRevision: { type: "integer", minimum: 0 },
        },
        ["sopId", "videoId", "timeMs"],
      ),
      annotations: writes,
      call: (backend, args) => sopAddFrame(backend, args),
    }),
    defineTool<B>({
      name: "sop_add_video",
      title: "Add a recording to a guide",
      description:
        "Adds a recording's copy on Tovrenic to a guide as a video block, whole or from startMs to endMs, or as the guide's main video with asMain.",
      inputSchema: schema(
        {
          sopId: sopIdSchema,
          videoId: { type: "string", description: "Project ID from list_videos, or a Tovrenic video ID." },
          startMs: { type: "number", minimum: 0 },
          endMs: { type: "number", minimum: 0 },
          after: afterSchema,
          asMain: { type: "boolean" },
          caption: { type: "string", maxLength: 300 },
          expectedRevision: { type: "integer", minimum: 0 },
        },
        ["sopId", "videoId"],
      ),
      annotations: writes,
      call: (backend, args) => sopAddVideo(backend, args),
    }),
    defineTool<B>({
      name: "sop_blur",
      title: "Blur private details",
      description:
        "Blurs Smart Blur's suggested private details (sop_get pendingBlurs) in the step pictures, all of them or the listed steps and suggestions. Only the owner can dismiss a suggestion (in the review).",
      inputSchema: schema(
        {
          sopId: sopIdSchema,
          expectedRevision: { type: "integer", minimum: 0 },
          stepIds: { type: "array", items: { type: "string" } },
          suggestionIds: { type: "array", items: { type: "string" } },
        },
        ["sopId"],
      ),
      annotations: { ...writes, idempotentHint: true },
      call: (backend, args) => sopBlur(backend, args),
    }),
  ];
}
