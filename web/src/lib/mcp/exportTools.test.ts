import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { libraryService } from "./backend";
import { requestExport } from "./exportTools";

const project = (published: object | null) => ({
  id: "p1",
  title: "Demo",
  status: "ready",
  mode: "screen",
  dir: "/videos/p1.tovrenic",
  durationMs: 4000,
  files: { screen: "screen.mp4" },
  editRevision: 3,
  editState: { version: 3, tracks: [] },
  zoomEffects: [],
  published,
});

let native: ScriptedBridge;
beforeEach(() => {
  native = installScriptedBridge();
});
afterEach(() => removeBridge());

describe("request_export", () => {
  it.each([
    ["a published file of this revision", { editRevision: 3 }, { status: "ready", alreadyCurrent: true }, false],
    ["a published file of an older revision", { editRevision: 2 }, { status: "rendering", alreadyQueued: false }, true],
    ["no published file", null, { status: "rendering", alreadyQueued: false }, true],
  ])("with %s", async (_what, published, reply, renders) => {
    const start = vi.fn();
    const library = { ...libraryService, getProject: async () => project(published) };
    expect(await requestExport(library, { videoId: "p1", preset: "720p" }, start)).toMatchObject({
      videoId: "p1",
      versionId: "main",
      editRevision: 3,
      ...reply,
    });
    expect(start).toHaveBeenCalledTimes(renders ? 1 : 0);
    if (!renders) return;
    expect(start.mock.calls[0]![0]).toMatchObject({ project: { id: "p1" }, durationMs: 4000, versionId: null });
    // Asked again while that render runs, nothing new starts; once it ended, a new one may.
    expect(await requestExport(library, { videoId: "p1" }, start)).toMatchObject({ alreadyQueued: true });
    expect(start).toHaveBeenCalledTimes(1);
    start.mock.calls[0]![0].onSettled();
    await requestExport(library, { videoId: "p1" }, start);
    expect(start).toHaveBeenCalledTimes(2);
    start.mock.calls[1]![0].onSettled();
  });

  it("answers a start the project refuses as that refusal, and starts nothing", async () => {
    const refusal = "The project was edited after this render was asked for (now at revision 4).";
    native.answer("begin_publish", { reject: refusal });
    const library = { ...libraryService, getProject: async () => project(null) };
    await expect(requestExport(library, { videoId: "p1" })).rejects.toBe(refusal);
    const names = () => native.calls.map((call) => call.name);
    expect(names()).toEqual(["begin_publish"]);
    // Nothing is left marked as rendering: asked again, it tries to start again.
    await expect(requestExport(library, { videoId: "p1" })).rejects.toBe(refusal);
    expect(names()).toEqual(["begin_publish", "begin_publish"]);
  });

  it("replies rendering only once the project took the render on, and records a failed render on it", async () => {
    let taken: (value: unknown) => void = () => {};
    native.answer("begin_publish", () => new Promise((resolve) => (taken = resolve)));
    const failed = new Promise<unknown>((resolve) => native.answer("fail_publish", (payload) => resolve(payload)));
    const library = { ...libraryService, getProject: async () => project(null) };
    let replied = false;
    const reply = requestExport(library, { videoId: "p1" }).then((value) => {
      replied = true;
      return value;
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(native.calls.map((call) => call.name)).toEqual(["begin_publish"]);
    expect(native.calls[0]!.payload).toMatchObject({ id: "p1", editRevision: 3 });
    expect(replied).toBe(false);
    taken(null);
    expect(await reply).toMatchObject({ status: "rendering", alreadyQueued: false, editRevision: 3 });
    // The page here cannot render, so the render fails, and that failure is the project's to report.
    expect(await failed).toMatchObject({ id: "p1", editRevision: 3 });
  });
});
