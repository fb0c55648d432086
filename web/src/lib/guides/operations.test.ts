import { describe, expect, test } from "vitest";
import { newSopDocument } from "./derived";
import type { SopBlock, SopDocument, StepBlock, VideoBlock } from "./document";
import {
  addVideoBlock,
  clearPendingFrameErrors,
  convertSopBlock,
  duplicateSopBlock,
  failPendingFrame,
  fillPendingFrame,
  fillVideoShareUrls,
  insertSopBlocks,
  insertSopBlocksAfter,
  mergeSopSteps,
  moveSopBlockBy,
  moveSopBlocks,
  newMomentStep,
  newVideoBlock,
  pendingSopFrames,
  removeSopBlocks,
  rewordSopStep,
  setMainVideo,
  setSopStepText,
  splitSopStep,
  updateSopBlock,
} from "./operations";

const text = (id: string): SopBlock => ({ id, kind: "text", text: id });
const doc = (...blocks: SopBlock[]): SopDocument => newSopDocument({ title: "Guide", blocks });
const ids = (document: SopDocument) => document.blocks.map((block) => block.id);
const image = { assetId: "shot", width: 1000, height: 800, viewMode: "auto" as const };

describe("inserting", () => {
  test("fills a document up to 500 blocks and leaves a full one as it is", () => {
    const nearlyFull = doc(...Array.from({ length: 495 }, (_, index) => text(`b${index}`)));
    const added = insertSopBlocks(nearlyFull, Array.from({ length: 10 }, (_, index) => text(`n${index}`)));
    expect(added.blocks).toHaveLength(500);
    expect(ids(added).slice(-5)).toEqual(["n0", "n1", "n2", "n3", "n4"]);
    expect(insertSopBlocks(added, [text("x")])).toBe(added);
    expect(insertSopBlocks(nearlyFull, [])).toBe(nearlyFull);
  });

  test("gives an inserted block whose id exists a new one and keeps the existing block's", () => {
    const document = insertSopBlocks(doc(text("a")), [text("a")], -3);
    expect(document.blocks[1].id).toBe("a");
    expect(document.blocks[0].id).toMatch(/^text-[0-9a-f]{12}$/);
  });

  test.each([
    [null, ["x", "a", "b"]],
    ["a", ["a", "x", "b"]],
    ["missing", ["a", "b", "x"]],
  ])("after %s", (after, expected) => {
    expect(ids(insertSopBlocksAfter(doc(text("a"), text("b")), after, [text("x")]))).toEqual(expected);
  });
});

describe("changing, removing and moving", () => {
  const base = doc(text("a"), text("b"), text("c"), text("d"));

  test("an update keeps the id, and giving back the same block changes nothing", () => {
    const changed = updateSopBlock(base, "b", (block) => ({ ...block, id: "other", text: "new" }) as SopBlock);
    expect(changed.blocks[1]).toEqual({ id: "b", kind: "text", text: "new" });
    expect(updateSopBlock(base, "b", (block) => block)).toBe(base);
    expect(updateSopBlock(base, "zz", () => text("q"))).toBe(base);
  });

  test("removing only what exists", () => {
    expect(ids(removeSopBlocks(base, ["b", "zz"]))).toEqual(["a", "c", "d"]);
    expect(removeSopBlocks(base, ["zz"])).toBe(base);
  });

  test.each([
    [["d", "a"], 1, ["b", "a", "d", "c"]],
    [["c"], 99, ["a", "b", "d", "c"]],
    [["a"], 0, undefined],
    [["zz"], 0, undefined],
  ])("moving %j to %s", (moving, position, expected) => {
    const moved = moveSopBlocks(base, moving, position);
    if (expected === undefined) expect(moved).toBe(base);
    else expect(ids(moved)).toEqual(expected);
  });

  test("moving by an offset, clamped, and the first block up is no change", () => {
    expect(moveSopBlockBy(base, "a", -1)).toBe(base);
    expect(ids(moveSopBlockBy(base, "b", 1))).toEqual(["a", "c", "b", "d"]);
    expect(ids(moveSopBlockBy(base, "a", 10))).toEqual(["b", "c", "d", "a"]);
  });

  test("a duplicate is a deep copy with a new id right after the original", () => {
    const withStep = doc({ id: "s", kind: "step", text: "Go", image: structuredClone(image) });
    const copy = duplicateSopBlock(withStep, "s");
    expect(copy.blocks[1]).toMatchObject({ kind: "step", text: "Go", image });
    expect(copy.blocks[1].id).toMatch(/^step-/);
    expect((copy.blocks[1] as StepBlock).image).not.toBe((copy.blocks[0] as StepBlock).image);
  });
});

