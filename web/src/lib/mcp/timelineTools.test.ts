import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { callTool as call } from "./agentTesting";
import { forgetAvailability } from "./backend";

let native: ScriptedBridge;
let stored: Record<string, unknown>;

const overlayTrack = (id: string, name: string, items: unknown[] = [], extra: object = {}) => ({ type: "overlay", id, name, hidden: false, locked: false, items, ...extra });
const videoTracks = ["video", "screen", "cuts", "zoom", "layout"].map((id) => ({ type: "video", id }));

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
    editState: {
      version: 3,
      tracks: [
        ...videoTracks,
        overlayTrack("text", "Text", [{ kind: "text", id: "hello", text: "Hello there", startMs: 0, endMs: 2000 }]),
        overlayTrack("objects", "Objects"),
        overlayTrack("clicks", "Clicks", [{ kind: "click", id: "k1", startMs: 500, endMs: 900, x: 0.2, y: 0.3 }]),
        overlayTrack("keys", "Keys", [{ kind: "key", id: "key1", label: "Ctrl+S", startMs: 3000, endMs: 3500 }]),
        overlayTrack("callouts", "Callouts", [], { locked: true }),
        { type: "audio", id: "music", name: "Music", volume: 0.8, items: [{ id: "m1", kind: "audio", mediaId: "song_1", role: "music", startMs: 0, endMs: 4000 }] },
      ],
    },
    zoomEffects: [],
  };
  native.answer("get_project", () => stored);
  native.answer("agent_save_edits", (payload) => {
    stored = { ...stored, editState: (payload as { editState: unknown }).editState, editRevision: Number(stored.editRevision) + 1 };
    return { project: stored, changed: true };
  });
});

afterEach(() => removeBridge());

const storedTracks = () =>
  ((stored.editState as { tracks: { type: string; id: string; items?: { id: string }[] }[] }).tracks)
    .filter((track) => track.type !== "video")
    .map((track) => `${track.id}[${(track.items ?? []).map((item) => item.id).join(",")}]`);

describe("timeline tools", () => {
  it("lists the tracks from the bottom up with their items, layers and counts", async () => {
    const reply = await call("timeline_list_tracks", { videoId: "p1" });
    expect(reply).toMatchObject({
      videoId: "p1",
      versionId: "main",
      editRevision: 5,
      version: 3,
      limits: { overlayTracks: 20, audioTracks: 10, items: 500, trackName: 60 },
      counts: { overlayTracks: 5, audioTracks: 1, items: 4 },
      interactions: { clicksEnabled: true, keysEnabled: true },
    });
    expect(reply.tracks[0]).toEqual({ type: "video", id: "video", name: "Video" });
    expect(reply.tracks.slice(5)).toEqual([
      { type: "overlay", id: "text", name: "Text", hidden: false, locked: false, layer: 1, itemCount: 1, items: [{ id: "hello", kind: "text", startMs: 0, endMs: 2000, label: "Hello there" }] },
      { type: "overlay", id: "objects", name: "Objects", hidden: false, locked: false, layer: 2, itemCount: 0, items: [] },
      { type: "overlay", id: "clicks", name: "Clicks", hidden: false, locked: false, layer: 3, itemCount: 1, items: [{ id: "k1", kind: "click", startMs: 500, endMs: 900 }] },
      { type: "overlay", id: "keys", name: "Keys", hidden: false, locked: false, layer: 4, itemCount: 1, items: [{ id: "key1", kind: "key", startMs: 3000, endMs: 3500, label: "Ctrl+S" }] },
      { type: "overlay", id: "callouts", name: "Callouts", hidden: false, locked: true, layer: 5, itemCount: 0, items: [] },
      {
        type: "audio",
        id: "music",
        name: "Music",
        muted: false,
        solo: false,
        volume: 0.8,
        itemCount: 1,
        items: [{ id: "m1", kind: "audio", mediaId: "song_1", role: "music", startMs: 0, endMs: 4000, loop: false }],
      },
    ]);
  });

  it("saves a text aimed at a taken track on a new track above it, in the stored form", async () => {
    const reply = await call("timeline_add_text", { videoId: "p1", id: "t2", text: "Second", startMs: 1000, endMs: 3000, trackId: "text" });
    expect(reply.results[0].summary).toMatch(/^Added text "Second" 1\.00s–3\.00s on a new track "Overlay 1" \(overlay-[\w-]+\) because the aimed-at track was taken there$/);
    const id = /\((overlay-[\w-]+)\)/.exec(reply.results[0].summary)![1];
    expect(storedTracks()).toEqual(["text[hello]", `${id}[t2]`, "objects[]", "clicks[k1]", "keys[key1]", "callouts[]", "music[m1]"]);
  });

  it("saves the default tracks once the added ones are gone, not the ones stored before", async () => {
    const unlocked = await call("apply_edits", {
      videoId: "p1",
      operations: [
        { type: "timeline_update_track", trackId: "callouts", locked: false },
        { type: "timeline_delete_track", trackId: "callouts" },
      ],
    });
    expect(unlocked.results[1].summary).toBe('Deleted track "Callouts" and its 0 items');
    await call("timeline_update_audio", { videoId: "p1", trackId: "music", delete: true });
    expect(storedTracks()).toEqual(["text[hello]", "objects[]", "clicks[k1]", "keys[key1]"]);
  });

  it("refuses changes on a locked track without saving", async () => {
    expect(await call("timeline_add_text", { videoId: "p1", text: "x", startMs: 0, endMs: 500, trackId: "callouts" })).toEqual({
      error: '"Callouts" is locked. Unlock the track to change it.',
    });
    expect(native.calls.some((entry) => entry.name === "agent_save_edits")).toBe(false);
  });

  it.each<[object, string[]]>([
    [{ category: "transition", query: "SWOOSH" }, ["sfx:swoosh-up", "sfx:swoosh-down"]],
    [{ query: "photo" }, ["sfx:camera-shutter"]],
    [{ query: "nothing like it" }, []],
  ])("lists the sound effects matching %j", async (args, sources) => {
    const reply = await call("audio_list_sound_effects", args);
    expect(reply.effects.map((effect: { source: string }) => effect.source)).toEqual(sources);
    expect(reply.categories).toEqual([
      { id: "ui", name: "UI", count: 9 },
      { id: "transition", name: "Transitions", count: 8 },
      { id: "fun", name: "Fun", count: 7 },
    ]);
  });

  it("refuses an unknown sound-effect category", async () => {
    expect(await call("audio_list_sound_effects", { category: "loud" })).toEqual({ error: "category must be one of: ui, transition, fun" });
  });
});
