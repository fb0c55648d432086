// The samples of an MP4 or QuickTime file's tracks (where each lies in the file, when it plays,
// which are key frames), read from the movie header's sample tables and from the fragments of a
// fragmented file, so that the page can decode a part of a track without reading the rest.
import { boxType, childBoxes, childrenOf, findBox, readUint32, type Box } from "./boxes";

export interface MediaSample {
  offset: number;
  size: number;
  // In the track's time scale; the presentation time already has the edit list's start taken off.
  decodeTime: number;
  presentationTime: number;
  duration: number;
  key: boolean;
}

export interface MediaTrack {
  id: number;
  kind: "video" | "audio" | "other";
  // The sample entry's type: "avc1", "hvc1", "mp4a", "ac-3", …
  format: string;
  // The codec string WebCodecs takes, where the reader knows how to write it.
  codec?: string;
  // avcC, hvcC or the AAC AudioSpecificConfig.
  description?: Uint8Array;
  timescale: number;
  width: number;
  height: number;
  sampleRate: number;
  channelCount: number;
  // How far clockwise the track's pictures are turned for showing, by its header's matrix.
  rotation: 0 | 90 | 180 | 270;
  // Samples in decode order.
  samples: MediaSample[];
}

export interface Movie {
  tracks: MediaTrack[];
}

// Random access to a file's bytes.
export interface ByteReader {
  size: number;
  read(start: number, end: number): Promise<Uint8Array>;
}

export function bytesReader(bytes: Uint8Array): ByteReader {
  return { size: bytes.byteLength, read: async (start, end) => bytes.subarray(start, Math.min(end, bytes.byteLength)) };
}

export class MovieFormatError extends Error {}

const fail = (what: string): never => {
  throw new MovieFormatError(`The video file's ${what} could not be read.`);
};

class Cursor {
  private view: DataView;
  constructor(
    readonly bytes: Uint8Array,
    public at: number,
    readonly end: number,
  ) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  need(count: number): void {
    if (this.at + count > this.end) fail("sample tables");
  }
  u8(): number {
    this.need(1);
    return this.bytes[this.at++];
  }
  u16(): number {
    this.need(2);
    const value = this.view.getUint16(this.at);
    this.at += 2;
    return value;
  }
  u32(): number {
    this.need(4);
    const value = this.view.getUint32(this.at);
    this.at += 4;
    return value;
  }
  i32(): number {
    this.need(4);
    const value = this.view.getInt32(this.at);
    this.at += 4;
    return value;
  }
  u64(): number {
    const high = this.u32();
    return high * 2 ** 32 + this.u32();
  }
  skip(count: number): void {
    this.need(count);
    this.at += count;
  }
}

const contentOf = (bytes: Uint8Array, box: Box) => new Cursor(bytes, box.contentStart, box.start + box.size);

function fullBox(bytes: Uint8Array, box: Box): { version: number; flags: number; cursor: Cursor } {
  const cursor = contentOf(bytes, box);
  const word = cursor.u32();
  return { version: word >>> 24, flags: word & 0xffffff, cursor };
}

const child = (bytes: Uint8Array, box: Box | undefined, ...path: string[]): Box | undefined => {
  let current = box;
  for (const type of path) current = current && findBox(childrenOf(bytes, current), type);
  return current;
};

const hex = (value: number, digits = 2) => value.toString(16).toUpperCase().padStart(digits, "0");

function avcCodec(avcC: Uint8Array): string | undefined {
  return avcC.byteLength >= 4 ? `avc1.${hex(avcC[1])}${hex(avcC[2])}${hex(avcC[3])}` : undefined;
}

function hevcCodec(format: string, hvcC: Uint8Array): string | undefined {
  if (hvcC.byteLength < 13) return undefined;
  const space = ["", "A", "B", "C"][hvcC[1] >> 6];
  const tier = hvcC[1] & 0x20 ? "H" : "L";
  const profile = hvcC[1] & 0x1f;
  let compatibility = readUint32(hvcC, 2);
  let reversed = 0;
  for (let bit = 0; bit < 32; bit++, compatibility >>>= 1) reversed = (reversed << 1) | (compatibility & 1);
  const constraints = Array.from(hvcC.subarray(6, 12));
  while (constraints.length > 0 && constraints[constraints.length - 1] === 0) constraints.pop();
  const tail = constraints.map((value) => `.${hex(value)}`).join("");
  return `${format}.${space}${profile}.${(reversed >>> 0).toString(16).toUpperCase()}.${tier}${hvcC[12]}${tail}`;
}

