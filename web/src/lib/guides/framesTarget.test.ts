import { describe, expect, it, vi } from "vitest";
import type { StepBlock } from "./document";
import {
  addFrameAsStep,
  draftGuideFromVideo,
  draftToast,
  isAddFrameKey,
  linkStepToVideo,
  lumaSampleTimes,
  lumaStepMs,
  noFramesRendered,
  panelTime,
  sopFramesTarget,
  sopVideoLink,
  type FramesCommands,
  type FramesTargetInput,
} from "./framesTarget";

function commands(failures: Record<string, unknown[]> = {}) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  let frames = 0;
  const fake: FramesCommands = {
    call: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args: structuredClone(args) });
      const failure = failures[name]?.shift();
      if (failure) throw failure;
      if (name === "create") return { sopId: "sop-new" };
      if (name === "list")
        return [
          { _id: "a", title: "A", stepCount: 2 },
          { _id: "b", title: "B", status: "archived" },
          { _id: "c", title: "C" },
        ];
      return null;
    }),
    frame: vi.fn(async () => ({ assetId: `asset-${++frames}`, url: `https://cdn.test/${frames}.png` })),
    open: vi.fn(async () => undefined),
  };
  return { fake, calls };
}

const input = (fields: Partial<FramesTargetInput> = {}): FramesTargetInput => ({
  signedIn: true,
  checking: false,
  signIn: async () => {},
  webUrl: "https://site.test/",
  cloud: { server: "https://SITE.test", videoId: "vid1", editRevision: 3 },
  editRevision: 3,
  editedMs: (ms) => ms - 1000.4,
  ...fields,
});

const step = (fields: Partial<StepBlock> = {}): StepBlock => ({ id: "step-aaaaaaaaaaaa", kind: "step", text: "Do", timestampMs: 5000, videoId: "old", ...fields });
const frame = () => ({ png: new Blob([new Uint8Array([0x89, 0x50])], { type: "image/png" }), width: 640, height: 360 });

describe("the video link of a recording", () => {
  it.each([
    ["no cloud copy", null, 3, { moments: "none" }],
    ["another site", { server: "https://other.test", videoId: "v", editRevision: 3 }, 3, { moments: "none" }],
    ["the same edit", { server: "https://site.test//", videoId: "v", editRevision: 3 }, 3, { videoId: "v", moments: "edited" }],
    ["an older edit", { server: "https://site.test", videoId: "v", editRevision: 2 }, 3, { videoId: "v", moments: "none" }],
  ])("%s", (_name, cloud, revision, link) => {
    expect(sopVideoLink(" https://Site.test/ ", cloud, revision)).toEqual(link);
  });

  it.each([
    ["edited", input(), { videoId: "vid1", timestampMs: 4000 }],
    ["another site", input({ cloud: { server: "https://other.test", videoId: "vid1", editRevision: 3 } }), {}],
    ["an older edit", input({ editRevision: 4 }), { videoId: "vid1" }],
  ])("links a step for %s", (_name, fields, expected) => {
    const target = sopFramesTarget(fields, commands().fake)!;
    const linked = linkStepToVideo(step({ pendingFrame: { timeMs: 5000 } }), target);
    expect(linked).toEqual({ id: "step-aaaaaaaaaaaa", kind: "step", text: "Do", ...expected });
  });
});

