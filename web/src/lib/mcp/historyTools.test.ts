import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { callTool as call } from "./agentTesting";
import { forgetAvailability } from "./backend";

let native: ScriptedBridge;
const project = (revision: number, versionRevision = 7) => ({
  id: "p1",
  title: "Demo",
  status: "ready",
  editRevision: revision,
  versions: [{ id: "v-abcdef", name: "Short", editRevision: versionRevision }],
});

beforeEach(() => {
  forgetAvailability();
  native = installScriptedBridge();
  native.answer("account", { value: { signedIn: false } });
  native.answer("get_settings", { value: { webUrl: "" } });
  native.answer("get_project", (payload) => {
    if ((payload as { id: string }).id !== "p1") throw "Unknown project";
    return project(4);
  });
});

afterEach(() => removeBridge());

const sent = (name: string) => native.calls.filter((entry) => entry.name === name).map((entry) => entry.payload);

describe("edit history tools", () => {
  it("lists a version's history with its header", async () => {
    native.answer("agent_history", { value: { currentRevision: 7, canUndo: true, snapshots: [{ snapshotId: "s1" }] } });
    expect(await call("list_edit_history", { videoId: "p1", versionId: "v-abcdef" })).toEqual({
      videoId: "p1",
      versionId: "v-abcdef",
      versionName: "Short",
      isDefaultVersion: false,
      currentRevision: 7,
      canUndo: true,
      snapshots: [{ snapshotId: "s1" }],
    });
    expect(sent("agent_history")).toEqual([{ id: "p1", versionId: "v-abcdef" }]);
  });

  it.each<[string, string, object, string]>([
    ["an unknown project", "undo_last_edit", { videoId: "p2" }, "Project not found: p2. list_videos lists the projects on this computer."],
    ["an unknown version", "list_edit_history", { videoId: "p1", versionId: "v-zzzzzz" }, "Version not found: v-zzzzzz. list_versions lists this project's versions."],
    ["no snapshot", "restore_edit_snapshot", { videoId: "p1" }, "snapshotId is required."],
    ["a fractional revision", "restore_edit_snapshot", { videoId: "p1", snapshotId: "s", expectedRevision: 1.5 }, "expectedRevision must be the revision number from get_video."],
  ])("refuses %s", async (_, name, args, text) => {
    expect(await call(name, args)).toEqual({ error: text });
    expect(native.calls.map((entry) => entry.name).filter((name) => name.startsWith("agent_"))).toEqual([]);
  });

  it("passes the native refusal of an undo on word for word", async () => {
    native.answer("agent_undo", { reject: "The project was saved after the last MCP edit (now at revision 5). Undo would discard those changes; use list_edit_history and restore_edit_snapshot to choose a state explicitly." });
    expect(await call("undo_last_edit", { videoId: "p1" })).toEqual({
      error: "The project was saved after the last MCP edit (now at revision 5). Undo would discard those changes; use list_edit_history and restore_edit_snapshot to choose a state explicitly.",
    });
  });

  it("reports the revision after an undo and a restore", async () => {
    native.answer("agent_undo", { value: { project: project(5), undone: "MCP: cut 2–3 s" } });
    expect(await call("undo_last_edit", { videoId: "p1" })).toEqual({
      videoId: "p1",
      versionId: "main",
      versionName: "Main",
      isDefaultVersion: true,
      editRevision: 5,
      undone: "MCP: cut 2–3 s",
    });
    native.answer("agent_restore", { value: { project: project(4, 9), changed: true, restoredRevision: 3 } });
    expect(await call("restore_edit_snapshot", { videoId: "p1", versionId: "v-abcdef", snapshotId: "s1", expectedRevision: 7 })).toMatchObject({
      versionId: "v-abcdef",
      editRevision: 9,
      changed: true,
      restoredRevision: 3,
    });
    expect(sent("agent_restore")).toEqual([{ id: "p1", snapshotId: "s1", expectedRevision: 7, versionId: "v-abcdef" }]);
  });
});

