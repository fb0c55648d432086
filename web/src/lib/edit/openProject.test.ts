import { describe, expect, it, vi } from "vitest";
import type { JsonObject } from "./json";
import { openProjectForEditing, type EditingBackend, type ProjectRecord } from "./openProject";
import { upgradeEditState } from "./upgrade";

const conflict = "This project changed outside the editor (now at revision 2, the editor has 1).";

function recordingProject(overrides: Partial<ProjectRecord> = {}): ProjectRecord {
  return {
    id: "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c48",
    mode: "screen",
    durationMs: 10_000,
    editRevision: 0,
    editState: null,
    zoomEffects: [],
    files: { screen: "screen.mp4", camera: null, cursor: "cursor.json", keys: "keys.json" },
    pausedRanges: [[2000, 3000]],
    dir: "/library/3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c48.tovrenic",
    ...overrides,
  };
}

interface FakeOptions {
  files?: Record<string, string>;
  videoDurationMs?: number;
  saveFailures?: string[];
  captionTrack?: unknown;
}

function fakeBackend(initial: ProjectRecord, options: FakeOptions = {}) {
  let stored = initial;
  const failures = [...(options.saveFailures ?? [])];
  const saves: { editState: JsonObject; zoomEffects: unknown[]; baseRevision: number }[] = [];
  const warnings: string[][] = [];
  const backend: EditingBackend = {
    getProject: vi.fn(async () => stored),
    saveProjectEdits: vi.fn(async (_id, editState, zoomEffects, baseRevision) => {
      const failure = failures.shift();
      if (failure) throw failure;
      saves.push({ editState, zoomEffects, baseRevision });
      stored = { ...stored, editState, zoomEffects, editRevision: stored.editRevision + 1 };
      return stored;
    }),
    getCaptionTrack: vi.fn(async () => options.captionTrack ?? null),
    readProjectFile: vi.fn(async (_project, name) => options.files?.[name]),
    readVideoDurationMs: vi.fn(async () => options.videoDurationMs ?? 0),
    showWarning: (title, description) => void warnings.push([title, description]),
  };
  return { backend, saves, warnings };
}

const logs = {
  "cursor.json": JSON.stringify({ clicks: [{ tMs: 1000, x: 0.4, y: 0.6, button: "left" }], samples: [] }),
  "keys.json": JSON.stringify({ capture: "all", events: [{ tMs: 5000, kind: "shortcut", label: "Ctrl+S" }] }),
};

