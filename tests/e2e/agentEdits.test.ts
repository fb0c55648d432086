// An agent edits a recording through the endpoint with the MCP SDK's own client, while the main
// window's page in Chromium answers for the program: the cut it makes shows in the open editor, an
// undo gives back the stored edit exactly, and a snapshot brings an earlier state back.
import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callTool, connectAgent } from "./support/agentClient";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { probe, streamOf } from "./support/media";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";
import { join } from "node:path";

let host: RunningHost;
let page: Page;
let client: Client;
let recording: RecordingProject;

async function invoke(name: string, payload: object = {}): Promise<any> {
  return page.evaluate(([command, args]) => (window as any).__TOVRENIC__.invoke(command, args), [name, payload] as const);
}

const tool = (name: string, args: Record<string, unknown>) => callTool(client, name, args);

const storedEdit = () => JSON.stringify({ editState: recording.record().editState, zoomEffects: recording.record().zoomEffects });
const cutEnd = () => page.getByRole("textbox", { name: "Cut 1 end" });
const cutEndValue = () => cutEnd().inputValue({ timeout: 1000 }).catch(() => null);

beforeAll(async () => {
  host = await startHost();
  page = await host.open("main");
  recording = writeRecordingProject(host.home, { title: "Agent take", seconds: 4 });
  client = await connectAgent(invoke);
});

afterAll(async () => {
  await client?.close();
  await host?.stop();
  await closeBrowser();
});

describe("an agent editing a recording", () => {
  let snapshotBeforeCut: string;
  let beforeCut: string;

  test("finds the recording open in the editor and reads its edit", async () => {
    await page.reload();
    await page.locator(`li[data-project-id="${recording.id}"]`).getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("region", { name: "Editor" }).waitFor();
    await expect.poll(() => recording.record().editRevision).toBe(1);
    const listed = await tool("list_videos", {});
    expect(JSON.stringify(listed)).toContain(recording.id);
    const video = await tool("get_video", { videoId: recording.id });
    expect(video.editRevision).toBe(1);
  });

  test("a cut is stored as the next revision and shows in the open editor", async () => {
    beforeCut = storedEdit();
    const reply = await tool("apply_edits", {
      videoId: recording.id,
      expectedRevision: 1,
      operations: [{ type: "cut_range", id: "agent-cut", startMs: 500, endMs: 1500 }],
    });
    expect(reply).toMatchObject({ editRevision: 2, changed: true, editedDurationMs: 3000 });
    expect(recording.record().editRevision).toBe(2);
    await expect.poll(cutEndValue, { timeout: 10_000 }).toBe("1.50");
    const history = await tool("list_edit_history", { videoId: recording.id });
    expect(history).toMatchObject({ currentRevision: 2, canUndo: true });
    snapshotBeforeCut = history.snapshots[0].snapshotId;
  });

  test("a second change is undone back to the stored edit byte for byte", async () => {
    const withCut = storedEdit();
    await tool("set_output_aspect", { videoId: recording.id, aspect: "1:1" });
    expect(storedEdit()).not.toBe(withCut);
    const undone = await tool("undo_last_edit", { videoId: recording.id });
    expect(undone).toMatchObject({ editRevision: 4, undone: "MCP: Output aspect 1:1" });
    expect(storedEdit()).toBe(withCut);
  });

  test("restoring the snapshot from before the cut takes it away, and undoing the restore brings it back", async () => {
    const withCut = storedEdit();
    const restored = await tool("restore_edit_snapshot", { videoId: recording.id, snapshotId: snapshotBeforeCut });
    expect(restored).toMatchObject({ changed: true, restoredRevision: 1, editRevision: 5 });
    expect(storedEdit()).toBe(beforeCut);
    await expect.poll(() => cutEnd().count(), { timeout: 10_000 }).toBe(0);

    await tool("undo_last_edit", { videoId: recording.id });
    expect(storedEdit()).toBe(withCut);
    await expect.poll(cutEndValue, { timeout: 10_000 }).toBe("1.50");
  });

  test("an undo with nothing left to take back says so", async () => {
    await tool("undo_last_edit", { videoId: recording.id });
    expect(storedEdit()).toBe(beforeCut);
    await expect(tool("undo_last_edit", { videoId: recording.id })).rejects.toThrow(
      "undo_last_edit failed: There is no MCP edit to undo on this project",
    );
  });

  test("a render asked for by the agent ends in a published file FFmpeg reads", async () => {
    await tool("cut_range", { videoId: recording.id, startMs: 1000, endMs: 2000 });
    const revision = recording.record().editRevision;
    const asked = await tool("request_export", { videoId: recording.id });
    expect(asked).toMatchObject({ status: "rendering", alreadyQueued: false, editRevision: revision });
    expect(await tool("request_export", { videoId: recording.id })).toMatchObject({ alreadyQueued: true });
    await expect
      .poll(async () => (await tool("get_export_status", { videoId: recording.id })).published, { timeout: 60_000, interval: 500 })
      .toMatchObject({ current: true, editRevision: revision });
    const published = recording.record().published;
    const probed = probe(join(recording.folder, published.file));
    expect(streamOf(probed, "video").codec_name).toBeTruthy();
    expect(Math.abs(Number(probed.format.duration) - 3)).toBeLessThan(0.5);
    expect(await tool("request_export", { videoId: recording.id })).toMatchObject({ status: "ready", alreadyCurrent: true });
  }, 90_000);

  test("the window shows why it came up while the agent's render runs, and how it ended", async () => {
    await tool("cut_range", { videoId: recording.id, startMs: 2500, endMs: 3000 });
    await tool("request_export", { videoId: recording.id });
    await page.getByText("Rendering for an AI agent. Agent take: keep this window visible until it finishes.").waitFor({ timeout: 10_000 });
    await page.getByText("Published video is ready. Agent take").waitFor({ timeout: 60_000 });
  }, 90_000);
});

