import { describe, expect, it } from "vitest";
import { normalizeEditState } from "../edit/normalize";
import { McpEditError, type Obj } from "./backend";
import { runBatch, type EditContext, type EditProject } from "./editEngine";
import { layoutOf, overlayTracksOf, audioTracksOf, trackOfItem } from "./timelineEngine";

function context(overrides: Partial<EditContext> = {}): EditContext {
  let next = 0;
  return { durationMs: 10_000, hasCameraLayer: false, makeId: (prefix) => `${prefix}-n${++next}`, ...overrides };
}

const project = (state: Obj = {}): EditProject => ({ editState: normalizeEditState(state, 10_000, false) as unknown as Obj, zoomEffects: [] });

const run = (operations: Obj[], start = project(), ctx = context()) => runBatch(start, operations, ctx);

function refusal(operations: Obj[], start = project(), ctx = context()): string {
  try {
    run(operations, start, ctx);
  } catch (error) {
    expect(error).toBeInstanceOf(McpEditError);
    return (error as Error).message;
  }
  throw new Error("the batch was applied");
}

/** Overlay tracks from the bottom up as "id:name" with their items as group:id. */
function overlayView(result: { project: EditProject }) {
  const state = result.project.editState;
  const layout = layoutOf(state);
  const groups = { text: "textOverlays", object: "objects" } as const;
  return overlayTracksOf(layout).map((track) => {
    const items = (Object.keys(groups) as (keyof typeof groups)[]).flatMap((group) =>
      ((state[groups[group]] as Obj[]) ?? [])
        .filter((item) => trackOfItem(layout, group, String(item.id)) === track.id)
        .map((item) => `${group}:${String(item.id)}`),
    );
    return `${String(track.id)}${track.locked ? "(locked)" : ""}[${items.join(",")}]`;
  });
}

const text = (id: string, startMs: number, endMs: number, extra: Obj = {}) => ({ type: "timeline_add_text", id, text: id, startMs, endMs, ...extra });

describe("placing overlay items", () => {
  it.each([
    ["the aimed-at track when it has room", [text("a", 0, 1000, { trackId: "objects" })], ["text[]", "objects[text:a]", "clicks[]", "keys[]"], ' on "Objects" (objects)'],
    [
      "a new track directly above when the aimed-at track is taken",
      [text("a", 1000, 3000, { trackId: "text" }), text("b", 0, 2000, { trackId: "text" })],
      ["text[text:a]", "overlay-n1[text:b]", "objects[]", "clicks[]", "keys[]"],
      ' on a new track "Overlay 1" (overlay-n1) because the aimed-at track was taken there',
    ],
    [
      "the aimed-at track when the other item only touches it",
      [text("a", 1000, 2000, { trackId: "text" }), text("b", 2000, 3000, { trackId: "text" })],
      ["text[text:a,text:b]", "objects[]", "clicks[]", "keys[]"],
      ' on "Text" (text)',
    ],
    [
      "the topmost unlocked track with room without an aim",
      [{ type: "timeline_update_track", trackId: "keys", locked: true }, text("a", 0, 1000)],
      ["text[]", "objects[]", "clicks[text:a]", "keys(locked)[]"],
      ' on "Clicks" (clicks)',
    ],
  ])("puts an item on %s", (_what, operations, tracks, phrase) => {
    const result = run(operations);
    expect(overlayView(result)).toEqual(tracks);
    expect(result.results.at(-1)!.summary).toContain(phrase);
  });

  it("adds a track on top when every track is taken or locked there", () => {
    const result = run([
      { type: "timeline_update_track", trackId: "keys", locked: true },
      text("a", 0, 5000, { trackId: "text" }),
      text("b", 0, 5000, { trackId: "objects" }),
      text("c", 0, 5000, { trackId: "clicks" }),
      text("d", 1000, 2000),
    ]);
    expect(overlayView(result)).toEqual(["text[text:a]", "objects[text:b]", "clicks[text:c]", "keys(locked)[]", "overlay-n1[text:d]"]);
  });

  it("refuses to place on an unknown or locked track", () => {
    expect(refusal([text("a", 0, 1000, { trackId: "nope" })])).toBe('No overlay track with id "nope"');
    expect(refusal([{ type: "timeline_update_track", trackId: "text", locked: true }, text("a", 0, 1000, { trackId: "text" })])).toBe(
      'operations[1] (timeline_add_text): "Text" is locked. Unlock the track to change it.',
    );
  });

  it("refuses a 21st overlay track only when the item needs a new one", () => {
    const adds = Array.from({ length: 16 }, () => ({ type: "timeline_add_track" }));
    const full = run(adds);
    expect(overlayTracksOf(layoutOf(full.project.editState))).toHaveLength(20);
    expect(refusal([{ type: "timeline_add_track" }], full.project)).toBe("A project can have up to 20 overlay tracks. Remove a track and try again.");
    const taken = run([text("a", 0, 1000, { trackId: "text" })], full.project);
    expect(refusal([text("b", 0, 1000, { trackId: "text" })], taken.project)).toBe(
      "A project can have up to 20 overlay tracks. Remove a track and try again.",
    );
    expect(run([text("c", 2000, 3000, { trackId: "text" })], taken.project).results[0]!.summary).toContain('on "Text" (text)');
  });

  it("keeps the placement map free of entries for an item on its group's own track", () => {
    const result = run([text("a", 0, 1000, { trackId: "objects" }), { type: "timeline_move_item", kind: "text", id: "a", trackId: "text" }]);
    expect(result.project.editState.timeline).toBeUndefined();
  });
});