// The length field of an MPEG-4 descriptor: up to four bytes of seven bits each.
function descriptorLength(cursor: Cursor): number {
  let length = 0;
  for (let i = 0; i < 4; i++) {
    const byte = cursor.u8();
    length = (length << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) break;
  }
  return length;
}

// The AudioSpecificConfig and the object type of an "esds" box.
function readEsds(bytes: Uint8Array, esds: Box): { objectType: number; config?: Uint8Array } | undefined {
  const { cursor } = fullBox(bytes, esds);
  if (cursor.u8() !== 3) return undefined;
  descriptorLength(cursor);
  cursor.skip(2);
  const flags = cursor.u8();
  if (flags & 0x80) cursor.skip(2);
  if (flags & 0x40) cursor.skip(cursor.u8());
  if (flags & 0x20) cursor.skip(2);
  if (cursor.u8() !== 4) return undefined;
  descriptorLength(cursor);
  const objectType = cursor.u8();
  cursor.skip(12);
  if (cursor.at >= cursor.end || cursor.u8() !== 5) return { objectType };
  const length = descriptorLength(cursor);
  cursor.need(length);
  return { objectType, config: bytes.slice(cursor.at, cursor.at + length) };
}

// The channel count of an AAC AudioSpecificConfig (five bits of object type, four of sampling
// frequency index, four of channel configuration), or undefined when it does not say one. The
// sample entry's own count is 2 for every AAC stream some writers make, FFmpeg's among them.
function aacChannels(config: Uint8Array): number | undefined {
  const objectType = config[0] >> 3;
  const frequencyIndex = ((config[0] & 7) << 1) | (config[1] >> 7);
  if (objectType === 31 || frequencyIndex === 15) return undefined;
  return [undefined, 1, 2, 3, 4, 5, 6, 8][(config[1] >> 3) & 0x0f];
}

interface SampleEntry {
  format: string;
  codec?: string;
  description?: Uint8Array;
  width: number;
  height: number;
  sampleRate: number;
  channelCount: number;
}

function readSampleEntry(bytes: Uint8Array, stsd: Box, kind: MediaTrack["kind"]): SampleEntry {
  const entries = childBoxes(bytes, stsd.contentStart + 8, stsd.start + stsd.size);
  const entry = entries?.[0] ?? fail("sample description");
  const format = entry.type;
  const read: SampleEntry = { format, width: 0, height: 0, sampleRate: 0, channelCount: 0 };
  const content = contentOf(bytes, entry);
  const inner = (offset: number) => childBoxes(bytes, entry.contentStart + offset, entry.start + entry.size) ?? [];
  if (kind === "video") {
    content.skip(24);
    read.width = content.u16();
    read.height = content.u16();
    const boxes = inner(78);
    const config = findBox(boxes, "avcC") ?? findBox(boxes, "hvcC");
    if (config) {
      read.description = bytes.slice(config.contentStart, config.start + config.size);
      read.codec = config.type === "avcC" ? avcCodec(read.description) : hevcCodec(format, read.description);
    }
  } else if (kind === "audio") {
    content.skip(8);
    const version = content.u16();
    content.skip(6);
    read.channelCount = content.u16();
    content.skip(6);
    read.sampleRate = content.u32() >>> 16;
    const boxes = inner(28 + (version === 1 ? 16 : version === 2 ? 36 : 0));
    const wave = findBox(boxes, "wave");
    const esds = findBox(boxes, "esds") ?? (wave && findBox(childrenOf(bytes, wave), "esds"));
    const opus = findBox(boxes, "dOps");
    if (format === "mp4a" && esds) {
      const es = readEsds(bytes, esds);
      if (es?.objectType === 0x40 && es.config && es.config.byteLength >= 2) {
        read.description = es.config;
        read.codec = `mp4a.40.${es.config[0] >> 3}`;
        const channels = aacChannels(es.config);
        if (channels) read.channelCount = channels;
      } else if (es?.objectType === 0x6b || es?.objectType === 0x69) {
        read.codec = "mp3";
      }
    } else if (format === "Opus" && opus) {
      read.codec = "opus";
    }
  }
  return read;
}

