import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { callTool as call, levelsAt } from "./agentTesting";
import { forgetAvailability } from "./backend";

let native: ScriptedBridge;
let stored: Record<string, unknown>;

beforeEach(() => {
  forgetAvailability();
  native = installScriptedBridge();
  native.answer("account", { value: { signedIn: false } });
  native.answer("get_settings", { value: { webUrl: "" } });
  stored = {
    id: "p1",
    title: "Demo",
    status: "ready",
    mode: "screen",
    durationMs: 10_000,
    files: { screen: "/videos/p1/screen.mp4" },
    editRevision: 5,
    editState: { version: 3, tracks: [] },
    zoomEffects: [],
    versions: [{ id: "v-abcdef", name: "Short", editRevision: 2, editState: { version: 3, tracks: [] }, zoomEffects: [] }],
  };
  native.answer("get_project", () => stored);
  native.answer("agent_save_edits", (payload) => {
    const { versionId } = payload as { versionId: string | null };
    if (versionId) {
      const versions = (stored.versions as Record<string, unknown>[]).map((version) =>
        version.id === versionId ? { ...version, editRevision: Number(version.editRevision) + 1 } : version,
      );
      stored = { ...stored, versions };
    } else stored = { ...stored, editRevision: Number(stored.editRevision) + 1 };
    return { project: stored, changed: true };
  });
});

afterEach(() => removeBridge());

const saves = () => native.calls.filter((entry) => entry.name === "agent_save_edits").map((entry) => entry.payload as Record<string, unknown>);

describe("editing tools", () => {
  it("saves a batch as one revision in the stored form with the joined summary", async () => {
    const reply = await call("apply_edits", {
      videoId: "p1",
      expectedRevision: 5,
      operations: [
        { type: "cut_range", id: "c1", startMs: 1000, endMs: 2000 },
        { type: "upsert_zoom", id: "z1", startMs: 3000, endMs: 4000 },
      ],
    });
    expect(reply).toMatchObject({
      videoId: "p1",
      versionId: "main",
      editRevision: 6,
      changed: true,
      editedDurationMs: 9000,
      results: [
        { type: "cut_range", summary: "Cut 1.00s–2.00s", id: "c1" },
        { type: "upsert_zoom", summary: "Added 2× zoom at (0.5, 0.5) 3.00s–4.00s", id: "z1" },
      ],
      zoomEffects: [{ id: "z1", startMs: 3000, endMs: 4000, x: 0.5, y: 0.5, scale: 2 }],
    });
    const [save] = saves();
    expect(save).toMatchObject({
      id: "p1",
      expectedRevision: 5,
      summary: "MCP: Cut 1.00s–2.00s; Added 2× zoom at (0.5, 0.5) 3.00s–4.00s",
      versionId: null,
    });
    expect((save!.editState as { version: number }).version).toBe(3);
  });

  it("edits a version through a single-edit tool and answers that version's revision", async () => {
    const reply = await call("set_output_aspect", { videoId: "p1", versionId: "v-abcdef", aspect: "9:16" });
    expect(reply).toMatchObject({ versionId: "v-abcdef", versionName: "Short", editRevision: 3 });
    expect(saves()[0]).toMatchObject({ expectedRevision: 2, versionId: "v-abcdef", summary: "MCP: Output aspect 9:16" });
  });

  it.each<[string, string, object, string]>([
    ["a stale revision", "cut_range", { videoId: "p1", expectedRevision: 4, startMs: 0, endMs: 500 },
      "The project changed since you read it (now at revision 5, you expected 4). Read it again with get_video and retry."],
    ["a failing operation", "apply_edits", { videoId: "p1", operations: [{ type: "set_trim", startMs: 0 }, { type: "remove_zoom", id: "z9" }] },
      'operations[1] (remove_zoom): No zoom with id "z9"'],
    ["operations that are not a list", "apply_edits", { videoId: "p1", operations: "cut" }, "Invalid arguments for apply_edits: operations must be an array, not a string."],
    ["an unknown version", "set_audio", { videoId: "p1", versionId: "v-zzzzzz", muted: true },
      "Version not found: v-zzzzzz. list_versions lists this project's versions."],
  ])("refuses %s without saving", async (_, name, args, text) => {
    expect(await call(name, args)).toEqual({ error: text });
    expect(saves()).toEqual([]);
  });

  it("offers apply_edits and the single-edit tools to an editing token only", async () => {
    const listed = async (level: "read" | "edit") => {
      const reply = (await import("./agent")).answerAgentMessage(
        { jsonrpc: "2.0", id: 1, method: "tools/list" },
        { editing: level, export: "none", sharing: "none", library: "read", screenshots: "none", sops: "none", docs: "none", bugs: "none" },
      );
      return ((await reply) as { result: { tools: { name: string }[] } }).result.tools.map((tool) => tool.name);
    };
    expect(await listed("edit")).toEqual(expect.arrayContaining(["apply_edits", "cut_range", "set_audio"]));
    expect(await listed("read")).not.toContain("apply_edits");
  });

  it("names the operations of apply_edits in one order: its listing, its enum and its refusal", async () => {
    const order = [
      "cut_range", "remove_cut", "set_trim", "delete_transcript_words", "delete_transcript_phrase", "restore_transcript_words",
      "remove_filler_words", "shorten_pauses", "upsert_zoom", "remove_zoom", "upsert_text", "remove_text", "upsert_object",
      "remove_object", "set_layout", "remove_layout", "set_camera", "set_output_aspect", "set_frame_style", "set_audio",
      "timeline_add_audio_track", "timeline_add_audio", "timeline_update_audio", "timeline_set_ducking", "timeline_add_media",
      "timeline_update_media", "timeline_add_track", "timeline_update_track", "timeline_delete_track", "timeline_add_text",
      "timeline_update_item", "timeline_move_item", "timeline_delete_item", "timeline_add_sticker", "timeline_apply_preset",
    ];
    const { answerAgentMessage } = await import("./agent");
    const reply = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/list" }, levelsAt("edit"))) as {
      result: { tools: { name: string; description: string; inputSchema: any }[] };
    };
    const tool = reply.result.tools.find((entry) => entry.name === "apply_edits")!;
    expect(tool.inputSchema.properties.operations.items.properties.type.enum).toEqual(order);
    expect(tool.description).toContain(`(${order.join(", ")})`);
    expect(tool.description).toContain('{"type":"cut_range",');
    expect(tool.description).toContain('{"type":"upsert_text",');
    expect(await call("apply_edits", { videoId: "p1", operations: [{ type: "explode" }] })).toEqual({
      error: `operations[0].type must be one of: ${order.join(", ")}`,
    });
  });
});