describe("overlay tracks", () => {
  it.each([
    [{ trackId: "bad id!" }, "trackId may use letters, numbers, - and _"],
    [{ position: 1.5 }, "position must be a whole number"],
    [{ position: 101 }, "position must be at most 100"],
  ])("refuses to add a track with %j", (fields, message) => {
    expect(refusal([{ type: "timeline_add_track", ...fields }])).toBe(message);
  });

  it("names and numbers new tracks, makes ids unique and clamps the position", () => {
    const result = run([
      { type: "timeline_add_track", trackId: "text", name: "  Callouts  " },
      { type: "timeline_add_track", position: 0 },
      { type: "timeline_add_track", position: 100, hidden: true },
    ]);
    const tracks = overlayTracksOf(layoutOf(result.project.editState)).map((track) => `${String(track.id)}=${String(track.name)}${track.hidden ? " hidden" : ""}`);
    expect(tracks).toEqual(["overlay-n1=Overlay 1", "text=Text", "objects=Objects", "clicks=Clicks", "keys=Keys", "text-2=Callouts", "overlay-n2=Overlay 2 hidden"]);
    expect(result.results.map((item) => item.summary)).toEqual([
      'Added overlay track "Callouts" (text-2)',
      'Added overlay track "Overlay 1" (overlay-n1)',
      'Added overlay track "Overlay 2" (overlay-n2)',
    ]);
  });

  it("renames, hides, locks and reorders a track, keeping the name when the new one is blank", () => {
    const result = run([
      { type: "timeline_update_track", trackId: "keys", name: " ", hidden: true, locked: true, position: 0 },
    ]);
    expect(result.results[0]!.summary).toBe('Track "Keys" hidden locked');
    expect(overlayTracksOf(layoutOf(result.project.editState)).map((track) => track.id)).toEqual(["keys", "text", "objects", "clicks"]);
    expect(refusal([{ type: "timeline_update_track" }])).toBe("trackId is required (timeline_list_tracks lists them)");
  });

  it.each([
    [[text("a", 0, 1000, { trackId: "objects" })], "its 1 item"],
    [[text("a", 0, 1000, { trackId: "objects" }), text("b", 2000, 3000, { trackId: "objects" }), { type: "upsert_object", id: "o", kind: "arrow", startMs: 0, endMs: 900 }], "its 3 items"],
    [[], "its 0 items"],
  ])("deletes a track with every item on it (%#)", (setup, count) => {
    const result = run([...setup, { type: "timeline_delete_track", trackId: "objects" }]);
    expect(result.results.at(-1)!.summary).toBe(`Deleted track "Objects" and ${count}`);
    expect(result.project.editState.textOverlays).toEqual([]);
    expect(result.project.editState.objects).toEqual([]);
    expect(JSON.stringify(result.project.editState.timeline ?? {})).not.toContain("objects");
  });

  it("refuses to delete a locked track", () => {
    expect(refusal([{ type: "timeline_update_track", trackId: "text", locked: true }, { type: "timeline_delete_track", trackId: "text" }])).toContain(
      '"Text" is locked. Unlock the track to change it.',
    );
  });
});

