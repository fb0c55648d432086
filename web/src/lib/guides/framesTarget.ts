// Frames of a recording made into steps of a cloud guide: the target that lists, creates and
// extends cloud guides, links each step to the recording's cloud video where the site has it, and
// falls back to plain steps once the cloud says the recording is not there. And the two actions of
// the video editor's guide panel: add the paused frame, and draft a guide from the whole video.
import type { ImageRef, SopBlock, StepBlock } from "./document";
import { frameToImage, type RenderedFrame } from "./framing";
import { guideFromRecording, narrationNear, sceneChangeTimes, type RecordingInput } from "./fromRecording";
import { newMomentStep } from "./operations";
import { formatVideoTime } from "./videoChoices";

export type MomentsMode = "edited" | "source" | "none";

export interface CloudCopyFacts {
  server?: string;
  videoId?: string;
  editRevision?: number;
}

export interface SopVideoLink {
  videoId?: string;
  moments: MomentsMode;
}

const siteKey = (site: string | undefined) => (site ?? "").trim().replace(/\/+$/, "").toLowerCase();

export function sopVideoLink(site: string, cloud: CloudCopyFacts | null | undefined, editRevision: number): SopVideoLink {
  if (!cloud?.videoId || siteKey(cloud.server) !== siteKey(site)) return { moments: "none" };
  return { videoId: cloud.videoId, moments: cloud.editRevision === editRevision ? "edited" : "none" };
}

export interface SopSummary {
  sopId: string;
  title: string;
  stepCount: number;
}

export interface UploadedImage {
  assetId: string;
  url: string;
}

/** The native commands the target goes through. */
export interface FramesCommands {
  call(name: string, args: Record<string, unknown>): Promise<unknown>;
  frame(image: Blob, sopId: string, width: number, height: number, role: string): Promise<unknown>;
  open(url: string): Promise<unknown>;
}

export interface FramesTargetInput {
  signedIn: boolean;
  checking: boolean;
  signIn(): Promise<void>;
  webUrl: string;
  cloud?: CloudCopyFacts | null;
  editRevision: number;
  /** The recording time mapped through the edit's trim and cuts. */
  editedMs(sourceMs: number): number;
}

export interface SopFramesTarget {
  videoId?: string;
  videoMoments: MomentsMode;
  editedMs(sourceMs: number): number;
  signedOut?: { signIn(): Promise<void>; checking: boolean };
  listSops(): Promise<SopSummary[]>;
  createSop(title: string): Promise<string>;
  uploadImage(sopId: string, image: Blob, size: { width: number; height: number }): Promise<UploadedImage>;
  appendBlocks(sopId: string, blocks: SopBlock[], options?: { mainVideo?: MainVideo }): Promise<void>;
  replaceBlock(sopId: string, block: SopBlock): Promise<void>;
  sopHref(sopId: string): string;
  openSop(sopId: string): Promise<void>;
  openLink(sopId: string): Promise<void>;
}

export interface MainVideo {
  videoId: string;
  startMs: number;
}

const notFound = (failure: unknown) => /recording not found/i.test(failure instanceof Error ? failure.message : String(failure ?? ""));

export function stripStepVideo(block: SopBlock): SopBlock {
  if (block.kind !== "step") return block;
  const { videoId: _video, timestampMs: _time, ...rest } = block;
  return rest;
}

export function linkStepToVideo(step: StepBlock, target: Pick<SopFramesTarget, "videoId" | "videoMoments" | "editedMs">): StepBlock {
  const { pendingFrame: _pending, ...copy } = step;
  const linked: StepBlock = { ...copy };
  if (target.videoId) linked.videoId = target.videoId;
  else delete linked.videoId;
  const mode: MomentsMode = target.videoId ? (target.videoMoments ?? "source") : "none";
  if (linked.timestampMs !== undefined) {
    if (mode === "none") delete linked.timestampMs;
    else if (mode === "edited") linked.timestampMs = Math.max(0, Math.round(target.editedMs(linked.timestampMs)));
  }
  return linked;
}

export function mainVideoArgument(target: Pick<SopFramesTarget, "videoId">): MainVideo | undefined {
  return target.videoId ? { videoId: target.videoId, startMs: 0 } : undefined;
}