describe("version tools", () => {
  const recording = () => ({
    ...project(4),
    mode: "screen",
    durationMs: 10_000,
    files: { screen: "/lib/p1/screen.mp4" },
    editState: { version: 2, trim: { startMs: 0, endMs: 10_000 }, cuts: [{ id: "c", startMs: 1000, endMs: 2000 }] },
    defaultVersionId: "v-abcdef",
    versions: [
      { id: "v-second", name: "Later", order: 2, editRevision: 1, editState: { version: 2, trim: { startMs: 0, endMs: 10_000 }, cuts: [] } },
      { id: "v-abcdef", name: "Short", kind: "clip", order: 1, editRevision: 7, editState: { version: 2, trim: { startMs: 2000, endMs: 5000 }, cuts: [] } },
    ],
  });

  beforeEach(() => native.answer("get_project", () => recording()));

  it("lists Main first, then the versions by order, with clips' stretches", async () => {
    const list = await call("list_versions", { videoId: "p1" });
    expect(list.defaultVersionId).toBe("v-abcdef");
    expect(list.versions.map((entry: { versionId: string }) => entry.versionId)).toEqual(["main", "v-abcdef", "v-second"]);
    expect(list.versions[0]).toMatchObject({ name: "Main", kind: "version", isDefault: false, order: 0, editRevision: 4, editedDurationMs: 9000 });
    expect(list.versions[0].range).toBeUndefined();
    expect(list.versions[1]).toMatchObject({ kind: "clip", isDefault: true, editedDurationMs: 3000, range: { startMs: 2000, endMs: 5000 } });
  });

  it("refuses to delete Main and deletes a version", async () => {
    expect(await call("delete_version", { videoId: "p1", versionId: "main" })).toEqual({
      error: "Main is the recording's own edit and cannot be deleted.",
    });
    native.answer("delete_version", { value: {} });
    expect(await call("delete_version", { videoId: "p1", versionId: "v-second" })).toMatchObject({
      deleted: { versionId: "v-second", name: "Later" },
    });
    expect(sent("delete_version")).toEqual([{ id: "p1", versionId: "v-second" }]);
  });

  it.each<[string, string, string, object[]]>([
    ["runs of white space collapsed", "v-second", "  Later \t\n take\u00a0two ", [{ id: "p1", versionId: "v-second", patch: { name: "Later take two" } }]],
    ["41 emoji kept whole", "v-second", "😀".repeat(41), [{ id: "p1", versionId: "v-second", patch: { name: "😀".repeat(41) } }]],
    ["only spaces: Main takes its own name", "main", "   ", [{ id: "p1", versionId: "main", patch: { name: "Main" } }]],
    ["only spaces: a version keeps its name", "v-second", "   ", []],
  ])("renames with %s", async (_what, versionId, name, updates) => {
    native.answer("update_version", { value: {} });
    expect(await call("update_version", { videoId: "p1", versionId, name })).toMatchObject({ videoId: "p1" });
    expect(sent("update_version")).toEqual(updates);
  });

  it("renames and makes Main the default again", async () => {
    native.answer("update_version", { value: {} });
    native.answer("set_default_version", { value: {} });
    await call("update_version", { videoId: "p1", versionId: "main", name: "Original", makeDefault: true });
    expect(sent("update_version")).toEqual([{ id: "p1", versionId: "main", patch: { name: "Original" } }]);
    expect(sent("set_default_version")).toEqual([{ id: "p1", versionId: "main" }]);
  });
});

