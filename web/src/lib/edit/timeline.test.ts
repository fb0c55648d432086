import { describe, expect, it } from "vitest";
import { checkTimelineLimits, editedTimeline, editedToSourceMs, sourceToEditedMs } from "./timeline";

describe("editedTimeline", () => {
  it("keeps the trim range minus the cuts, running on without gaps", () => {
    const timeline = editedTimeline(
      10_000,
      [
        { startMs: 3000, endMs: 4000 },
        { startMs: 0, endMs: 1500 },
        { startMs: 9000, endMs: 12_000 },
      ],
      { startMs: 1000, endMs: 9500 },
    );
    expect(timeline.ranges).toEqual([
      { startMs: 1500, endMs: 3000, editedStartMs: 0, editedEndMs: 1500 },
      { startMs: 4000, endMs: 9000, editedStartMs: 1500, editedEndMs: 6500 },
    ]);
    expect(timeline.durationMs).toBe(6500);
    expect(sourceToEditedMs(timeline, 5000)).toBe(2500);
    expect(sourceToEditedMs(timeline, 3500)).toBe(1500);
    expect(editedToSourceMs(timeline, 2500)).toBe(5000);
  });

  it("keeps nothing when the cuts cover the trim", () => {
    const timeline = editedTimeline(5000, [{ startMs: 0, endMs: 5000 }], { startMs: 0, endMs: 5000 });
    expect(timeline).toEqual({ ranges: [], durationMs: 0 });
  });
});

function documentWithItems(count: number, overlayTracks = 1, audioTracks = 0) {
  const items = Array.from({ length: count }, (_, i) => ({ kind: "text", id: `t${i}` }));
  return {
    version: 3,
    tracks: [
      ...Array.from({ length: overlayTracks }, (_, i) => ({ type: "overlay", id: `o${i}`, items: i === 0 ? items : [] })),
      ...Array.from({ length: audioTracks }, (_, i) => ({ type: "audio", id: `a${i}`, items: [] })),
    ],
  };
}

describe("checkTimelineLimits", () => {
  it.each([
    ["within the limits", documentWithItems(500, 20, 10), undefined, undefined],
    [
      "21 overlay tracks",
      documentWithItems(0, 21),
      undefined,
      "A project can have up to 20 overlay tracks. Remove a track and try again.",
    ],
    [
      "11 audio tracks",
      documentWithItems(0, 1, 11),
      undefined,
      "A project can have up to 10 audio tracks. Remove a track and try again.",
    ],
    [
      "501 items against 500",
      documentWithItems(501),
      documentWithItems(500),
      "A project can have up to 500 timeline items (it would have 501). Remove some items and try again.",
    ],
    ["501 items against 501", documentWithItems(501), documentWithItems(501), undefined],
    ["501 items against 502", documentWithItems(501), documentWithItems(502), undefined],
  ])("%s", (_, next, previous, message) => {
    expect(checkTimelineLimits(next, previous)).toBe(message);
  });

  it("counts the items of a working form", () => {
    const working = { textOverlays: Array.from({ length: 300 }, (_, i) => ({ id: `t${i}` })), interactions: { keys: Array.from({ length: 201 }, (_, i) => ({ id: `k${i}` })) } };
    expect(checkTimelineLimits(working)).toContain("(it would have 501)");
  });
});