describe("openProjectForEditing", () => {
  it("builds and saves the first edit of a recording", async () => {
    const { backend, saves } = fakeBackend(recordingProject(), { files: logs });
    const opened = await openProjectForEditing(backend, "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c48");

    expect(saves).toHaveLength(1);
    expect(saves[0].baseRevision).toBe(0);
    expect(saves[0].editState.version).toBe(3);
    expect(opened.project.editRevision).toBe(1);
    expect(opened.editRevision).toBe(1);
    expect(opened.editState.cuts).toEqual([{ id: "pause-1", startMs: 2000, endMs: 3000 }]);
    expect(opened.editState.interactions.clicks.map((click) => click.id)).toEqual(["click-1"]);
    expect(opened.editState.interactions.keys.map((badge) => badge.label)).toEqual(["Ctrl+S"]);
    expect(opened.zoomEffects).toHaveLength(1);
  });

  it("counts a missing or unreadable log as none", async () => {
    const { backend } = fakeBackend(recordingProject(), { files: { "cursor.json": "{not json" } });
    const opened = await openProjectForEditing(backend, "p");
    expect(opened.editState.interactions.clicks).toEqual([]);
    expect(opened.editState.interactions.keys).toEqual([]);
    expect(opened.zoomEffects).toEqual([]);
  });

  it("warns about a lost camera layer on the first opening", async () => {
    const { backend, warnings } = fakeBackend(recordingProject({ cameraError: "The camera stopped." }));
    await openProjectForEditing(backend, "p");
    expect(warnings).toEqual([["The camera could not be saved with this recording", "The camera stopped."]]);
  });

  it("tells on the first opening what the recording lost, and only then", async () => {
    const lost = "12 of 300 pictures were left out because the computer could not keep up: the video stutters there.";
    const { backend, warnings } = fakeBackend(recordingProject({ recordingWarning: lost }));
    await openProjectForEditing(backend, "p");
    expect(warnings).toEqual([["This recording is not whole", lost]]);
    await openProjectForEditing(backend, "p");
    expect(warnings).toHaveLength(1);
  });

  it("uses a stored edit as it is", async () => {
    const editState = upgradeEditState({ cuts: [{ id: "c", startMs: 100, endMs: 900 }] });
    const { backend, saves } = fakeBackend(recordingProject({ editState, editRevision: 4, zoomEffects: [{ id: "z" }] }));
    const opened = await openProjectForEditing(backend, "p");
    expect(saves).toEqual([]);
    expect(opened.editState.cuts).toEqual([{ id: "c", startMs: 100, endMs: 900 }]);
    expect(opened.zoomEffects).toEqual([{ id: "z" }]);
    expect(opened.editRevision).toBe(4);
  });

  it("adds the default camera to a stored edit of a camera recording and saves it", async () => {
    const project = recordingProject({
      mode: "screen_camera",
      files: { screen: "screen.mp4", camera: "camera.webm" },
      editState: upgradeEditState({}),
      editRevision: 2,
    });
    const { backend, saves } = fakeBackend(project);
    const opened = await openProjectForEditing(backend, "p");
    expect(saves).toHaveLength(1);
    expect(saves[0].baseRevision).toBe(2);
    expect(saves[0].editState.camera).toMatchObject({ x: 0.17, y: 0.81, size: 0.26 });
    expect(opened.editState.camera).toMatchObject({ shape: "circle" });
    expect(opened.editRevision).toBe(3);
  });

  it("reads the length from the video when the project does not know it", async () => {
    const { backend } = fakeBackend(recordingProject({ durationMs: 0 }), { videoDurationMs: 4000 });
    const opened = await openProjectForEditing(backend, "p");
    expect(opened.durationMs).toBe(4000);
    expect(opened.editState.trim).toEqual({ startMs: 0, endMs: 4000 });
  });

  it.each([
    ["no screen video", recordingProject({ files: { screen: null } }), "This recording has no screen video"],
    ["an unreadable video", recordingProject({ durationMs: 0 }), "The recording file could not be read"],
  ])("fails for %s", async (_, project, message) => {
    const { backend } = fakeBackend(project);
    await expect(openProjectForEditing(backend, "p")).rejects.toThrow(message);
  });

  it("opens once more after a revision conflict, and passes a second one on", async () => {
    const once = fakeBackend(recordingProject(), { saveFailures: [conflict] });
    const opened = await openProjectForEditing(once.backend, "p");
    expect(once.backend.getProject).toHaveBeenCalledTimes(2);
    expect(opened.editRevision).toBe(1);

    const twice = fakeBackend(recordingProject(), { saveFailures: [conflict, conflict] });
    await expect(openProjectForEditing(twice.backend, "p")).rejects.toBe(conflict);

    const other = fakeBackend(recordingProject(), { saveFailures: ["File error: disk full"] });
    await expect(openProjectForEditing(other.backend, "p")).rejects.toBe("File error: disk full");
    expect(other.backend.getProject).toHaveBeenCalledTimes(1);
  });

  it("opens a version with its own edit and caption style", async () => {
    const project = recordingProject({
      editState: upgradeEditState({}),
      editRevision: 1,
      versions: [
        {
          id: "short",
          name: "Short",
          editState: upgradeEditState({ trim: { startMs: 1000, endMs: 5000 } }),
          zoomEffects: [],
          editRevision: 7,
          captionStyle: { preset: "pop" },
        },
      ],
    });
    const captionTrack = { cues: [{ id: "a", startMs: 0, endMs: 500, text: "Hi" }], style: { preset: "boxed" } };
    const { backend } = fakeBackend(project, { captionTrack });
    const opened = await openProjectForEditing(backend, "p", "short");
    expect(opened.version?.id).toBe("short");
    expect(opened.editState.trim).toEqual({ startMs: 1000, endMs: 5000 });
    expect(opened.editRevision).toBe(7);
    expect(opened.captionTrack?.style.preset).toBe("boxed");
    expect(opened.captionStyle.preset).toBe("pop");

    await expect(openProjectForEditing(backend, "p", "gone")).rejects.toThrow("no longer part of the recording");
  });
});