describe("create_version", () => {
  let stored: Record<string, unknown>;
  beforeEach(() => {
    stored = {
      id: "p1",
      title: "Demo",
      status: "ready",
      mode: "screen",
      durationMs: 8000,
      files: { screen: "/videos/p1/screen.mp4" },
      editRevision: 4,
      editState: { version: 2, trim: { startMs: 0, endMs: 8000 }, cuts: [{ id: "c1", startMs: 1000, endMs: 2000 }] },
      zoomEffects: [{ id: "z1", startMs: 0, endMs: 1000, x: 0.5, y: 0.5, scale: 2 }],
      versions: [],
    };
    native.answer("get_project", () => stored);
    native.answer("create_versions", (payload) => {
      const { versions } = payload as { versions: Record<string, unknown>[] };
      stored = { ...stored, versions: [...(stored.versions as unknown[]), ...versions.map((version) => ({ ...version, editRevision: 0, order: 1 }))] };
      return stored;
    });
  });

  const created = () => (sent("create_versions")[0] as { versions: Record<string, any>[] }).versions[0]!;

  it("copies Main with its cuts and zooms under the default name", async () => {
    const reply = await call("create_version", { videoId: "p1" });
    expect(reply.created).toMatchObject({ name: "Main copy", kind: "version", order: 1 });
    expect(created()).toMatchObject({ name: "Main copy", kind: "version", source: { kind: "duplicate", fromVersionId: "main" } });
    expect(created().id).toMatch(/^v-[0-9a-f]{10}$/);
    expect(created().editState.version).toBe(3);
    expect(created().zoomEffects).toEqual([{ id: "z1", startMs: 0, endMs: 1000, x: 0.5, y: 0.5, scale: 2 }]);
  });

  it("starts a blank version without cuts or zooms", async () => {
    await call("create_version", { videoId: "p1", from: "blank", name: "  Fresh  " });
    expect(created()).toMatchObject({ name: "Fresh", source: { kind: "blank" }, zoomEffects: [] });
    expect(JSON.stringify(created().editState)).not.toContain("c1");
  });

  const named = (...names: string[]) => (stored.versions = names.map((name, i) => ({ id: `v-${String(i).padStart(6, "0")}`, name, editRevision: 0 })));

  it.each<[string, object, string[], string]>([
    ["a duplicate of Main named only spaces", { name: " \t " }, [], "Main copy"],
    ["a name with runs of white space", { from: "blank", name: "My   take\tone " }, [], "My take one"],
    ["the first blank version", { from: "blank" }, [], "Version 2"],
    ["a blank version beside taken names, compared without case", { from: "blank", name: "   " }, ["version 2", "Version 4", "VERSION 3"], "Version 5"],
    ["a blank version after one was deleted", { from: "blank" }, ["Version 3"], "Version 2"],
  ])("names %s", async (_what, args, names, name) => {
    named(...names);
    expect((await call("create_version", { videoId: "p1", ...args })).created).toMatchObject({ name });
    expect(created().name).toBe(name);
  });

  it("does not name a blank version as Main is named", async () => {
    stored.mainVersionName = "version 2";
    await call("create_version", { videoId: "p1", from: "blank" });
    expect(created().name).toBe("Version 3");
  });

  it.each<[string, object, () => void, string]>([
    ["an unknown source", { fromVersionId: "v-zzzzzz" }, () => {}, "Version not found: v-zzzzzz. list_versions lists this project's versions."],
    ["an unknown way", { from: "clone" }, () => {}, "from must be blank or duplicate"],
    ["a recording with 49 versions", {}, () => (stored.versions = Array.from({ length: 49 }, (_, i) => ({ id: `v-${String(i).padStart(6, "0")}`, name: `V${i}`, editRevision: 0 }))),
      "A recording can have up to 50 versions, Main included (this one has 50)."],
  ])("refuses %s", async (_what, args, arrange, text) => {
    arrange();
    expect(await call("create_version", { videoId: "p1", ...args })).toEqual({ error: text });
    expect(sent("create_versions")).toEqual([]);
  });

  describe("create_clip", () => {
    beforeEach(() => {
      stored = {
        ...stored,
        editState: {
          version: 2,
          trim: { startMs: 0, endMs: 8000 },
          cuts: [{ id: "c1", startMs: 1000, endMs: 2000 }, { id: "c2", startMs: 6000, endMs: 6500 }],
          textOverlays: [{ id: "t1", startMs: 5000, endMs: 7000, text: "Later" }],
        },
        zoomEffects: [
          { id: "z1", startMs: 0, endMs: 1000, x: 0.5, y: 0.5, scale: 2 },
          { id: "z2", startMs: 1500, endMs: 2500, x: 0.5, y: 0.5, scale: 2 },
        ],
      };
      native.answer("get_transcript", {
        value: {
          schema: "tovrenic.transcript", version: 1, engine: "whisper", language: "en", wordTiming: "word", durationMs: 8000, createdAt: 1,
          segments: [{ start: 500, end: 4000, text: "Open the cart now" }],
          words: [
            { text: "Open", start: 500, end: 900 },
            { text: "the", start: 1000, end: 1200 },
            { text: "cart", start: 1300, end: 1700 },
            { text: "now", start: 3000, end: 4000 },
          ],
        },
      });
    });

    it("keeps only what overlaps a stretch given in milliseconds", async () => {
      const reply = await call("create_clip", { videoId: "p1", startMs: 1500.4, endMs: 4000 });
      expect(reply.range).toEqual({ startMs: 1500, endMs: 4000 });
      expect(reply.created).toMatchObject({ name: "Clip 1", kind: "clip" });
      expect(created()).toMatchObject({ kind: "clip", source: { kind: "selection", fromVersionId: "main" } });
      expect(created().zoomEffects.map((zoom: { id: string }) => zoom.id)).toEqual(["z2"]);
      const state = JSON.stringify(created().editState);
      expect(state).toContain('"c1"');
      expect(state).not.toContain('"c2"');
      expect(state).not.toContain("Later");
    });

    it.each<[string, string[], object, string]>([
      ["the first clip beside other versions", ["Version 2"], {}, "Clip 1"],
      ["a clip after one was deleted, compared without case", ["clip 1", "Clip 3"], {}, "Clip 2"],
      ["a clip named only spaces", ["Clip 1"], { name: "  " }, "Clip 2"],
    ])("names %s", async (_what, names, args, name) => {
      named(...names);
      await call("create_clip", { videoId: "p1", startMs: 0, endMs: 4000, ...args });
      expect(created().name).toBe(name);
    });

    it("takes the stretch from word indexes in either order", async () => {
      const reply = await call("create_clip", { videoId: "p1", fromIndex: 2.7, toIndex: 0, name: "Cart" });
      expect(reply.range).toEqual({ startMs: 500, endMs: 1700 });
      expect(created()).toMatchObject({ name: "Cart", source: { kind: "transcript" } });
    });

    it.each<[string, object, string]>([
      ["no times", {}, "A clip needs startMs and endMs in source-time milliseconds."],
      ["a short stretch", { startMs: 7800, endMs: 9000 }, "A clip must be at least 0.5 seconds long and inside the recording (0–8000 ms)."],
    ])("refuses %s", async (_what, args, text) => {
      expect(await call("create_clip", { videoId: "p1", ...args })).toEqual({ error: text });
      expect(sent("create_versions")).toEqual([]);
    });

    it("refuses words when there is no transcript", async () => {
      native.answer("get_transcript", { value: null });
      expect(await call("create_clip", { videoId: "p1", fromIndex: 0 })).toEqual({
        error: "This project has no transcript words yet; pass startMs and endMs instead.",
      });
    });
  });
});