export function sopFramesTarget(input: FramesTargetInput | null, commands: FramesCommands): SopFramesTarget | null {
  if (!input) return null;
  const link = sopVideoLink(input.webUrl, input.cloud, input.editRevision);
  const site = input.webUrl.trim().replace(/\/+$/, "");
  let stripped = false;
  const href = (sopId: string) => `${site}/sops/${encodeURIComponent(sopId)}`;
  const open = async (sopId: string) => {
    await Promise.resolve(commands.open(href(sopId))).catch(() => undefined);
  };

  const target: SopFramesTarget = {
    videoId: link.videoId,
    videoMoments: link.moments,
    editedMs: input.editedMs,
    listSops: async () => {
      const reply = await commands.call("list", {});
      return (Array.isArray(reply) ? reply : [])
        .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null && entry.status !== "archived")
        .map((entry) => ({
          sopId: String(entry._id ?? ""),
          title: typeof entry.title === "string" ? entry.title : "",
          stepCount: typeof entry.stepCount === "number" ? entry.stepCount : 0,
        }));
    },
    createSop: async (title) => {
      const reply = (await commands.call("create", { title })) as { sopId?: unknown } | null;
      if (typeof reply?.sopId !== "string") throw new Error("The guide could not be created.");
      return reply.sopId;
    },
    uploadImage: async (sopId, image, size) => {
      const reply = (await commands.frame(image, sopId, size.width, size.height, "image")) as { assetId?: unknown; url?: unknown } | null;
      if (typeof reply?.assetId !== "string") throw new Error("The frame could not be stored.");
      return { assetId: reply.assetId, url: typeof reply.url === "string" ? reply.url : "" };
    },
    appendBlocks: async (sopId, blocks, options = {}) => {
      const plain = () => commands.call("appendBlocks", { sopId, blocks: blocks.map(stripStepVideo) });
      if (stripped || !link.videoId) {
        await plain();
        return;
      }
      try {
        const args: Record<string, unknown> = { sopId, blocks };
        if (options.mainVideo) args.mainVideo = options.mainVideo;
        await commands.call("appendBlocks", args);
      } catch (failure) {
        if (!notFound(failure)) throw failure;
        stripped = true;
        await plain();
      }
    },
    replaceBlock: async (sopId, block) => {
      const plain = () => commands.call("replaceBlock", { sopId, block: stripStepVideo(block) });
      if (stripped) {
        await plain();
        return;
      }
      try {
        await commands.call("replaceBlock", { sopId, block });
      } catch (failure) {
        if (!notFound(failure)) throw failure;
        stripped = true;
        await plain();
      }
    },
    sopHref: href,
    openSop: open,
    openLink: open,
  };
  if (!input.signedIn) target.signedOut = { signIn: input.signIn, checking: input.checking };
  return target;
}

// ---- The panel's actions ----

export interface FrameRenderer {
  grab(timeMs: number, raw: boolean): Promise<RenderedFrame>;
  luma(timeMs: number): Promise<ArrayLike<number>>;
}

export const batchSize = 50;
export const maxTitle = 160;

export function lumaStepMs(durationMs: number): number {
  return Math.max(1000, Math.ceil(durationMs / 240));
}

export function lumaSampleTimes(durationMs: number): number[] {
  const step = lumaStepMs(durationMs);
  const times: number[] = [];
  for (let time = 0; time < durationMs; time += step) times.push(time);
  return times;
}

export function batchesOf<T>(items: readonly T[], size = batchSize): T[][] {
  const batches: T[][] = [];
  for (let index = 0; index < items.length; index += size) batches.push(items.slice(index, index + size));
  return batches;
}

/** Minutes and two-digit seconds, with hours and two-digit minutes from one hour on. */
export const panelTime = formatVideoTime;

interface KeyLike {
  defaultPrevented: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  key: string;
  target: EventTarget | null;
}

function isTyping(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || typeof element.tagName !== "string") return false;
  const tag = element.tagName.toLowerCase();
  if (tag === "input" || tag === "textarea" || tag === "select") return true;
  if (element.isContentEditable || element.getAttribute?.("role") === "textbox") return true;
  return element.closest?.("[contenteditable]:not([contenteditable='false'])") != null;
}

export function isAddFrameKey(event: KeyLike): boolean {
  return (
    !event.defaultPrevented &&
    event.shiftKey &&
    !event.metaKey &&
    !event.ctrlKey &&
    !event.altKey &&
    event.key.toLowerCase() === "s" &&
    !isTyping(event.target)
  );
}

/** The target guide of an action: the chosen one, or a new one made now. */
export type TargetChoice = { sopId: string } | { newTitle: string };

export interface AddedStep {
  key: string;
  sopId: string;
  timeMs: number;
  step: StepBlock;
  frame: RenderedFrame;
  addresses: Record<string, string>;
}

export interface AddFrameInput {
  target: SopFramesTarget;
  renderer: Pick<FrameRenderer, "grab">;
  choice: TargetChoice;
  projectTitle: string;
  timeMs: number;
  raw: boolean;
  words?: RecordingInput["words"];
  /** Called with the new guide once it was made, before the frame goes up. */
  onCreated?(sop: SopSummary): void;
}

export function newGuideTitle(typed: string, projectTitle: string): string {
  const title = typed.trim() || `${projectTitle} guide`;
  return title.slice(0, maxTitle);
}