describe("text layers", () => {
  const added = (fields: Obj) => run([text("t", 0, 1000, fields)]).project.editState.textOverlays as Obj[];

  it.each([
    ["the defaults", {}, { fontSize: 42, color: "#ffffff", background: "#111827cc", x: 0.5, y: 0.18 }, undefined],
    ["a preset", { preset: "label" }, { fontSize: 24, color: "#0f172a", background: "#fde047" }, { preset: "label", font: "rounded", weight: 700, shadow: false }],
    [
      "a preset with a field over it",
      { preset: "title", fontSize: 90, outlineColor: "transparent" },
      { fontSize: 90, color: "#ffffff", background: "transparent" },
      { preset: "title", font: "sans", weight: 800, shadow: true },
    ],
    ["an outline colour without a width", { outlineColor: "#FF0000" }, {}, { font: "sans", weight: 600, shadow: false, outlineColor: "#ff0000", outlineWidth: 2 }],
  ])("styles a new text from %s", (_what, fields, values, style) => {
    const [overlay] = added(fields);
    expect(overlay).toMatchObject(values);
    expect(overlay!.style).toEqual(style);
  });

  it.each([
    [{ animationIn: "fade" }, 'animationIn must be an object such as {"type":"fade","durationMs":500}'],
    [{ animationOut: { type: "spin" } }, "animationOut.type must be one of: none, fade, slide, pop, typewriter"],
    [{ animationIn: { type: "fade", durationMs: 50 } }, "animationIn.durationMs must be at least 100"],
    [{ text: undefined }, "text is required"],
    [{ preset: "huge" }, "preset must be one of: title, subtitle, caption, label"],
  ])("refuses %j", (fields, message) => {
    expect(refusal([{ ...text("t", 0, 1000), ...fields }])).toBe(message);
  });

  it("refuses a used id and reports the first 60 characters", () => {
    const long = "x".repeat(70);
    const result = run([{ type: "timeline_add_text", id: "t", text: long, startMs: 0, endMs: 1000, animationIn: { type: "slide" } }]);
    expect(result.results[0]!.summary).toBe(`Added text "${"x".repeat(60)}" 0.00s–1.00s on "Keys" (keys)`);
    expect((result.project.editState.textOverlays as Obj[])[0]!.animation).toEqual({ in: { type: "slide", durationMs: 500, direction: "up" } });
    expect(refusal([text("t", 0, 1000)], result.project)).toBe('A text item with id "t" already exists; use timeline_update_item');
  });
});