// The quarter turn a track header's matrix gives its pictures, from its first row (a, b) in 16.16
// fixed point: a turn clockwise by 90 degrees is a = 0, b = 1.
function matrixRotation(a: number, b: number): MediaTrack["rotation"] {
  if (a === 0 && b === 0) return 0;
  const quarters = Math.round(Math.atan2(b, a) / (Math.PI / 2));
  return ((((quarters % 4) + 4) % 4) * 90) as MediaTrack["rotation"];
}

interface TrackDefaults {
  duration: number;
  size: number;
  flags: number;
}

const isKeyFlags = (flags: number) => !(flags & 0x00010000);

// The media time that plays at the movie's start, in the track's time scale: the first edit's,
// less the empty edits before it, which delay the track's start (a negative start puts the
// track's first sample that much after the movie's start).
function editStart(bytes: Uint8Array, trak: Box, movieTimescale: number, timescale: number): number {
  const elst = child(bytes, trak, "edts", "elst");
  if (!elst) return 0;
  const { version, cursor } = fullBox(bytes, elst);
  const count = cursor.u32();
  let delay = 0;
  for (let i = 0; i < count; i++) {
    const segment = version === 1 ? cursor.u64() : cursor.u32();
    const time = version === 1 ? cursor.i32() * 2 ** 32 + cursor.u32() : cursor.i32();
    cursor.skip(4);
    if (time >= 0) return time - Math.round((delay * timescale) / (movieTimescale || timescale));
    delay += segment;
  }
  return 0;
}

function tableSamples(bytes: Uint8Array, stbl: Box, start: number): MediaSample[] {
  const box = (type: string) => child(bytes, stbl, type);
  const stsz = box("stsz") ?? box("stz2");
  const stts = box("stts");
  const stsc = box("stsc");
  const chunkOffsets = box("stco") ?? box("co64");
  if (!stsz || !stts || !stsc || !chunkOffsets) return [];

  const sizes = fullBox(bytes, stsz).cursor;
  const constantSize = sizes.u32();
  const count = sizes.u32();
  const samples: MediaSample[] = new Array(count);

  const times = fullBox(bytes, stts).cursor;
  let index = 0;
  let time = 0;
  for (let entries = times.u32(); entries > 0; entries--) {
    const run = times.u32();
    const delta = times.u32();
    for (let i = 0; i < run && index < count; i++, index++) {
      samples[index] = { offset: 0, size: 0, decodeTime: time, presentationTime: time - start, duration: delta, key: true };
      time += delta;
    }
  }
  if (index < count) fail("sample times");
  for (let i = 0; i < count; i++) samples[i].size = constantSize || sizes.u32();

  const ctts = box("ctts");
  if (ctts) {
    const { version, cursor } = fullBox(bytes, ctts);
    let at = 0;
    for (let entries = cursor.u32(); entries > 0 && at < count; entries--) {
      const run = cursor.u32();
      const offset = version === 1 ? cursor.i32() : cursor.u32();
      for (let i = 0; i < run && at < count; i++, at++) samples[at].presentationTime += offset;
    }
  }
  const stss = box("stss");
  if (stss) {
    const cursor = fullBox(bytes, stss).cursor;
    for (const sample of samples) sample.key = false;
    for (let entries = cursor.u32(); entries > 0; entries--) {
      const number = cursor.u32();
      if (number >= 1 && number <= count) samples[number - 1].key = true;
    }
  }

  const offsets = fullBox(bytes, chunkOffsets).cursor;
  const chunkCount = offsets.u32();
  const chunks = Array.from({ length: chunkCount }, () => (chunkOffsets.type === "co64" ? offsets.u64() : offsets.u32()));
  const runs = fullBox(bytes, stsc).cursor;
  const runCount = runs.u32();
  const firstChunks: number[] = [];
  const perChunk: number[] = [];
  for (let i = 0; i < runCount; i++) {
    firstChunks.push(runs.u32() - 1);
    perChunk.push(runs.u32());
    runs.skip(4);
  }
  let sample = 0;
  for (let run = 0; run < runCount; run++) {
    const last = run + 1 < runCount ? firstChunks[run + 1] : chunkCount;
    for (let chunk = firstChunks[run]; chunk < last && sample < count; chunk++) {
      let offset = chunks[chunk] ?? fail("chunk offsets");
      for (let i = 0; i < perChunk[run] && sample < count; i++, sample++) {
        samples[sample].offset = offset;
        offset += samples[sample].size;
      }
    }
  }
  return samples;
}

