import { describe, expect, it } from "vitest";
import { normalizeCuts, normalizeEditState, normalizeTrim } from "./normalize";

const D = 10_000;

describe("normalizeEditState", () => {
  it("builds the default working edit from nothing", () => {
    expect(normalizeEditState(undefined, D, false)).toEqual({
      version: 2,
      trim: { startMs: 0, endMs: D },
      cuts: [],
      crop: { top: 0, right: 0, bottom: 0, left: 0 },
      screen: { x: 0.5, y: 0.5, scale: 1, cornerRadius: 0 },
      textOverlays: [],
      audio: { muted: false, gain: 1, fadeInMs: 0, fadeOutMs: 0 },
      objects: [],
      interactions: { clicksEnabled: true, keysEnabled: true, clicks: [], keys: [] },
    });
  });

  it.each([
    ["an end below the start becomes the recording's end", { startMs: 4000, endMs: 1000 }, D, { startMs: 4000, endMs: D }],
    ["an end too close to the start is pushed out", { startMs: 4000, endMs: 4050 }, D, { startMs: 4000, endMs: 4100 }],
    ["a start past the end is held 100 ms before it", { startMs: 20_000 }, D, { startMs: 9900, endMs: D }],
    ["no duration gives an empty trim", { startMs: 5, endMs: 50 }, 0, { startMs: 0, endMs: 0 }],
    ["text values take the defaults", { startMs: "1", endMs: null }, D, { startMs: 0, endMs: D }],
  ])("trim: %s", (_, trim, duration, expected) => {
    expect(normalizeTrim(trim, duration)).toEqual(expected);
  });

  it.each([
    ["a cut of 99 ms is dropped", [{ id: "a", startMs: 100, endMs: 199 }], []],
    [
      "cuts that touch are merged",
      [
        { id: "b", startMs: 2000, endMs: 3000 },
        { id: "a", startMs: 1000, endMs: 2000 },
      ],
      [{ id: "a", startMs: 1000, endMs: 3000 }],
    ],
    [
      "a repeated id or span is skipped",
      [
        { id: "a", startMs: 1000, endMs: 1500 },
        { id: "a", startMs: 5000, endMs: 6000 },
        { id: "c", startMs: 1000, endMs: 1500 },
      ],
      [{ id: "a", startMs: 1000, endMs: 1500 }],
    ],
    ["a cut without id is dropped", [{ startMs: 1000, endMs: 2000 }], []],
    ["times are clamped into the recording", [{ id: "a", startMs: -5, endMs: 99_999 }], [{ id: "a", startMs: 0, endMs: D }]],
  ])("cuts: %s", (_, cuts, expected) => {
    expect(normalizeCuts(cuts, D)).toEqual(expected);
  });

  it("keeps at most 100 cuts", () => {
    const cuts = Array.from({ length: 101 }, (_, i) => ({ id: `c${i}`, startMs: i * 200, endMs: i * 200 + 150 }));
    const kept = normalizeCuts(cuts, 100_000);
    expect(kept).toHaveLength(100);
    expect(kept[99].id).toBe("c99");
  });

  it("clamps frame values and cleans colours", () => {
    const edit = normalizeEditState(
      {
        screen: { scale: 10 },
        crop: { left: 0.6 },
        textOverlays: [
          { id: "a", text: "A", startMs: 0, endMs: 1000, color: " #FFF " },
          { id: "b", text: "B", startMs: 0, endMs: 1000, color: "red", background: "Transparent" },
        ],
      },
      D,
      false,
    );
    expect(edit.screen.scale).toBe(4);
    expect(edit.crop.left).toBe(0.49);
    expect(edit.textOverlays.map((item) => [item.color, item.background])).toEqual([
      ["#fff", "#0f172acc"],
      ["#ffffff", "transparent"],
    ]);
  });

  it("drops the camera members without a camera layer and keeps them with one", () => {
    const document = {
      camera: { size: 2, shape: "hexagon" },
      layoutSegments: [{ id: "s", view: "camera", startMs: 0, endMs: 2000 }],
      cameraSilence: { enabled: true },
    };
    const without = normalizeEditState(document, D, false);
    expect(without).not.toHaveProperty("camera");
    expect(without).not.toHaveProperty("layoutSegments");
    expect(without).not.toHaveProperty("cameraSilence");

    const withCamera = normalizeEditState(document, D, true);
    expect(withCamera.camera).toMatchObject({ size: 0.8, shape: "circle", x: 0.17, visible: true });
    expect(withCamera.layoutSegments).toEqual([{ id: "s", view: "camera", startMs: 0, endMs: 2000 }]);
    expect(withCamera.cameraSilence).toEqual({ enabled: true, ranges: [] });
  });

  it("drops objects that lack their source and a 21st video", () => {
    const videos = Array.from({ length: 21 }, (_, i) => ({
      id: `v${i}`,
      kind: "video",
      mediaId: "clip.mp4",
      startMs: 0,
      endMs: 1000,
    }));
    const edit = normalizeEditState(
      {
        objects: [
          { id: "img", kind: "image", startMs: 0, endMs: 1000 },
          { id: "img2", kind: "image", assetId: "asset-1", startMs: 0, endMs: 1000 },
          { id: "st", kind: "sticker", sticker: "unknown", startMs: 0, endMs: 1000 },
          ...videos,
        ],
      },
      D,
      false,
    );
    const ids = edit.objects.map((object) => object.id);
    expect(ids).toContain("img2");
    expect(ids).not.toContain("img");
    expect(ids).not.toContain("st");
    expect(edit.objects.filter((object) => object.kind === "video")).toHaveLength(20);
    expect(ids).not.toContain("v20");
  });

  it("orders objects by z-index, defaulting to the number taken so far", () => {
    const edit = normalizeEditState(
      {
        objects: [
          { id: "a", kind: "rectangle", startMs: 0, endMs: 1000 },
          { id: "b", kind: "rectangle", startMs: 0, endMs: 1000, zIndex: -3.4 },
          { id: "c", kind: "ellipse", startMs: 0, endMs: 1000 },
        ],
      },
      D,
      false,
    );
    expect(edit.objects.map((object) => [object.id, object.zIndex])).toEqual([
      ["b", -3],
      ["a", 0],
      ["c", 2],
    ]);
  });

  it("cleans click highlights and key badges", () => {
    const edit = normalizeEditState(
      {
        interactions: {
          clicksEnabled: "no",
          keysEnabled: false,
          clicks: [
            { id: "c1", startMs: 0, endMs: 700, size: 1000 },
            { id: "c1", startMs: 100, endMs: 800 },
            { id: "c2", startMs: 0, endMs: 50 },
          ],
          keys: [
            { id: "k1", label: "  Ctrl+C  ", startMs: 0, endMs: 500 },
            { id: "k2", label: "   ", startMs: 0, endMs: 500 },
          ],
          keyStyle: { theme: "blue", size: "large" },
        },
      },
      D,
      false,
    );
    expect(edit.interactions).toEqual({
      clicksEnabled: true,
      keysEnabled: false,
      clicks: [{ id: "c1", startMs: 0, endMs: 700, x: 0.5, y: 0.5, color: "#ef4444", size: 240 }],
      keys: [{ id: "k1", label: "Ctrl+C", startMs: 0, endMs: 500, x: 0.5, y: 0.85 }],
      keyStyle: { theme: "dark", size: "large" },
    });
  });

  it("limits the recording's audio fades to the edited duration", () => {
    const edit = normalizeEditState(
      { trim: { startMs: 0, endMs: 3000 }, audio: { fadeInMs: 9000, gain: 4, muted: 1 } },
      D,
      false,
    );
    expect(edit.audio).toEqual({ muted: false, gain: 1, fadeInMs: 3000, fadeOutMs: 0 });
  });

  it.each([
    ["outputAspect", "4:5", "4:5"],
    ["outputAspect", "3:2", undefined],
    ["outputFit", "fit", "fit"],
    ["outputFit", "stretch", undefined],
  ])("%s %j becomes %j", (member, value, expected) => {
    const edit = normalizeEditState({ [member]: value }, D, false) as unknown as Record<string, unknown>;
    expect(edit[member]).toBe(expected);
  });

  it("normalizes title themes, transitions, look and frame style", () => {
    const edit = normalizeEditState(
      {
        cuts: [{ id: "cut-1", startMs: 1000, endMs: 2000 }],
        titleThemes: { title: "nope", thumbnail: "paper", linked: false },
        transitions: {
          type: "whip",
          durationMs: 5000,
          cuts: [
            { cutId: "cut-1", type: "none", durationMs: 300 },
            { cutId: "cut-1", type: "fade" },
            { cutId: "missing", type: "fade" },
          ],
        },
        look: { titleLook: "quote", stickerSet: ["new", "🎉", "new", "text", " 👍🏽 "] },
        frameStyle: { background: { kind: "gradient", colors: ["#000", "#FFFFFF"], angle: -90 }, radius: 12.345 },
      },
      D,
      false,
    );
    expect(edit.titleThemes).toEqual({ title: "paper", thumbnail: "paper", linked: false });
    expect(edit.transitions).toEqual({ type: "whip", durationMs: 1500, cuts: [{ cutId: "cut-1", type: "none" }] });
    expect(edit.look).toEqual({ titleLook: "quote", stickerSet: ["new", "🎉", "👍🏽"] });
    expect(edit.frameStyle).toEqual({
      background: { kind: "gradient", colors: ["#000", "#ffffff"], angle: 270 },
      padding: 0.08,
      radius: 12.35,
      shadow: 0.6,
    });
  });

  it.each([
    ["a transition of unknown type", { transitions: { type: "spin" } }, "transitions"],
    ["a frame style without a valid background", { frameStyle: { background: { kind: "color", color: "red" } } }, "frameStyle"],
    ["title themes without a valid value", { titleThemes: { title: "x", thumbnail: "y" } }, "titleThemes"],
    ["an empty look", { look: { stickerSet: ["nothing"] } }, "look"],
    ["an audio mix with nothing set", { audioMix: {} }, "audioMix"],
  ])("leaves out %s", (_, document, member) => {
    expect(normalizeEditState(document, D, false)).not.toHaveProperty(member);
  });

  it("normalizes the audio tracks of the timeline", () => {
    const edit = normalizeEditState(
      {
        timeline: {
          tracks: [
            {
              type: "audio",
              id: "music",
              name: "  ",
              volume: 3,
              items: [
                { id: "late", mediaId: "song.mp3", startMs: 5000.4, endMs: 99_999, mediaDurationMs: 60_000, volume: 1 },
                { id: "sfx", mediaId: "sfx:pop", startMs: 100, endMs: 300, fadeInMs: 500, trimStartMs: 9999 },
                { id: "bad", mediaId: "sfx:nothing", startMs: 0, endMs: 100 },
                { id: "late", mediaId: "again.mp3", startMs: 0, endMs: 100 },
              ],
            },
          ],
        },
      },
      D,
      false,
    );
    const music = edit.timeline!.tracks.find((track) => track.id === "music");
    expect(music).toEqual({
      type: "audio",
      id: "music",
      name: "Audio",
      muted: false,
      solo: false,
      volume: 2,
      items: [
        { id: "sfx", kind: "audio", mediaId: "sfx:pop", startMs: 100, endMs: 300, loop: false, fadeInMs: 100, trimStartMs: 256 - 50 },
        { id: "late", kind: "audio", mediaId: "song.mp3", startMs: 5000, endMs: D, loop: false, mediaDurationMs: 60_000 },
      ],
    });
  });

  it("keeps placement only for known groups and existing overlay tracks", () => {
    const overlay = (id: string) => ({ type: "overlay", id, name: id });
    const edit = normalizeEditState(
      {
        timeline: {
          tracks: [overlay("text"), overlay("extra"), overlay("bad id!")],
          placement: { "text:a": "extra", "text:b": "missing", "shape:c": "extra", "key:d": "bad id!" },
        },
      },
      D,
      false,
    );
    expect(edit.timeline!.placement).toEqual({ "text:a": "extra" });
    expect(edit.timeline!.tracks.map((track) => track.id)).toEqual(["video", "screen", "cuts", "zoom", "layout", "text", "extra"]);
  });
});