describe("merging and splitting steps", () => {
  test("merging puts the further steps' texts into the first step's note and removes them", () => {
    const document = doc(
      { id: "s1", kind: "step", text: "Open", note: "N", image },
      text("t"),
      { id: "s2", kind: "step", text: "T", description: "D", image: { ...image, assetId: "two" } },
    );
    const merged = mergeSopSteps(document, ["s2", "s1", "t"]);
    expect(merged.blocks).toEqual([{ id: "s1", kind: "step", text: "Open", note: "N\nT\nD", image, textEdited: true }, text("t")]);
    expect(mergeSopSteps(document, ["s1"])).toBe(document);
  });

  test("splitting a note of three lines at line 1", () => {
    const document = doc({ id: "s1", kind: "step", text: "Open", note: "first\n second \nthird" });
    const split = splitSopStep(document, "s1", 1);
    expect(split.blocks[0]).toEqual({ id: "s1", kind: "step", text: "Open", note: "first" });
    expect(split.blocks[1]).toMatchObject({ kind: "step", text: "second", note: "third", textEdited: true });
  });

  test("splitting at the start leaves no note and an empty first line gives a new step", () => {
    const split = splitSopStep(doc({ id: "s1", kind: "step", text: "Open", note: "\nrest" }), "s1");
    expect(split.blocks[0]).toEqual({ id: "s1", kind: "step", text: "Open" });
    expect(split.blocks[1]).toMatchObject({ text: "New step", note: "rest" });
    const full = doc(...Array.from({ length: 500 }, (_, index) => ({ id: `s${index}`, kind: "step", text: "x", note: "a\nb" }) as StepBlock));
    expect(splitSopStep(full, "s0", 1)).toBe(full);
  });
});

describe("converting", () => {
  test("a callout with a title becomes a header of both, cut to 160 units", () => {
    const long = "x".repeat(200);
    const converted = convertSopBlock(doc({ id: "c", kind: "callout", tone: "warning", title: "T", text: long }), "c", "header");
    expect(converted.blocks).toEqual([{ id: "c", kind: "header", level: 1, text: `T — ${long}`.slice(0, 160) }]);
  });

  test("a step with an image becomes text and its image moves into an image block after it", () => {
    const converted = convertSopBlock(doc({ id: "s", kind: "step", text: "Open", note: "More", image }), "s", "text");
    expect(converted.blocks[0]).toEqual({ id: "s", kind: "text", text: "Open\nMore" });
    expect(converted.blocks[1]).toMatchObject({ kind: "image", image });
  });

  test("text becomes a step with its first line and the rest as note", () => {
    const converted = convertSopBlock(doc({ id: "t", kind: "text", text: "Open it\nthen close it" }), "t", "step");
    expect(converted.blocks).toEqual([{ id: "t", kind: "step", text: "Open it", note: "then close it", textEdited: true }]);
  });

  test("a callout rewritten as a callout takes the new tone; images, videos and step to step stay", () => {
    const document = doc({ id: "c", kind: "callout", tone: "warning", text: "Hot" }, { id: "i", kind: "image", image }, { id: "s", kind: "step", text: "x" });
    expect(convertSopBlock(document, "c", "callout", { tone: "danger" }).blocks[0]).toEqual({ id: "c", kind: "callout", tone: "danger", text: "Hot" });
    expect(convertSopBlock(document, "c", "callout").blocks[0]).toMatchObject({ tone: "warning" });
    expect(convertSopBlock(document, "i", "text")).toBe(document);
    expect(convertSopBlock(document, "s", "step")).toBe(document);
  });
});

describe("step texts", () => {
  const step: StepBlock = { id: "s", kind: "step", text: "My own words", textEdited: true, action: { type: "click" }, target: { label: "Save", role: "button" } };

  test("re-wording a hand-edited step needs force, which replaces the text and clears the flag", () => {
    const document = doc(step);
    expect(rewordSopStep(document, "s")).toBe(document);
    const reworded = rewordSopStep(document, "s", true).blocks[0];
    expect(reworded).toMatchObject({ text: "Click **Save**" });
    expect(reworded).not.toHaveProperty("textEdited");
    const generated = doc({ ...step, text: "Click **Save**", textEdited: undefined });
    expect(rewordSopStep(generated, "s")).toBe(generated);
  });

  test("setting a text cuts it to 500 and marks it edited; the same text changes nothing", () => {
    const document = doc({ id: "s", kind: "step", text: "a" });
    expect(setSopStepText(document, "s", "b".repeat(600)).blocks[0]).toMatchObject({ text: "b".repeat(500), textEdited: true });
    expect(setSopStepText(document, "s", "a")).toBe(document);
  });
});

