import { describe, expect, test } from "vitest";
import { skipAacPriming } from "./aacPriming";
import { childBoxes, readUint32 } from "./boxes";
import { withQuickTimeFileType } from "./quickTime";

const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));
const u32 = (value: number) => [(value >>> 24) & 255, (value >>> 16) & 255, (value >>> 8) & 255, value & 255];

function box(type: string, ...content: number[][]): number[] {
  const body = content.flat();
  return [...u32(8 + body.length), ...ascii(type), ...body];
}

// version/flags, creation, modification, then the named fields.
const mvhd = (timescale: number, duration: number, version = 0) =>
  box("mvhd", [version, 0, 0, 0], u32(0), u32(0), u32(timescale), u32(duration), new Array(80).fill(0));
const tkhd = (id: number, duration: number) => box("tkhd", [0, 0, 0, 3], u32(0), u32(0), u32(id), u32(0), u32(duration), new Array(60).fill(0));
const mdhd = (timescale: number, duration: number, version = 0) => box("mdhd", [version, 0, 0, 0], u32(0), u32(0), u32(timescale), u32(duration), [0x55, 0xc4, 0, 0]);
const hdlr = (kind: string) => box("hdlr", [0, 0, 0, 0], u32(0), ascii(kind), new Array(12).fill(0), [0]);
const track = (id: number, kind: string, tkhdDuration: number, timescale: number, mediaDuration: number, extra: number[][] = []) =>
  box("trak", tkhd(id, tkhdDuration), ...extra, box("mdia", mdhd(timescale, mediaDuration), hdlr(kind), box("minf")));

interface Layout {
  mvhdVersion?: number;
  freeSize?: number;
  soundMediaDuration?: number;
  soundEdts?: boolean;
  order?: string[];
}

function movie(layout: Layout = {}): Uint8Array {
  const video = track(1, "vide", 2000, 15360, 30720);
  const sound = track(2, "soun", 2100, 48000, layout.soundMediaDuration ?? 98112, layout.soundEdts ? [box("edts")] : []);
  const parts: Record<string, number[]> = {
    ftyp: box("ftyp", ascii("isom"), u32(512), ascii("isom"), ascii("avc1")),
    moov: box("moov", mvhd(1000, 2100, layout.mvhdVersion ?? 0), video, sound),
    free: box("free", new Array((layout.freeSize ?? 100) - 8).fill(0)),
    mdat: box("mdat", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]),
  };
  return new Uint8Array((layout.order ?? ["ftyp", "moov", "free", "mdat"]).flatMap((name) => parts[name]));
}

function findPath(bytes: Uint8Array, path: string[], start = 0, end = bytes.byteLength): { start: number; size: number } {
  const boxes = childBoxes(bytes, start, end)!;
  const [first, ...rest] = path;
  const found = boxes.filter((candidate) => candidate.type === first.split("#")[0])[Number(first.split("#")[1] ?? 0)];
  return rest.length === 0 ? found : findPath(bytes, rest, found.contentStart, found.start + found.size);
}

describe("AAC priming", () => {
  test("adds a 36-byte edit list after the sound track's header and shrinks free by as much", () => {
    const original = movie();
    const patched = skipAacPriming(original);
    expect(patched.byteLength).toBe(original.byteLength);
    const mdatAt = original.byteLength - 18;
    expect([...patched.subarray(mdatAt)]).toEqual([...original.subarray(mdatAt)]);

    const oldMoov = findPath(original, ["moov"]);
    expect(findPath(patched, ["moov"]).size).toBe(oldMoov.size + 36);
    expect(findPath(patched, ["free"]).size).toBe(100 - 36);
    expect(findPath(patched, ["free"]).start).toBe(oldMoov.start + oldMoov.size + 36);
    expect(findPath(patched, ["moov", "trak#1"]).size).toBe(findPath(original, ["moov", "trak#1"]).size + 36);

    const trak = findPath(patched, ["moov", "trak#1"]);
    const children = childBoxes(patched, trak.start + 8, trak.start + trak.size)!.map((child) => child.type);
    expect(children).toEqual(["tkhd", "edts", "mdia"]);
    const edts = findPath(patched, ["moov", "trak#1", "edts"]);
    expect(edts.size).toBe(36);
    const elst = edts.start + 8;
    expect(readUint32(patched, elst)).toBe(28);
    expect(String.fromCharCode(...patched.subarray(elst + 4, elst + 8))).toBe("elst");
    const segment = Math.round(((98112 - 2112) * 1000) / 48000);
    expect(readUint32(patched, elst + 12)).toBe(1);
    expect(readUint32(patched, elst + 16)).toBe(segment);
    expect(readUint32(patched, elst + 20)).toBe(2112);
    expect([...patched.subarray(elst + 24, elst + 28)]).toEqual([0, 1, 0, 0]);

    const soundHeader = findPath(patched, ["moov", "trak#1", "tkhd"]);
    expect(readUint32(patched, soundHeader.start + 28)).toBe(segment);
    const movieHeader = findPath(patched, ["moov", "mvhd"]);
    expect(readUint32(patched, movieHeader.start + 24)).toBe(Math.max(segment, 2000));
  });

  test.each([
    ["the movie header is of version 1", { mvhdVersion: 1 }],
    ["free is smaller than 44 bytes", { freeSize: 43 }],
    ["the sound is not longer than the priming", { soundMediaDuration: 2112 }],
    ["the sound track already has an edit list", { soundEdts: true }],
    ["free does not follow the movie box", { order: ["ftyp", "moov", "mdat", "free"] }],
    ["the movie box comes after the media", { order: ["ftyp", "free", "mdat", "moov"] }],
  ])("leaves the file unchanged when %s", (_name, layout) => {
    const original = movie(layout);
    expect([...skipAacPriming(original)]).toEqual([...original]);
  });

  test("leaves a file without boxes unchanged", () => {
    const bytes = new Uint8Array([1, 2, 3]);
    expect(skipAacPriming(bytes)).toBe(bytes);
  });
});

describe("QuickTime file type", () => {
  test("names the QuickTime brand, minor version and first compatible brand", () => {
    const patched = withQuickTimeFileType(movie());
    expect(String.fromCharCode(...patched.subarray(8, 12))).toBe("qt  ");
    expect([...patched.subarray(12, 16)]).toEqual([0, 0, 2, 0]);
    expect(String.fromCharCode(...patched.subarray(16, 20))).toBe("qt  ");
    expect(String.fromCharCode(...patched.subarray(20, 24))).toBe("avc1");
    expect([...patched.subarray(24)]).toEqual([...movie().subarray(24)]);
  });

  test.each([
    ["a file without a leading ftyp", new Uint8Array(box("moov", new Array(20).fill(0)))],
    ["an ftyp box larger than 32 bytes", new Uint8Array(box("ftyp", new Array(30).fill(0)))],
    ["a file shorter than its box", new Uint8Array(box("ftyp", new Array(12).fill(0))).subarray(0, 12)],
  ])("refuses %s", (_name, bytes) => {
    expect(() => withQuickTimeFileType(bytes)).toThrow("The QuickTime header could not be written.");
  });
});