describe("the frames target", () => {
  it("lists guides without archived ones, makes the guide's address and is signed out only when signed out", async () => {
    const { fake } = commands();
    const target = sopFramesTarget(input(), fake)!;
    expect(await target.listSops()).toEqual([
      { sopId: "a", title: "A", stepCount: 2 },
      { sopId: "c", title: "C", stepCount: 0 },
    ]);
    expect(target.sopHref("a b")).toBe("https://site.test/sops/a%20b");
    expect(target.signedOut).toBeUndefined();
    expect(sopFramesTarget(input({ signedIn: false, checking: true }), fake)!.signedOut?.checking).toBe(true);
    expect(sopFramesTarget(null, fake)).toBeNull();
  });

  it("resends stripped on “Recording not found”, and strips every later call from the start", async () => {
    const { fake, calls } = commands({ appendBlocks: [new Error("Convex: RECORDING NOT FOUND")] });
    const target = sopFramesTarget(input(), fake)!;
    const linked = step({ timestampMs: 4000, videoId: "vid1" });
    await target.appendBlocks("s", [linked], { mainVideo: { videoId: "vid1", startMs: 0 } });
    await target.appendBlocks("s", [linked], { mainVideo: { videoId: "vid1", startMs: 0 } });
    await target.replaceBlock("s", linked);
    const plain = { id: linked.id, kind: "step", text: "Do" };
    expect(calls).toEqual([
      { name: "appendBlocks", args: { sopId: "s", blocks: [linked], mainVideo: { videoId: "vid1", startMs: 0 } } },
      { name: "appendBlocks", args: { sopId: "s", blocks: [plain] } },
      { name: "appendBlocks", args: { sopId: "s", blocks: [plain] } },
      { name: "replaceBlock", args: { sopId: "s", block: plain } },
    ]);
  });

  it("passes other failures on without a resend", async () => {
    const { fake, calls } = commands({ replaceBlock: [new Error("Guide not found")] });
    const target = sopFramesTarget(input(), fake)!;
    await expect(target.replaceBlock("s", step())).rejects.toThrow("Guide not found");
    expect(calls).toHaveLength(1);
  });
});

describe("adding the paused frame", () => {
  it("renders first, then makes the guide named after the project, uploads the frame and appends the step", async () => {
    const { fake, calls } = commands();
    const target = sopFramesTarget(input(), fake)!;
    const created = vi.fn();
    const words = [
      { start: 4000, end: 4500, text: "Open" },
      { start: 4600, end: 5200, text: "settings." },
    ];
    const added = await addFrameAsStep({
      target,
      renderer: { grab: async () => frame() },
      choice: { newTitle: "  " },
      projectTitle: "Billing",
      timeMs: 5000.4,
      raw: false,
      words,
      onCreated: created,
    });
    expect(created).toHaveBeenCalledWith({ sopId: "sop-new", title: "Billing guide", stepCount: 0 });
    expect(fake.frame).toHaveBeenCalledWith(expect.any(Blob), "sop-new", 640, 360, "image");
    expect(calls.map((call) => call.name)).toEqual(["create", "appendBlocks"]);
    expect(calls[1].args).toMatchObject({
      sopId: "sop-new",
      mainVideo: { videoId: "vid1", startMs: 0 },
      blocks: [{ kind: "step", text: "Open settings.", videoId: "vid1", timestampMs: 4000, image: { assetId: "asset-1", viewMode: "full" } }],
    });
    expect(added.addresses).toEqual({ "asset-1": "https://cdn.test/1.png" });
  });

  it("makes no guide when the frame cannot be rendered", async () => {
    const { fake, calls } = commands();
    const grab = async () => {
      throw new Error("The recording's video could not be read.");
    };
    await expect(
      addFrameAsStep({ target: sopFramesTarget(input(), fake)!, renderer: { grab }, choice: { newTitle: "" }, projectTitle: "P", timeMs: 0, raw: true }),
    ).rejects.toThrow("could not be read");
    expect(calls).toEqual([]);
  });
});