interface TrackState {
  track: MediaTrack;
  start: number;
  defaults: TrackDefaults;
  // Where the next fragment's samples begin in decode time.
  nextDecodeTime: number;
}

function readMoov(bytes: Uint8Array, moov: Box): TrackState[] {
  const movie = childrenOf(bytes, moov) ?? fail("movie header");
  const defaults = new Map<number, TrackDefaults>();
  for (const trex of childrenOf(bytes, findBox(movie, "mvex") ?? moov)?.filter((box) => box.type === "trex") ?? []) {
    const { cursor } = fullBox(bytes, trex);
    const id = cursor.u32();
    cursor.skip(4);
    defaults.set(id, { duration: cursor.u32(), size: cursor.u32(), flags: cursor.u32() });
  }
  const mvhd = findBox(movie, "mvhd");
  let movieTimescale = 0;
  if (mvhd) {
    const header = fullBox(bytes, mvhd);
    header.cursor.skip(header.version === 1 ? 16 : 8);
    movieTimescale = header.cursor.u32();
  }
  const states: TrackState[] = [];
  for (const trak of movie.filter((box) => box.type === "trak")) {
    const tkhd = child(bytes, trak, "tkhd");
    const mdia = child(bytes, trak, "mdia");
    const mdhd = child(bytes, mdia, "mdhd");
    const hdlr = child(bytes, mdia, "hdlr");
    const stbl = child(bytes, mdia, "minf", "stbl");
    const stsd = child(bytes, stbl, "stsd");
    if (!tkhd || !mdhd || !hdlr || !stbl || !stsd) continue;
    const header = fullBox(bytes, tkhd);
    header.cursor.skip(header.version === 1 ? 16 : 8);
    const id = header.cursor.u32();
    // Reserved, duration, reserved, layer, group, volume, reserved; then the matrix's a and b.
    header.cursor.skip(4 + (header.version === 1 ? 8 : 4) + 8 + 8);
    const rotation = matrixRotation(header.cursor.i32(), header.cursor.i32());
    const media = fullBox(bytes, mdhd);
    media.cursor.skip(media.version === 1 ? 16 : 8);
    const timescale = media.cursor.u32();
    if (!timescale) continue;
    const handler = boxType(bytes, hdlr.contentStart + 8);
    const kind = handler === "vide" ? "video" : handler === "soun" ? "audio" : "other";
    const entry = readSampleEntry(bytes, stsd, kind);
    const start = editStart(bytes, trak, movieTimescale, timescale);
    const samples = tableSamples(bytes, stbl, start);
    const last = samples[samples.length - 1];
    states.push({
      track: { id, kind, timescale, ...entry, rotation, samples },
      start,
      defaults: defaults.get(id) ?? { duration: 0, size: 0, flags: 0 },
      nextDecodeTime: last ? last.decodeTime + last.duration : 0,
    });
  }
  return states;
}

function readMoof(bytes: Uint8Array, moof: Box, fileOffset: number, states: Map<number, TrackState>): void {
  let previousEnd = fileOffset;
  for (const traf of childrenOf(bytes, moof)?.filter((box) => box.type === "traf") ?? []) {
    const tfhd = child(bytes, traf, "tfhd");
    if (!tfhd) continue;
    const head = fullBox(bytes, tfhd);
    const state = states.get(head.cursor.u32());
    if (!state) continue;
    let base = head.flags & 0x020000 ? fileOffset : previousEnd;
    if (head.flags & 0x01) base = head.cursor.u64();
    if (head.flags & 0x02) head.cursor.skip(4);
    const duration = head.flags & 0x08 ? head.cursor.u32() : state.defaults.duration;
    const size = head.flags & 0x10 ? head.cursor.u32() : state.defaults.size;
    const flags = head.flags & 0x20 ? head.cursor.u32() : state.defaults.flags;
    const tfdt = child(bytes, traf, "tfdt");
    if (tfdt) {
      const { version, cursor } = fullBox(bytes, tfdt);
      state.nextDecodeTime = version === 1 ? cursor.u64() : cursor.u32();
    }
    for (const trun of childrenOf(bytes, traf)?.filter((box) => box.type === "trun") ?? []) {
      const run = fullBox(bytes, trun);
      const count = run.cursor.u32();
      let offset = run.flags & 0x01 ? base + run.cursor.i32() : previousEnd;
      const firstFlags = run.flags & 0x04 ? run.cursor.u32() : undefined;
      for (let i = 0; i < count; i++) {
        const sampleDuration = run.flags & 0x100 ? run.cursor.u32() : duration;
        const sampleSize = run.flags & 0x200 ? run.cursor.u32() : size;
        const sampleFlags = run.flags & 0x400 ? run.cursor.u32() : i === 0 && firstFlags !== undefined ? firstFlags : flags;
        const composition = run.flags & 0x800 ? (run.version === 0 ? run.cursor.u32() : run.cursor.i32()) : 0;
        const decodeTime = state.nextDecodeTime;
        state.track.samples.push({
          offset,
          size: sampleSize,
          decodeTime,
          presentationTime: decodeTime + composition - state.start,
          duration: sampleDuration,
          key: state.track.kind !== "video" || isKeyFlags(sampleFlags),
        });
        offset += sampleSize;
        state.nextDecodeTime += sampleDuration;
      }
      previousEnd = offset;
    }
  }
}