describe("pending frames", () => {
  test("a moment step takes the image, else the pending frame", () => {
    expect(newMomentStep({ timeMs: -4.2, text: "  Open \n the   menu ", note: " n ", videoId: "v", pendingFrame: { timeMs: 5 } })).toMatchObject({
      kind: "step",
      text: "Open the menu",
      timestampMs: 0,
      note: "n",
      videoId: "v",
      pendingFrame: { timeMs: 5 },
      textEdited: true,
    });
    expect(newMomentStep({ timeMs: 1, image, pendingFrame: { timeMs: 5 } })).not.toHaveProperty("pendingFrame");
    expect(newMomentStep({ timeMs: 1 })).not.toHaveProperty("textEdited");
  });

  const document: SopDocument = {
    ...doc(
      { id: "a", kind: "step", text: "", pendingFrame: { timeMs: 10, click: { x: 0.5, y: 0.25 } } },
      { id: "b", kind: "step", text: "", videoId: "own", pendingFrame: { timeMs: 20, error: "old" } },
      { id: "c", kind: "step", text: "x", image },
    ),
    source: { kind: "recording", videoId: "doc-video" },
  };

  test("lists the steps waiting for a frame with their video", () => {
    expect(pendingSopFrames(document)).toEqual([
      { blockId: "a", videoId: "doc-video", frame: { timeMs: 10, click: { x: 0.5, y: 0.25 } } },
      { blockId: "b", videoId: "own", frame: { timeMs: 20, error: "old" } },
    ]);
    expect(pendingSopFrames({ ...document, source: undefined })).toHaveLength(1);
  });

  test("filling gives the image the frame's click in its pixels and removes the pending frame", () => {
    const filled = fillPendingFrame(document, "a", image).blocks[0] as StepBlock;
    expect(filled.image?.click).toEqual({ x: 500, y: 200 });
    expect(filled).not.toHaveProperty("pendingFrame");
  });

  test("failing records the message cut to 200; clearing removes every error", () => {
    expect((failPendingFrame(document, "a", "x".repeat(300)).blocks[0] as StepBlock).pendingFrame?.error).toHaveLength(200);
    expect(failPendingFrame(document, "c", "nope")).toBe(document);
    const cleared = clearPendingFrameErrors(document);
    expect((cleared.blocks[1] as StepBlock).pendingFrame).toEqual({ timeMs: 20 });
    expect(clearPendingFrameErrors(cleared)).toBe(cleared);
  });
});

describe("videos", () => {
  test("a new video block", () => {
    expect(newVideoBlock({ startMs: 10.4, endMs: 10, videoId: "v" }, "  A   clip ")).toMatchObject({ kind: "video", video: { videoId: "v", startMs: 10 }, caption: "A clip" });
  });

  test("the main video is replaced keeping its id and poster, put first, or removed", () => {
    const withMain = doc({ id: "m", kind: "video", video: { videoId: "old", startMs: 0 }, caption: "Old", poster: image }, text("t"));
    const replaced = setMainVideo(withMain, { startMs: 0, videoId: "new" });
    expect(replaced.blocks[0]).toMatchObject({ id: "m", video: { videoId: "new" }, caption: "Old", poster: image });
    expect(ids(setMainVideo(withMain, undefined))).toEqual(["t"]);
    const plain = doc(text("t"));
    expect(setMainVideo(plain, undefined)).toBe(plain);
    expect(setMainVideo(plain, { startMs: 0, videoId: "v" }).blocks[0]).toMatchObject({ kind: "video", caption: "Watch the video" });
  });

  test("a video added after a missing block on a guide with a main video comes second", () => {
    const withMain = doc({ id: "m", kind: "video", video: { videoId: "v", startMs: 0 } }, text("t"));
    const { document, blockId } = addVideoBlock(withMain, { startMs: 0, videoId: "w" }, { after: "missing" });
    expect(document.blocks[1].id).toBe(blockId);
    expect(ids(addVideoBlock(withMain, { startMs: 0, videoId: "w" }).document).at(-1)).toMatch(/^video-/);
    const full = doc(...Array.from({ length: 500 }, (_, index) => text(`b${index}`)));
    expect(addVideoBlock(full, { startMs: 0, videoId: "w" })).toEqual({ document: full, blockId: "" });
  });

  test("share addresses are filled for videos without one", () => {
    const document = doc({ id: "v1", kind: "video", video: { videoId: "a", startMs: 0 } }, { id: "v2", kind: "video", video: { shareUrl: "https://x.example/s/2", startMs: 0 } });
    const filled = fillVideoShareUrls(document, { v1: "/s/1", v2: "/s/9" }, "https://site.example//");
    expect((filled.blocks[0] as VideoBlock).video.shareUrl).toBe("https://site.example/s/1");
    expect((filled.blocks[1] as VideoBlock).video.shareUrl).toBe("https://x.example/s/2");
  });
});
