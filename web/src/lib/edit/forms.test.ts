import { describe, expect, it } from "vitest";
import { toStoredEditState, toWorkingEditState } from "./forms";
import { normalizeEditState } from "./normalize";
import { upgradeEditState } from "./upgrade";

const D = 60_000;
const videoTracks = ["video", "screen", "cuts", "zoom", "layout"].map((id) => ({ type: "video", id }));
const overlay = (id: string, name: string, items: unknown[] = [], extra = {}) => ({
  type: "overlay",
  id,
  name,
  hidden: false,
  locked: false,
  ...extra,
  items,
});
const defaultTracks = (items: Record<string, unknown[]> = {}) => [
  ...videoTracks,
  overlay("text", "Text", items.text),
  overlay("objects", "Objects", items.objects),
  overlay("clicks", "Clicks", items.clicks),
  overlay("keys", "Keys", items.keys),
];

const text = (id: string, startMs = 0) => ({ id, text: "Hello", startMs, endMs: startMs + 1000 });

describe("stored and working forms", () => {
  it("keeps a text overlay on a second overlay track through a round trip", () => {
    const stored = {
      version: 3,
      interactions: { clicksEnabled: true, keysEnabled: true },
      tracks: [
        ...defaultTracks({ text: [{ ...text("t1"), kind: "text" }] }),
        overlay("titles", "Titles", [{ ...text("t2", 2000), kind: "text" }]),
      ],
    };
    const working = normalizeEditState(stored, D, false);
    expect(working.timeline?.placement).toEqual({ "text:t2": "titles" });
    expect(working.textOverlays.map((item) => item.id)).toEqual(["t1", "t2"]);

    const back = toStoredEditState(working);
    const titles = (back.tracks as { id: string; items: { id: string }[] }[]).find((track) => track.id === "titles")!;
    expect(titles.items.map((item) => item.id)).toEqual(["t2"]);
    expect(normalizeEditState(back, D, false).timeline).toEqual(working.timeline);
  });

  it("gives a working form without timeline for the default layout", () => {
    const working = normalizeEditState({ version: 3, interactions: {}, tracks: defaultTracks() }, D, false);
    expect(working).not.toHaveProperty("timeline");
  });

  it("keeps an empty track list apart from the default layout", () => {
    const working = normalizeEditState({ version: 3, tracks: [] }, D, false);
    expect(working.textOverlays).toEqual([]);
    expect(working.timeline).toEqual({ tracks: videoTracks });

    expect(toStoredEditState(working).tracks).toEqual(videoTracks);
    const withText = { ...working, textOverlays: normalizeEditState({ textOverlays: [text("t")] }, D, false).textOverlays };
    const stored = toStoredEditState(withText);
    expect((stored.tracks as { id: string }[]).map((track) => track.id)).toEqual([
      ...videoTracks.map((track) => track.id),
      "text",
    ]);
  });

  it("keeps items of unknown kinds on their track, ahead of the keys", () => {
    const odd = { kind: "waveform", id: "w" };
    const stored = {
      version: 3,
      tracks: [...videoTracks, overlay("keys", "Keys", [{ id: "k", label: "A", startMs: 0, endMs: 500, kind: "key" }, odd])],
    };
    const working = toWorkingEditState(stored);
    expect((working.timeline as { tracks: { id: string; otherItems?: unknown[] }[] }).tracks[5].otherItems).toEqual([odd]);
    const back = toStoredEditState(working);
    const keys = (back.tracks as { id: string; items: { id: string }[] }[]).find((track) => track.id === "keys")!;
    expect(keys.items.map((item) => item.id)).toEqual(["w", "k"]);
  });

  it("orders the items of a track text, objects by z-index, clicks, keys", () => {
    const working = {
      textOverlays: [text("t")],
      objects: [
        { id: "high", kind: "rectangle", zIndex: 5 },
        { id: "low", kind: "ellipse", zIndex: -1 },
      ],
      interactions: { clicks: [{ id: "c" }], keys: [{ id: "k" }] },
      timeline: { tracks: [...videoTracks, overlay("all", "All")], placement: {} as Record<string, string> },
    };
    for (const key of ["key:k", "click:c", "object:high", "object:low", "text:t"]) working.timeline.placement[key] = "all";
    const stored = toStoredEditState(working);
    const all = (stored.tracks as { id: string; items: { id: string; kind: string }[] }[]).find((t) => t.id === "all")!;
    expect(all.items.map((item) => `${item.kind}:${item.id}`)).toEqual([
      "text:t",
      "ellipse:low",
      "rectangle:high",
      "click:c",
      "key:k",
    ]);
  });

  it("takes the previous document's layout when the working form has none", () => {
    const previous = { version: 3, tracks: [...videoTracks, overlay("titles", "Titles", [], { hidden: true })] };
    const stored = toStoredEditState({ textOverlays: [text("t")] }, previous);
    const ids = (stored.tracks as { id: string }[]).map((track) => track.id);
    expect(ids).toEqual([...videoTracks.map((track) => track.id), "titles", "text"]);
  });

  it("sorts tracks video, overlay, audio and adds missing video tracks once", () => {
    const working = {
      timeline: {
        tracks: [
          { type: "audio", id: "music", name: "Music", items: [] },
          overlay("text", "Text"),
          { type: "video", id: "zoom" },
          { type: "video", id: "zoom" },
          { type: "video", id: "other" },
        ],
      },
    };
    const ids = (toStoredEditState(working).tracks as { id: string }[]).map((track) => track.id);
    expect(ids).toEqual(["zoom", "video", "screen", "cuts", "layout", "text", "music"]);
  });

  it("writes the interaction switches and the key style", () => {
    const stored = toStoredEditState({
      interactions: { clicksEnabled: false, keysEnabled: 0, keyStyle: { theme: "light", size: "small" } },
    });
    expect(stored.interactions).toEqual({
      clicksEnabled: false,
      keysEnabled: true,
      keyStyle: { theme: "light", size: "small" },
    });
  });

  it("comes back to the upgraded document from an old shape", () => {
    const old = {
      textOverlays: [{ ...text("t") }],
      objects: [{ id: "o", kind: "arrow", zIndex: 0 }],
      interactions: { clicks: [{ id: "c", startMs: 0, endMs: 700 }], keys: [] },
      trim: { startMs: 0, endMs: 5000 },
    };
    expect(toStoredEditState(toWorkingEditState(old))).toEqual(upgradeEditState(old));
  });

  it("settles after one normalization of a full document", () => {
    const stored = {
      version: 3,
      interactions: { clicksEnabled: false, keysEnabled: true, keyStyle: { theme: "light", size: "small" } },
      trim: { startMs: 500, endMs: 50_000 },
      cuts: [{ id: "c1", startMs: 1000, endMs: 2000 }],
      camera: { x: 0.3, shape: "rounded" },
      layoutSegments: [{ id: "l1", view: "split", startMs: 0, endMs: 4000 }],
      transitions: { type: "fade", cuts: [{ cutId: "c1", type: "zoom", durationMs: 700 }] },
      audioMix: { ducking: { enabled: true, speech: [[100, 900], [800, 1200]] } },
      tracks: [
        ...videoTracks,
        overlay("text", "Text", [{ ...text("t1"), kind: "text", template: { theme: "pop" } }]),
        overlay("objects", "Objects", [
          { id: "o1", kind: "sticker", sticker: "new", startMs: 0, endMs: 900, animation: { in: { type: "slide" } } },
          { id: "o2", kind: "video", mediaId: "m1", startMs: 0, endMs: 900, mediaDurationMs: 5000, trimEndMs: 4000 },
        ]),
        overlay("side", "Side", [{ id: "k1", kind: "key", label: "A", startMs: 0, endMs: 500 }, { id: "x", kind: "other" }], {
          locked: true,
        }),
        { type: "audio", id: "music", name: "Music", items: [{ id: "a1", mediaId: "sfx:riser", startMs: 0, endMs: 3000 }] },
      ],
    };
    const first = normalizeEditState(stored, D, true);
    const again = normalizeEditState(toStoredEditState(first), D, true);
    expect(again).toEqual(first);
    expect(first.timeline?.placement).toEqual({ "key:k1": "side" });
    expect(first.audioMix?.ducking?.speech).toEqual([{ startMs: 100, endMs: 1200 }]);
  });
});