describe("a draft from the whole video", () => {
  it("sends 120 steps in batches of 50, 50 and 20, only the first with the main video", async () => {
    const { fake, calls } = commands();
    const clicks = Array.from({ length: 120 }, (_, index) => ({ startMs: 1000 + index * 10_000, x: 0.5, y: 0.5 }));
    const progress = vi.fn();
    const outcome = await draftGuideFromVideo({
      target: sopFramesTarget(input(), fake)!,
      renderer: { grab: async () => frame(), luma: async () => [] },
      projectTitle: " Billing ",
      recording: { durationMs: 1_300_000, clicks },
      onProgress: progress,
    });
    const appends = calls.filter((call) => call.name === "appendBlocks");
    expect(appends.map((call) => (call.args.blocks as unknown[]).length)).toEqual([50, 50, 20]);
    expect(appends.map((call) => "mainVideo" in call.args)).toEqual([true, false, false]);
    expect(calls[0]).toEqual({ name: "create", args: { title: "Billing" } });
    expect(outcome).toEqual({ sopId: "sop-new", steps: 120, failedFrames: 0 });
    expect(progress).toHaveBeenLastCalledWith(120, 120);
    expect(draftToast(outcome)).toEqual({ text: "Draft guide with 120 steps created" });
  });

  it("samples a 60-minute recording without clicks every 15 s and a 2-minute one every second", () => {
    expect(lumaStepMs(3_600_000)).toBe(15_000);
    expect(lumaSampleTimes(3_600_000)).toHaveLength(240);
    expect(lumaSampleTimes(3_600_000).at(-1)).toBe(3_585_000);
    expect(lumaStepMs(120_000)).toBe(1000);
    expect(lumaSampleTimes(120_000)).toHaveLength(120);
  });

  it("reads the picture where there are no clicks or words, and fails after making the guide when no frame renders", async () => {
    const { fake, calls } = commands();
    const luma = vi.fn(async (time: number) => new Array(16).fill(time < 60_000 ? 0 : 255));
    const grab = async () => {
      throw new Error("no frame");
    };
    await expect(
      draftGuideFromVideo({ target: sopFramesTarget(input(), fake)!, renderer: { grab, luma }, projectTitle: "", recording: { durationMs: 120_000 } }),
    ).rejects.toThrow(noFramesRendered);
    expect(luma).toHaveBeenCalledTimes(120);
    expect(luma).toHaveBeenLastCalledWith(119_000);
    expect(calls).toEqual([{ name: "create", args: { title: "Untitled guide" } }]);
  });

  it("counts failed frames and keeps steps with text", async () => {
    const { fake } = commands();
    let count = 0;
    const grab = async () => {
      if (count++ === 0) throw new Error("no frame");
      return frame();
    };
    const words = [
      { start: 1000, end: 1500, text: "First." },
      { start: 5000, end: 5500, text: "Second." },
    ];
    const outcome = await draftGuideFromVideo({ target: sopFramesTarget(input(), fake)!, renderer: { grab, luma: async () => [] }, projectTitle: "P", recording: { durationMs: 10_000, words } });
    expect(outcome.failedFrames).toBe(1);
    expect(draftToast({ ...outcome, steps: 1 })).toEqual({ text: "Draft guide with 1 step created", description: "1 frame could not be rendered." });
  });
});

describe("the panel's keys and times", () => {
  const field = document.createElement("input");
  const editable = document.createElement("div");
  editable.setAttribute("contenteditable", "true");
  const plain = document.createElement("div");
  it.each([
    [{ key: "S", shiftKey: true, target: plain }, true],
    [{ key: "S", shiftKey: true, target: field }, false],
    [{ key: "S", shiftKey: true, target: editable }, false],
    [{ key: "S", shiftKey: true, ctrlKey: true, target: plain }, false],
    [{ key: "s", shiftKey: false, target: plain }, false],
    [{ key: "S", shiftKey: true, defaultPrevented: true, target: plain }, false],
  ])("%o adds a frame: %s", (fields, adds) => {
    const base = { defaultPrevented: false, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, key: "", target: null };
    expect(isAddFrameKey({ ...base, ...fields })).toBe(adds);
  });

  it.each([
    [0, "0:00"],
    [65_400, "1:05"],
    [3_723_000, "1:02:03"],
  ])("%d ms reads %s", (ms, text) => {
    expect(panelTime(ms)).toBe(text);
  });
});
