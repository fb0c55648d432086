import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { desktopEditingBackend, videoDurationMs } from "./desktopEditing";
import { openProjectForEditing } from "./openProject";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

const project = {
  id: "p1",
  mode: "screen",
  durationMs: 8000,
  editRevision: 0,
  editState: null,
  zoomEffects: [],
  files: { screen: "screen.mp4", camera: null, cursor: "cursor.json", thumbnail: null, keys: "keys.json" },
  pausedRanges: [],
  dir: "/home/me/Videos/Tovrenic/p1.tovrenic/",
};

describe("desktopEditingBackend", () => {
  it("reads the logs from the project folder and saves the first edit in the stored form", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      if (url.endsWith(encodeURIComponent("cursor.json"))) {
        return new Response(JSON.stringify({ clicks: [{ tMs: 500, x: 0.5, y: 0.5, button: "left" }] }));
      }
      return new Response("", { status: 404 });
    });
    native.answer("get_project", { value: project });
    native.answer("get_caption_track", { value: null });
    native.answer("save_project_edits", (payload) => ({ ...project, ...(payload as object), editRevision: 1 }));

    const opened = await openProjectForEditing(desktopEditingBackend(() => {}), "p1");

    expect(fetched).toEqual([
      native.convertFileSrc("/home/me/Videos/Tovrenic/p1.tovrenic/cursor.json"),
      native.convertFileSrc("/home/me/Videos/Tovrenic/p1.tovrenic/keys.json"),
    ]);
    const save = native.calls.find((call) => call.name === "save_project_edits")!.payload as Record<string, unknown>;
    expect(save).toMatchObject({ id: "p1", baseRevision: 0, overwrite: null });
    expect((save.editState as { version: number }).version).toBe(3);
    expect(save.zoomEffects).toHaveLength(1);
    expect(opened.editRevision).toBe(1);
    expect(opened.editState.interactions.keys).toEqual([]);
  });
});

describe("videoDurationMs", () => {
  it("gives 0 for a video that never tells its length instead of waiting for ever", async () => {
    vi.useFakeTimers();
    try {
      // jsdom's video element loads nothing and fires no media events, like a file the web view stalls on.
      const length = videoDurationMs("tovrenic-asset://stalled.mp4", 5000);
      await vi.advanceTimersByTimeAsync(5000);
      await expect(length).resolves.toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