describe("updating, moving and deleting items", () => {
  const start = () =>
    run([
      text("a", 1000, 3000, { trackId: "text", preset: "title", animationIn: { type: "pop" } }),
      text("b", 5000, 6000, { trackId: "text" }),
    ]).project;

  it("restyles text over its current look and replaces the old style", () => {
    const result = run([{ type: "timeline_update_item", kind: "text", id: "a", weight: 500, animationIn: { type: "none" } }], start());
    const overlay = (result.project.editState.textOverlays as Obj[]).find((item) => item.id === "a")!;
    expect(overlay.style).toEqual({ font: "sans", weight: 500, shadow: true, outlineColor: "#0f172a", outlineWidth: 3 });
    expect(overlay.animation).toBeUndefined();
    expect(overlay.fontSize).toBe(72);
    expect(result.results[0]!.summary).toBe("Updated text a");
  });

  it("moves a re-timed item that now overlaps up to a new track", () => {
    const result = run([{ type: "timeline_update_item", kind: "text", id: "b", startMs: 2000 }], start());
    expect(result.results[0]!.summary).toBe('Updated text b on a new track "Overlay 1" (overlay-n1) because the aimed-at track was taken there');
    expect(overlayView(result).slice(0, 2)).toEqual(["text[text:a]", "overlay-n1[text:b]"]);
  });

  it.each([
    [{ startMs: 7000 }, "Moved text a to 7.00s–9.00s"],
    [{ endMs: 4000 }, "Moved text a to 1.00s–4.00s"],
    [{ startMs: 500, endMs: 800 }, "Moved text a to 0.50s–0.80s"],
  ])("moves an item with %j, keeping its length when only the start is given", (fields, summary) => {
    expect(run([{ type: "timeline_move_item", kind: "text", id: "a", ...fields }], start()).results[0]!.summary).toBe(`${summary} on "Text" (text)`);
  });

  it.each([
    [{ type: "timeline_move_item", kind: "text", id: "a" }, "Pass trackId, startMs or endMs"],
    [{ type: "timeline_move_item", id: "a", startMs: 0 }, "kind is required (text, object, click, key, rectangle, ellipse, arrow, callout, image, sticker, gif, video)"],
    [{ type: "timeline_delete_item", kind: "key", id: "a" }, 'No key item with id "a"'],
    [{ type: "timeline_update_item", kind: "text", id: "a", startMs: 3000 }, "endMs must be after startMs"],
    [{ type: "timeline_move_item", kind: "text", id: "a", startMs: 9000 }, "endMs 11000 is past the end of the recording (10000 ms)"],
  ])("refuses %j", (operation, message) => {
    expect(refusal([operation], start())).toBe(message);
  });

  it("refuses items on locked tracks and deletes others with their placement", () => {
    const placed = run([text("c", 0, 1000, { trackId: "objects" })], start()).project;
    const locked = run([{ type: "timeline_update_track", trackId: "text", locked: true }], placed).project;
    expect(refusal([{ type: "timeline_delete_item", kind: "text", id: "a" }], locked)).toBe('"Text" is locked. Unlock the track to change it.');
    expect(refusal([{ type: "timeline_move_item", kind: "text", id: "c", trackId: "text" }], locked)).toBe('"Text" is locked. Unlock the track to change it.');
    const result = run([{ type: "timeline_delete_item", kind: "text", id: "c" }], placed);
    expect(result.results[0]!.summary).toBe("Deleted text c");
    expect(result.project.editState.timeline).toBeUndefined();
  });

  it("addresses objects by their own kind", () => {
    const withArrow = run([{ type: "upsert_object", id: "o", kind: "arrow", startMs: 0, endMs: 1000 }]).project;
    const result = run([{ type: "timeline_update_item", kind: "arrow", id: "o", x: 0.25 }], withArrow);
    expect((result.project.editState.objects as Obj[])[0]!.x).toBe(0.25);
    expect(result.results[0]!.summary).toBe("Updated object o");
  });
});