function storeInto(target: SopFramesTarget, sopId: string, size: { width: number; height: number }, addresses: Record<string, string>) {
  return async (png: Blob) => {
    const uploaded = await target.uploadImage(sopId, png, size);
    addresses[uploaded.assetId] = uploaded.url;
    return { id: uploaded.assetId, address: uploaded.url };
  };
}

export async function addFrameAsStep(input: AddFrameInput): Promise<AddedStep> {
  const { target, renderer, choice } = input;
  const time = Math.round(input.timeMs);
  const frame = await renderer.grab(time, input.raw);
  let sopId: string;
  if ("sopId" in choice) sopId = choice.sopId;
  else {
    const title = newGuideTitle(choice.newTitle, input.projectTitle);
    sopId = await target.createSop(title);
    input.onCreated?.({ sopId, title, stepCount: 0 });
  }
  const addresses: Record<string, string> = {};
  const { image } = await frameToImage(frame, storeInto(target, sopId, frame, addresses));
  const full: ImageRef = { ...image, viewMode: "full" };
  const text = narrationNear(input.words, time, { maxLength: 500 });
  const step = linkStepToVideo(newMomentStep({ timeMs: time, image: full, text }), target);
  await target.appendBlocks(sopId, [step], { mainVideo: mainVideoArgument(target) });
  return { key: step.id, sopId, timeMs: time, step, frame, addresses };
}

export interface DraftInput {
  target: SopFramesTarget;
  renderer: FrameRenderer;
  projectTitle: string;
  recording: Omit<RecordingInput, "sceneChanges" | "videoId">;
  onProgress?(done: number, total: number): void;
}

export interface DraftOutcome {
  sopId: string;
  steps: number;
  failedFrames: number;
}

export const nothingToDraft = "Nothing to turn into steps: this edit has no clicks, narration or scene changes.";
export const noFramesRendered = "The frames of this recording could not be rendered.";

export async function draftGuideFromVideo(input: DraftInput): Promise<DraftOutcome> {
  const { target, renderer, recording } = input;
  let sceneChanges: number[] | undefined;
  if ((recording.clicks?.length ?? 0) === 0 && (recording.words?.length ?? 0) === 0) {
    const samples: { tMs: number; luma: ArrayLike<number> }[] = [];
    for (const time of lumaSampleTimes(recording.durationMs)) samples.push({ tMs: time, luma: await renderer.luma(time) });
    sceneChanges = sceneChangeTimes(samples);
  }
  const { blocks } = guideFromRecording({ ...recording, sceneChanges }, "clicks");
  const steps = blocks.filter((block): block is StepBlock => block.kind === "step");
  if (steps.length === 0) throw new Error(nothingToDraft);
  const title = (input.projectTitle.trim() || "Untitled guide").slice(0, maxTitle);
  const sopId = await target.createSop(title);
  const kept: StepBlock[] = [];
  let failedFrames = 0;
  for (const [index, step] of steps.entries()) {
    input.onProgress?.(index + 1, steps.length);
    let ready: StepBlock = step;
    if (step.pendingFrame) {
      try {
        const frame = await renderer.grab(step.pendingFrame.timeMs, step.pendingFrame.raw === true);
        const { image } = await frameToImage(frame, storeInto(target, sopId, frame, {}), step.pendingFrame.click, undefined, step.pendingFrame.marks);
        ready = { ...step, image };
      } catch {
        failedFrames++;
        if (step.text.trim() === "") continue;
      }
    }
    kept.push(linkStepToVideo(ready, target));
  }
  if (kept.length === 0) throw new Error(noFramesRendered);
  for (const [index, batch] of batchesOf(kept).entries())
    await target.appendBlocks(sopId, batch, index === 0 ? { mainVideo: mainVideoArgument(target) } : {});
  return { sopId, steps: kept.length, failedFrames };
}

export function draftToast(outcome: DraftOutcome): { text: string; description?: string } {
  const text = `Draft guide with ${outcome.steps} ${outcome.steps === 1 ? "step" : "steps"} created`;
  if (outcome.failedFrames === 0) return { text };
  return { text, description: `${outcome.failedFrames} ${outcome.failedFrames === 1 ? "frame" : "frames"} could not be rendered.` };
}

export function draftHint(clicks: number, hasTranscript: boolean, hasVideo: boolean): string {
  const source =
    clicks > 0
      ? `One step per click (${clicks} recorded), with the narration as notes.`
      : hasTranscript
        ? "No clicks recorded: one step per spoken sentence."
        : "No clicks or narration: one step per scene change.";
  return `${source}${hasVideo ? " The video stays on the guide for people who prefer to watch." : " Share the recording to keep it on the guide as “Watch the video”."}`;
}
