// The same agent flow once against the desktop host: the MCP SDK's client edits a recording
// through the endpoint while the main window's page in WebKitGTK answers for the program.
import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callTool, connectAgent } from "./support/agentClient";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";

const hasDisplay = Boolean(process.env.DISPLAY);

describe.skipIf(!hasDisplay)("an agent editing through the desktop host", () => {
  let desktop: RunningDesktop;
  let client: Client;
  let recording: RecordingProject;

  const invoke = (name: string, args: object) =>
    desktop.evaluate<any>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);

  const tool = (name: string, args: Record<string, unknown>) => callTool(client, name, args);

  const storedEdit = () => JSON.stringify({ editState: recording.record().editState, zoomEffects: recording.record().zoomEffects });

  beforeAll(async () => {
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'");
    recording = writeRecordingProject(desktop.home, { title: "Desktop agent take", seconds: 3 });
    client = await connectAgent(invoke);
  });

  afterAll(async () => {
    await client?.close();
    await desktop?.stop();
  });

  test("a cut, its undo, and a restore of the state from before it that can itself be undone", async () => {
    expect(JSON.stringify(await tool("list_videos", {}))).toContain(recording.id);
    const video = await tool("get_video", { videoId: recording.id });
    const before = storedEdit();
    const cutOperation = [{ type: "cut_range", id: "agent-cut", startMs: 500, endMs: 1500 }];
    const cut = await tool("apply_edits", { videoId: recording.id, expectedRevision: video.editRevision, operations: cutOperation });
    expect(cut).toMatchObject({ editRevision: video.editRevision + 1, changed: true, editedDurationMs: 2000 });
    const withCut = storedEdit();
    expect(withCut).not.toBe(before);

    await tool("undo_last_edit", { videoId: recording.id });
    expect(recording.record().editRevision).toBe(video.editRevision + 2);
    expect(storedEdit()).toBe(before);

    await tool("apply_edits", { videoId: recording.id, operations: cutOperation });
    expect(storedEdit()).toBe(withCut);
    const snapshot = (await tool("list_edit_history", { videoId: recording.id })).snapshots[0].snapshotId;
    const restored = await tool("restore_edit_snapshot", { videoId: recording.id, snapshotId: snapshot });
    expect(restored).toMatchObject({ changed: true, restoredRevision: video.editRevision + 2 });
    // The snapshot was taken before any edit, when the recording had no edit state: it restores as
    // an empty one, without the cut.
    expect(JSON.parse(storedEdit()).editState).not.toBeNull();
    expect(storedEdit()).not.toContain("agent-cut");
    await tool("undo_last_edit", { videoId: recording.id });
    expect(storedEdit()).toBe(withCut);
  }, 60_000);
});