describe("audio", () => {
  const audioView = (result: { project: EditProject }) =>
    audioTracksOf(layoutOf(result.project.editState)).map(
      (track) => `${String(track.id)}=${String(track.name)}[${(track.items as Obj[]).map((clip) => `${String(clip.id)}:${String(clip.role ?? "-")}`).join(",")}]`,
    );

  it("makes the SFX track once and reuses it, by name without case", () => {
    const result = run([
      { type: "timeline_add_audio", id: "s1", source: "sfx:click", startMs: 1000 },
      { type: "timeline_add_audio", id: "s2", source: "sfx:whoosh-long", startMs: 3000 },
      { type: "timeline_add_audio", id: "m1", source: "song_1", durationMs: 5000 },
      { type: "timeline_add_audio", id: "v1", source: "voice.take", role: "voiceover", endMs: 2000 },
    ]);
    expect(audioView(result)).toEqual(["sfx-n1=SFX[s1:sound_effect,s2:sound_effect]", "music-n2=Music[m1:music]", "voiceover-n3=Voiceover[v1:voiceover]"]);
    expect(result.results.map((item) => item.summary)).toEqual([
      'Added sfx:click 1.00s–1.13s on "SFX" (sfx-n1)',
      'Added sfx:whoosh-long 3.00s–4.20s on "SFX" (sfx-n1)',
      'Added song_1 0.00s–5.00s on "Music" (music-n2)',
      'Added voice.take 0.00s–2.00s on "Voiceover" (voiceover-n3)',
    ]);
  });

  it("takes the role from the track's name when a clip goes on a given track", () => {
    const result = run([
      { type: "timeline_add_audio_track", name: "My voice", trackId: "narration" },
      { type: "timeline_add_audio", id: "v", source: "take1", trackId: "narration", durationMs: 1000 },
    ]);
    expect(audioView(result)).toEqual(["narration=My voice[v:voiceover]"]);
  });

  it.each([
    [{}, "source is required: a media id from media_list (kind audio) or sfx:<id> from audio_list_sound_effects"],
    [{ source: " " }, "source must be a media id from media_list or sfx:<id> from audio_list_sound_effects"],
    [{ source: "sfx:kazoo" }, 'There is no sound effect "kazoo". audio_list_sound_effects lists them.'],
    [{ source: "a/b" }, "That audio isn't a sound effect or an item in Media."],
    [{ source: "song" }, "Pass endMs or durationMs: this media's length isn't known here."],
    [{ source: "song", endMs: 30 }, "endMs must be at least 50 ms after startMs"],
    [{ source: "song", durationMs: 20 }, "durationMs must be at least 50"],
    [{ source: "sfx:click", durationMs: 500 }, "The clip can last at most 128 ms: that is all the media it plays (set loop to repeat it)."],
    [{ source: "song", startMs: 9980, durationMs: 100 }, "endMs must be at least 50 ms after startMs"],
    [{ source: "song", role: "lead", durationMs: 100 }, "role must be one of: music, sound_effect, voiceover, other"],
    [{ source: "song", trackId: "x", durationMs: 100 }, 'No audio track "x". timeline_list_tracks lists them, and timeline_add_audio_track adds one.'],
    [{ source: "song", id: "a b", durationMs: 100 }, "id may use letters, numbers, - and _"],
  ])("refuses to add audio with %j", (fields, message) => {
    expect(refusal([{ type: "timeline_add_audio", ...fields }])).toBe(message);
  });

  it("loops a sound effect past its own length and cuts the end at the recording's end", () => {
    const result = run([{ type: "timeline_add_audio", id: "l", source: "sfx:click", startMs: 9000, durationMs: 5000, loop: true }]);
    const [track] = audioTracksOf(layoutOf(result.project.editState));
    expect((track!.items as Obj[])[0]).toMatchObject({ startMs: 9000, endMs: 10_000, loop: true });
  });

  it("keeps to 10 audio tracks and names them Audio, Audio 2, …", () => {
    const full = run(Array.from({ length: 10 }, () => ({ type: "timeline_add_audio_track" })));
    expect(audioView(full).slice(0, 3)).toEqual(["audio=Audio[]", "audio-2=Audio 2[]", "audio-3=Audio 3[]"]);
    expect(refusal([{ type: "timeline_add_audio_track" }], full.project)).toBe("A project can have up to 10 audio tracks. Remove a track and try again.");
    expect(refusal([{ type: "timeline_add_audio", source: "sfx:tap" }], full.project)).toBe(
      "A project can have up to 10 audio tracks. Remove a track and try again.",
    );
  });

  it("keeps to 100 clips a track", () => {
    const clips = Array.from({ length: 100 }, (_, i) => ({ type: "timeline_add_audio", id: `c${i}`, source: "sfx:tap", startMs: i * 90 }));
    const full = run([...clips.slice(0, 50)]);
    const fuller = run(clips.slice(50), full.project);
    expect(refusal([{ type: "timeline_add_audio", source: "sfx:tap", startMs: 9500 }], fuller.project)).toBe(
      "An audio track can hold up to 100 clips. Add another audio track.",
    );
  });

  it("changes, moves and deletes clips and tracks", () => {
    const start = run([
      { type: "timeline_add_audio", id: "m", source: "song", startMs: 1000, durationMs: 3000 },
      { type: "timeline_add_audio_track", trackId: "bed", name: "Bed" },
    ]).project;
    const moved = run([{ type: "timeline_update_audio", id: "m", startMs: 2000, trackId: "bed", volume: 1.5 }], start);
    expect(moved.results[0]!.summary).toBe('Updated audio clip m 2.00s–5.00s on "Bed" (bed)');
    expect(audioView(moved)).toEqual(["music-n1=Music[]", "bed=Bed[m:music]"]);
    const track = run([{ type: "timeline_update_audio", trackId: "bed", volume: 0.5, muted: true, solo: true, position: 0 }], moved.project);
    expect(track.results[0]!.summary).toBe('Audio track "Bed" at 50%, muted, solo');
    expect(audioView(track)[0]).toBe("bed=Bed[m:music]");
    expect(run([{ type: "timeline_update_audio", id: "m", delete: true }], start).results[0]!.summary).toBe("Deleted audio clip m");
    expect(run([{ type: "timeline_update_audio", trackId: "music-n1", delete: true }], start).results[0]!.summary).toBe(
      'Deleted audio track "Music" (music-n1) and its clips',
    );
    expect(refusal([{ type: "timeline_update_audio" }], start)).toBe("Pass id (an audio clip) or trackId (an audio track). timeline_list_tracks lists both.");
    expect(refusal([{ type: "timeline_update_audio", id: "zz" }], start)).toBe("No audio clip \"zz\". timeline_list_tracks lists the clips on each audio track.");
    expect(refusal([{ type: "timeline_update_audio", id: "m", endMs: 1020 }], start)).toBe("endMs must be at least 50 ms after startMs");
  });
});