type StoredTrack = { type: string; id: string; name?: string; items?: { id: string; kind?: string; mediaId?: string }[] };
const storedTracks = (): StoredTrack[] => recording.record().editState.tracks;

describe("an agent arranging the timeline", () => {
  test("a text aimed at a taken track goes on a new track directly above it, and a sound effect makes the SFX track once", async () => {
    await tool("timeline_add_text", { videoId: recording.id, id: "first", text: "First", startMs: 0, endMs: 2000, trackId: "text" });
    const second = await tool("timeline_add_text", { videoId: recording.id, id: "second", text: "Second", startMs: 1000, endMs: 3000, trackId: "text" });
    expect(second.results[0].summary).toContain("because the aimed-at track was taken there");
    const overlays = storedTracks().filter((track) => track.type === "overlay");
    const textAt = overlays.findIndex((track) => track.id === "text");
    expect(overlays[textAt]!.items!.map((item) => item.id)).toContain("first");
    expect(overlays[textAt + 1]!.items!.map((item) => item.id)).toEqual(["second"]);

    await tool("apply_edits", {
      videoId: recording.id,
      operations: [
        { type: "timeline_add_audio", id: "ding", source: "sfx:cash-ding", startMs: 500 },
        { type: "timeline_add_audio", id: "tap", source: "sfx:tap", startMs: 2000 },
      ],
    });
    const audio = storedTracks().filter((track) => track.type === "audio");
    expect(audio.map((track) => [track.name, track.items!.map((item) => item.id)])).toEqual([["SFX", ["ding", "tap"]]]);
    const listed = await tool("timeline_list_tracks", { videoId: recording.id });
    expect(listed.counts).toMatchObject({ audioTracks: 1 });
    expect(listed.tracks.find((track: StoredTrack) => track.type === "audio").items.map((item: { mediaId: string }) => item.mediaId)).toEqual([
      "sfx:cash-ding",
      "sfx:tap",
    ]);
  });

  test("a sticker and a transition preset are saved as edits", async () => {
    await tool("timeline_add_sticker", { videoId: recording.id, id: "badge", sticker: "badge-check", startMs: 0, endMs: 1000 });
    await tool("timeline_apply_preset", { videoId: recording.id, kind: "transition", preset: "whip" });
    const stored = recording.record().editState;
    expect(stored.transitions).toMatchObject({ type: "whip" });
    const objects = stored.tracks.flatMap((track: StoredTrack) => track.items ?? []);
    expect(objects.find((item: { id: string }) => item.id === "badge")).toMatchObject({ kind: "sticker", sticker: "badge-check" });
  });

  test("a thumbnail is drawn at 1280×720 in its theme and stored as the project's thumbnail.jpg", async () => {
    const reply = await tool("set_thumbnail", { videoId: recording.id, theme: "paper", title: "Agent take" });
    expect(reply).toMatchObject({ status: "done", theme: "paper", frameMs: 800, cloud: "not-uploaded" });
    const video = streamOf(probe(join(recording.folder, "thumbnail.jpg")), "video");
    expect([video.codec_name, video.width, video.height]).toEqual(["mjpeg", 1280, 720]);
  });

  test("a format preset makes a TikTok version, then TikTok 2, and leaves Main as it was", async () => {
    const main = JSON.stringify(recording.record().editState);
    const first = await tool("timeline_apply_preset", { videoId: recording.id, kind: "format", preset: "tiktok" });
    const second = await tool("timeline_apply_preset", { videoId: recording.id, kind: "format", preset: "tiktok" });
    expect([first.name, second.name]).toEqual(["TikTok", "TikTok 2"]);
    const versions = recording.record().versions as { id: string; name: string; editState: { outputAspect?: string } }[];
    expect(versions.filter((version) => version.name.startsWith("TikTok")).map((version) => version.editState.outputAspect)).toEqual(["9:16", "9:16"]);
    expect(JSON.stringify(recording.record().editState)).toBe(main);
  });
});
