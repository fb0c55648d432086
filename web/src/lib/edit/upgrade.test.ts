import { describe, expect, it } from "vitest";
import { JsonFloat, readStoredJson, storedJsonText } from "./json";
import { isCurrentEditState, upgradeEditState } from "./upgrade";

const videoTracks = ["video", "screen", "cuts", "zoom", "layout"].map((id) => ({ type: "video", id }));

function overlayTrack(id: string, name: string, items: unknown[] = []) {
  return { type: "overlay", id, name, hidden: false, locked: false, items };
}

function itemsOf(document: Record<string, unknown>, trackId: string): unknown[] {
  const tracks = document.tracks as { id: string; items?: unknown[] }[];
  return tracks.find((track) => track.id === trackId)!.items!;
}

describe("upgradeEditState", () => {
  it("builds the nine tracks and the interactions from text overlays", () => {
    const upgraded = upgradeEditState({ textOverlays: [{ text: "a", kind: "x" }, 5] });
    expect(upgraded).toEqual({
      version: 3,
      interactions: { clicksEnabled: true, keysEnabled: true },
      tracks: [
        ...videoTracks,
        overlayTrack("text", "Text", [{ kind: "text", text: "a" }]),
        overlayTrack("objects", "Objects"),
        overlayTrack("clicks", "Clicks"),
        overlayTrack("keys", "Keys"),
      ],
    });
  });

  it("keeps only objects of the eight object kinds, in their order", () => {
    const objects = [{ kind: "rectangle", id: "r" }, { kind: "sticker", id: "s" }, { kind: "text" }, { id: "none" }];
    expect(itemsOf(upgradeEditState({ objects }), "objects")).toEqual([objects[0], objects[1]]);
  });

  it("keeps only the known interaction switches and an object key style", () => {
    const upgraded = upgradeEditState({
      interactions: { clicksEnabled: false, keysEnabled: "no", keyStyle: "big", clicks: [{}], other: 1 },
    });
    expect(upgraded.interactions).toEqual({ clicksEnabled: false, keysEnabled: true });
    expect(itemsOf(upgraded, "clicks")).toEqual([{ kind: "click" }]);

    const styled = upgradeEditState({ interactions: { keyStyle: { theme: "light" }, keys: [{ label: "A" }] } });
    expect(styled.interactions).toEqual({ clicksEnabled: true, keysEnabled: true, keyStyle: { theme: "light" } });
    expect(itemsOf(styled, "keys")).toEqual([{ label: "A", kind: "key" }]);
  });

  it("keeps other members and drops the old timeline", () => {
    const upgraded = upgradeEditState({ trim: { startMs: 1 }, camera: { x: 1 }, timeline: { tracks: [] }, version: 2 });
    expect(upgraded.trim).toEqual({ startMs: 1 });
    expect(upgraded.camera).toEqual({ x: 1 });
    expect(upgraded).not.toHaveProperty("timeline");
  });

  it.each([
    ["version 3 with tracks", { version: 3, tracks: [] }, true],
    ["version 3 without tracks", { version: 3 }, false],
    ["version 3.0 read from stored text", readStoredJson('{"version": 3.0, "tracks": []}'), false],
    ["version 3 given as text", { version: "3", tracks: [] }, false],
  ])("%s is current: %s", (_, document, current) => {
    expect(isCurrentEditState(document)).toBe(current);
    const upgraded = upgradeEditState(document);
    if (current) expect(upgraded).toBe(document);
    else expect(upgraded.tracks).toHaveLength(9);
  });

  it.each([null, [1, 2], "text", 4])("turns %j into an empty upgraded document", (value) => {
    expect(upgradeEditState(value)).toEqual(upgradeEditState({}));
  });

  it("does not change its input", () => {
    const input = { textOverlays: [{ text: "a" }], interactions: { clicks: [{ id: "c" }] } };
    const before = JSON.stringify(input);
    upgradeEditState(input);
    expect(JSON.stringify(input)).toBe(before);
  });
});

describe("storedJsonText", () => {
  it("writes members in byte order with a two-space indent", () => {
    expect(storedJsonText({ version: 3, tracks: [], b: { z: 1, a: {} } })).toBe(
      '{\n  "b": {\n    "a": {},\n    "z": 1\n  },\n  "tracks": [],\n  "version": 3\n}',
    );
  });

  it("orders member names by code point, as UTF-8 bytes do", () => {
    expect(storedJsonText({ "\u{1F600}": 1, "\uFF21": 2 })).toBe('{\n  "\uFF21": 2,\n  "\u{1F600}": 1\n}');
  });

  it.each([
    [1500, "1500"],
    [new JsonFloat(1500), "1500.0"],
    [0.5, "0.5"],
    [-0.25, "-0.25"],
    [new JsonFloat(0), "0.0"],
    [0.0001, "0.0001"],
    [0.00001, "1e-05"],
    [1.5e300, "1.5e+300"],
    [new JsonFloat(1e16), "1e+16"],
    [new JsonFloat(123456789012345), "123456789012345.0"],
    [123456.789, "123456.789"],
    [Number.NaN, "null"],
    [18446744073709551615n, "18446744073709551615"],
  ])("writes the number %s as %s", (value, text) => {
    expect(storedJsonText(value)).toBe(text);
  });

  it("escapes only quotes, backslashes and control characters", () => {
    expect(storedJsonText('"\\\n\u0001\u007f/é')).toBe('"\\"\\\\\\n\\u0001\u007f/é"');
  });
});

describe("readStoredJson", () => {
  it("keeps floats written as whole numbers and large integers", () => {
    const value = readStoredJson('{"a": 2.0, "b": 2, "c": 18446744073709551615, "a2": 2.5}') as Record<
      string,
      unknown
    >;
    expect(value.a).toEqual(new JsonFloat(2));
    expect(value.b).toBe(2);
    expect(value.c).toBe(18446744073709551615n);
    expect(value.a2).toBe(2.5);
    expect(storedJsonText(value)).toBe('{\n  "a": 2.0,\n  "a2": 2.5,\n  "b": 2,\n  "c": 18446744073709551615\n}');
  });

  it("keeps the later value of a repeated key", () => {
    expect(readStoredJson('{"a": 1, "a": 2}')).toEqual({ a: 2 });
  });

  it.each(['{"a": 1', "[1,]", "01", '{"a" 1}', "1 2", ""])("refuses the malformed text %j", (text) => {
    expect(() => readStoredJson(text)).toThrow(SyntaxError);
  });
});