describe("ducking", () => {
  const words = [
    { text: "hello", start: 1000, end: 1400 },
    { text: "there", start: 1600, end: 2000 },
    { text: "again", start: 5000, end: 5300 },
  ];

  it.each([
    ["only a strength", { strength: 0.5 }, {}, "Ducking on: music lowers by 50% (attack 150 ms, release 450 ms). No transcript, so only voiceover clips lower the music until speech is detected in the editor (Audio → Ducking). No clip has role music yet"],
    ["nothing on a project without ducking", {}, {}, "Ducking off"],
    ["enabled with recording speech off", { enabled: true, recordingSpeech: false }, {}, "Ducking on: music lowers by 70% (attack 150 ms, release 450 ms). No clip has role music yet"],
    [
      "enabled with a transcript",
      { enabled: true, attackMs: 200 },
      { words, wordTiming: "word" as const },
      "Ducking on: music lowers by 70% (attack 200 ms, release 450 ms), speech from the transcript (2 windows). No clip has role music yet",
    ],
  ])("summarises %s", (_what, fields, ctx, summary) => {
    expect(run([{ type: "timeline_set_ducking", ...fields }], project(), context(ctx)).results[0]!.summary).toBe(summary);
  });

  it("stores speech windows from the words, joined and widened, and the loudness switch", () => {
    const result = run(
      [{ type: "timeline_add_audio", source: "song", durationMs: 4000 }, { type: "timeline_set_ducking", enabled: true, normalize: false }],
      project(),
      context({ words, wordTiming: "word" }),
    );
    expect(result.results[1]!.summary).not.toContain("No clip has role music");
    expect(result.project.editState.audioMix).toMatchObject({
      normalize: false,
      ducking: { enabled: true, source: "transcript", speech: [{ startMs: 880, endMs: 2120 }, { startMs: 4880, endMs: 5420 }] },
    });
    const off = run([{ type: "timeline_set_ducking", enabled: false, normalize: true }], result.project);
    expect(off.results[0]!.summary).toBe("Ducking off");
    expect(off.project.editState.audioMix).toMatchObject({ normalize: true, ducking: { enabled: false } });
  });
});

