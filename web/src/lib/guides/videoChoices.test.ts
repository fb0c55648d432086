import { describe, expect, it, vi } from "vitest";
import {
  loadSopVideoChoices,
  parseVideoTime,
  uploadLocalVideoChoice,
  videoRangeProblem,
  videoStateOf,
  type LocalUploadSources,
} from "./videoChoices";

const cloud = (videoId: string, extra: Record<string, unknown> = {}) => ({
  videoId,
  title: `Video ${videoId}`,
  durationMs: 60_000,
  thumbnailUrl: null,
  visibility: "private",
  hasPassword: false,
  sharePath: null,
  createdAt: 1,
  ...extra,
});

const project = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Project ${id}`,
  status: "ready",
  createdAt: 10,
  dir: `/home/u/Videos/Tovrenic/${id}`,
  files: { thumbnail: "thumbnail.jpg" },
  published: { durationMs: 42_000 },
  cloud: null,
  ...extra,
});

function sources(overrides: Partial<LocalUploadSources> = {}): LocalUploadSources {
  return {
    videoChoices: async () => [cloud("c1"), cloud("c2"), cloud("c3")],
    listProjects: async () => [
      project("p1", { cloud: { server: "https://site.test/", videoId: "c2" } }),
      project("p2", { cloud: { server: "https://other.test", videoId: "c3" } }),
      project("old", { createdAt: 5 }),
      project("new", { createdAt: 20 }),
      project("unpublished", { published: null }),
      project("recording", { status: "recording" }),
    ],
    getSettings: async () => ({ webUrl: "https://site.test//" }),
    getProject: async () => project("x"),
    fileUrl: (path) => `asset://${path}`,
    share: async () => undefined,
    stageLabel: (stage) => ({ video: "Uploading the published video", sharing: "Creating the share link" })[stage] ?? stage,
    ...overrides,
  };
}

describe("the guide's video choices", () => {
  it("lists the videos of this computer marked, then the local recordings newest first, then the rest", async () => {
    const { choices, byId } = await loadSopVideoChoices(sources());
    expect(choices.map((choice) => [choice.videoId, choice.title])).toEqual([
      ["c2", "Video c2 · on this computer"],
      ["local:new", "Project new"],
      ["local:old", "Project old"],
      ["c1", "Video c1"],
      ["c3", "Video c3"],
    ]);
    expect(choices[1]).toEqual({
      videoId: "local:new",
      title: "Project new",
      durationMs: 42_000,
      thumbnailUrl: "asset:///home/u/Videos/Tovrenic/new/thumbnail.jpg",
      visibility: "private",
      hasPassword: false,
      createdAt: 20,
      local: true,
    });
    expect(byId.get("c2")?.title).toBe("Video c2");
  });

  it("counts a failed project list as empty and failed settings as no site", async () => {
    const { choices } = await loadSopVideoChoices(
      sources({ listProjects: () => Promise.reject(new Error("no")), getSettings: () => Promise.reject(new Error("no")) }),
    );
    expect(choices.map((choice) => choice.videoId)).toEqual(["c1", "c2", "c3"]);
  });
});

describe("uploading a local choice", () => {
  it("shares the project with its progress, then answers the cloud choice of its copy", async () => {
    const getProject = vi
      .fn()
      .mockResolvedValueOnce(project("p9"))
      .mockResolvedValue(project("p9", { cloud: { videoId: "c1", shareUrl: "https://site.test/v/tok", uploadedAt: 7 } }));
    const share = vi.fn(async (_id: string, onProgress: (progress: { stage: string; sentBytes: number; totalBytes: number }) => void) => {
      onProgress({ stage: "video", sentBytes: 50, totalBytes: 200 });
      onProgress({ stage: "sharing", sentBytes: 0, totalBytes: 0 });
    });
    const texts: string[] = [];
    const choice = await uploadLocalVideoChoice(sources({ getProject, share }), "local:p9", (text) => texts.push(text));
    expect(share).toHaveBeenCalledWith("p9", expect.any(Function));
    expect(texts).toEqual(["Uploading the published video · 25%", "Creating the share link"]);
    expect(choice.videoId).toBe("c1");
    expect(choice.title).toBe("Video c1");
  });

  it("makes a choice from the copy when the fresh list does not know it", async () => {
    const copy = project("p9", { cloud: { videoId: "fresh", shareUrl: "https://site.test/v/tok", uploadedAt: 7 } });
    const choice = await uploadLocalVideoChoice(sources({ getProject: async () => copy, videoChoices: () => Promise.reject(new Error("x")) }), "local:p9", () => {});
    expect(choice).toEqual({ videoId: "fresh", title: "Project p9", durationMs: 42_000, visibility: "public", hasPassword: false, sharePath: "/v/tok", createdAt: 7 });
  });

  it.each([
    [new Error(""), "The upload failed"],
    [new Error("Tovrenic storage refused the upload"), "Tovrenic storage refused the upload"],
  ])("reports a failed share %s as %s", async (failure, text) => {
    await expect(uploadLocalVideoChoice(sources({ share: () => Promise.reject(failure) }), "local:x", () => {})).rejects.toThrow(text);
  });

  it("says so when the project still has no cloud copy", async () => {
    await expect(uploadLocalVideoChoice(sources(), "local:x", () => {})).rejects.toThrow("The upload didn't finish. Try again, or use Share in the editor.");
  });
});

describe("the picker's times", () => {
  it.each([
    ["", undefined],
    ["1:05", 65_000],
    ["1:02:03", 3_723_000],
    ["65", 65_000],
    ["1.5", 1_500],
    ["1:5:3", 3_903_000],
    [" 0:01.25 ", 1_250],
    ["1:234", null],
    ["1:2:3:4", null],
    ["a", null],
    ["-1", null],
  ])("reads %j as %s", (text, ms) => {
    expect(parseVideoTime(text)).toBe(ms);
  });

  it.each([
    ["x", "", 60_000, "Use minutes:seconds, like 1:05."],
    ["1:00", "", 60_000, "The start is after the end of the recording."],
    ["0:10", "0:10", 60_000, "The end must be after the start."],
    ["", "1:00.999", 60_000, null],
    ["", "1:01", 60_000, "The recording is 1:00 long."],
    ["", "", 60_000, null],
  ])("start %j and end %j of %d ms: %s", (start, end, duration, problem) => {
    expect(videoRangeProblem(start, end, duration)).toBe(problem);
  });

  it.each([
    [null, "Recording not found"],
    [{ local: true }, "On this computer · uploads and shares when added"],
    [{ visibility: "public", hasPassword: true }, "Shared with a password"],
    [{ visibility: "public" }, "Shared · viewers can watch"],
    [{ visibility: "private" }, "Private · viewers see “Video not shared”"],
  ])("a video %o reads %s", (fields, text) => {
    const choice = fields && { ...cloud("v"), ...fields };
    expect(videoStateOf(choice as never).text).toBe(text);
  });
});