const windowBytes = 16_384;

// Reads the movie header and every fragment header, walking the file's top-level boxes.
export async function readMovie(reader: ByteReader): Promise<Movie> {
  let states: Map<number, TrackState> | undefined;
  let position = 0;
  while (position + 8 <= reader.size) {
    const window = await reader.read(position, Math.min(reader.size, position + windowBytes));
    let at = 0;
    while (at + 8 <= window.byteLength) {
      let size = readUint32(window, at);
      const type = boxType(window, at + 4);
      if (size === 1) {
        if (at + 16 > window.byteLength) break;
        size = readUint32(window, at + 8) * 2 ** 32 + readUint32(window, at + 12);
      } else if (size === 0) {
        size = reader.size - position - at;
      }
      if (size < 8) fail("layout");
      const boxStart = position + at;
      if (type === "moov" || type === "moof") {
        const whole = at + size <= window.byteLength ? window.subarray(at, at + size) : await reader.read(boxStart, boxStart + size);
        if (whole.byteLength < size) fail("layout");
        const box = (childBoxes(whole, 0, size) ?? fail("layout"))[0];
        if (type === "moov") states = new Map(readMoov(whole, box).map((state) => [state.track.id, state]));
        else if (states) readMoof(whole, box, boxStart, states);
        else fail("fragment order");
      }
      at += size;
      if (at > window.byteLength) break;
    }
    position += at;
  }
  if (!states) fail("movie header");
  return { tracks: [...states!.values()].map((state) => state.track) };
}

// Times in seconds from the track's time scale, and back.
export const secondsOf = (track: MediaTrack, time: number) => time / track.timescale;

// The samples to decode so that every picture shown from `startSeconds` to `endSeconds` comes out:
// from the key frame at or before the first of them, in decode order, to the last sample that
// shows before the end. Undefined when no sample shows in the range.
export function decodeSpan(track: MediaTrack, startSeconds: number, endSeconds: number): { first: number; last: number } | undefined {
  const { samples, timescale } = track;
  if (samples.length === 0) return undefined;
  const start = startSeconds * timescale;
  const end = endSeconds * timescale;
  // The sample showing at the start: the latest presentation at or before it (or the earliest one).
  let showing = -1;
  let earliest = 0;
  let lead = 0;
  for (let i = 0; i < samples.length; i++) {
    const time = samples[i].presentationTime;
    if (time <= start + 1e-6 * timescale && (showing < 0 || time > samples[showing].presentationTime)) showing = i;
    if (time < samples[earliest].presentationTime) earliest = i;
    lead = Math.max(lead, samples[i].decodeTime - samples[i].presentationTime);
  }
  if (showing < 0) showing = earliest;
  let first = showing;
  while (first > 0 && !samples[first].key) first--;
  // A picture decoded later may still show before the start (B-frames): begin no later than any
  // sample that shows in the range.
  let last = -1;
  for (let i = first; i < samples.length; i++) {
    const sample = samples[i];
    if (sample.decodeTime - lead >= end) break;
    if (sample.presentationTime < end && sample.presentationTime + sample.duration > start) last = i;
  }
  if (last < showing) last = showing;
  return { first, last };
}