describe("media overlays", () => {
  const media = new Map([
    ["pic_1", { name: "Logo", kind: "picture", width: 1000, height: 1000 }],
    ["gif_1", { name: "Party", kind: "gif", width: 400, height: 200, durationMs: 12_000 }],
    ["clip_1", { name: "B-roll", kind: "video", width: 1920, height: 1080, durationMs: 3000 }],
    ["song_1", { name: "Theme", kind: "audio" }],
  ]);
  const withMedia = context({ media, recordingAspect: 16 / 9 });
  const add = (fields: Obj) => ({ type: "timeline_add_media", id: "m", ...fields });
  const object = (result: { project: EditProject }) => (result.project.editState.objects as Obj[])[0]!;

  it.each([
    ["a picture in the centre", { mediaId: "pic_1" }, { kind: "image", startMs: 0, endMs: 4000, x: 0.5, y: 0.5, width: 0.225, height: 0.4 }],
    ["a GIF capped at 8 s", { mediaId: "gif_1", startMs: 1000 }, { kind: "gif", startMs: 1000, endMs: 9000, mediaDurationMs: 12_000 }],
    ["a clip in the bottom-right corner", { mediaId: "clip_1" }, { kind: "video", endMs: 3000, cornerRadius: 0.08, width: 0.18, height: 0.18, x: 0.87, y: 0.87 }],
    ["a GIF covering the frame", { mediaId: "gif_1", preset: "full" }, { width: 1, height: 1, crop: { top: 0, right: 0.0556, bottom: 0, left: 0.0556 } }],
    ["a clip cut at the recording's end", { mediaId: "clip_1", startMs: 8000 }, { startMs: 8000, endMs: 10_000 }],
  ])("places %s", (_what, fields, expected) => {
    expect(object(run([add(fields)], project(), withMedia))).toMatchObject(expected);
  });

  it.each([
    [{}, withMedia, "mediaId is required (media_list lists the library's pictures, GIFs and video clips)"],
    [{ mediaId: "a/b" }, withMedia, "mediaId must be a media id from media_list"],
    [{ mediaId: "pic_1" }, context(), "Media items need the media shelf: sign in to Tovrenic (Tovrenic Desktop: Settings → Tovrenic account) so media_list can list it."],
    [{ mediaId: "nope" }, withMedia, 'No picture, GIF or video clip "nope" in this library\'s Media. media_list lists them, and media_upload_url adds one.'],
    [{ mediaId: "song_1" }, withMedia, '"Theme" is audio. Use timeline_add_audio for audio.'],
    [{ mediaId: "pic_1", loop: true }, withMedia, "loop is for GIFs and video overlays; a picture has no time of its own"],
    [{ mediaId: "gif_1", muted: true }, withMedia, "muted is for video overlays; GIFs have no sound"],
    [{ mediaId: "gif_1", speed: 5 }, withMedia, "speed must be between 0.25 and 4"],
    [{ mediaId: "gif_1", shadow: "big" }, withMedia, 'shadow must be true, false or {"blur":24,"offsetY":8,"color":"#00000080"}'],
    [{ mediaId: "gif_1", crop: { top: 0.5 } }, withMedia, 'crop must be an object such as {"top":0.1,"right":0,"bottom":0.1,"left":0} (fractions of the media)'],
    [{ mediaId: "clip_1", startMs: 9950 }, withMedia, "The item must last at least 0.1 s inside the recording (endMs after startMs)"],
  ])("refuses %j", (fields, ctx, message) => {
    expect(refusal([add(fields)], project(), ctx)).toBe(message);
  });

  it("adds video overlays up to the editor's 20 and refuses a 21st, which the editor would drop", () => {
    const clips = Array.from({ length: 20 }, (_, index) => add({ id: `v${index}`, mediaId: "clip_1", startMs: index * 400, endMs: index * 400 + 300 }));
    const twenty = run(clips, project(), withMedia);
    expect((twenty.project.editState.objects as Obj[]).filter((item) => item.kind === "video")).toHaveLength(20);
    expect(refusal([add({ id: "v20", mediaId: "clip_1", startMs: 9000 })], twenty.project, withMedia)).toBe(
      "A project can have up to 20 video overlays. Remove one and try again.",
    );
    // Pictures are not counted.
    expect(object(run([add({ id: "p", mediaId: "pic_1", startMs: 9000 })], twenty.project, withMedia))).toBeDefined();
  });

  it("removes the speed at 1, turns a border on in white and takes a shadow preset", () => {
    const result = run([add({ mediaId: "gif_1", speed: 1, borderWidth: 4, shadow: true, loop: true })], project(), withMedia);
    const item = object(result);
    expect(item).toMatchObject({ strokeWidth: 4, stroke: "#ffffff", shadow: { blur: 24, offsetY: 8, color: "#00000080" }, loop: true });
    expect(item.speed).toBeUndefined();
    expect(result.results[0]!.summary).toBe('Added GIF "Party" 0.00s–8.00s on "Keys" (keys)');
  });

  it("changes the media of an overlay and clears what belonged to the old one", () => {
    const start = run([add({ mediaId: "gif_1", speed: 2, trimStartMs: 500 })], project(), withMedia).project;
    const result = run([{ type: "timeline_update_media", id: "m", mediaId: "pic_1", preset: "pip-top-left" }], start, withMedia);
    const item = object(result);
    expect(item).toMatchObject({ kind: "image", name: "Logo", mediaId: "pic_1" });
    expect([item.speed, item.trimStartMs, item.mediaDurationMs]).toEqual([undefined, undefined, undefined]);
    expect(result.results[0]!.summary).toBe("Updated picture m");
    expect(refusal([{ type: "timeline_update_media", id: "zz" }], start, withMedia)).toBe(
      'No picture, GIF or video overlay with id "zz". timeline_list_tracks lists the items.',
    );
  });
});
