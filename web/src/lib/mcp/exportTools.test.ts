import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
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

beforeEach(() => installScriptedBridge());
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
});
