// The samples of a WebM (Matroska) file's tracks, read from its clusters a window at a time, so
// that a long WebM recording is decoded range by range like an MP4 one instead of whole.
import type { ByteReader, MediaTrack, Movie } from "../mp4/sampleTable";
import { children, readElement, readUnsigned, type Element } from "./webmDuration";

const ebmlId = 0x1a45dfa3;
const segmentId = 0x18538067;
const infoId = 0x1549a966;
const timecodeScaleId = 0x2ad7b1;
const tracksId = 0x1654ae6b;
const trackEntryId = 0xae;
const trackNumberId = 0xd7;
const trackTypeId = 0x83;
const codecIdId = 0x86;
const codecPrivateId = 0x63a2;
const videoId = 0xe0;
const pixelWidthId = 0xb0;
const pixelHeightId = 0xba;
const audioId = 0xe1;
const samplingFrequencyId = 0xb5;
const channelsId = 0x9f;
const clusterId = 0x1f43b675;
const timecodeId = 0xe7;
const simpleBlockId = 0xa3;
const blockGroupId = 0xa0;
const blockId = 0xa1;
const referenceBlockId = 0xfb;
// Elements that only stand at the top of a segment: one of them ends a cluster of unknown size.
const topLevelIds = new Set([clusterId, 0x1c53bb6b, 0x1254c367, 0x1043a770, 0x1941a469, 0x114d9b74, infoId, tracksId]);

const windowBytes = 1 << 20;

function fail(what: string): never {
  throw new Error(`The WebM file could not be read (${what}).`);
}

// The file read front to back through a window of a megabyte, whatever its length.
class Window {
  private bytes: Uint8Array = new Uint8Array(0);
  private start = 0;
  constructor(private readonly reader: ByteReader) {}

  get size() {
    return this.reader.size;
  }

  // At least `length` bytes from `offset` (fewer only at the end of the file), and where they start.
  async at(offset: number, length: number): Promise<{ bytes: Uint8Array; base: number }> {
    if (offset < this.start || offset + length > this.start + this.bytes.byteLength) {
      const end = Math.min(this.reader.size, offset + Math.max(length, windowBytes));
      this.bytes = await this.reader.read(offset, end);
      this.start = offset;
    }
    return { bytes: this.bytes, base: this.start };
  }

  async element(offset: number): Promise<Element | undefined> {
    const { bytes, base } = await this.at(offset, 16);
    const element = readElement(bytes, offset - base);
    if (!element) return undefined;
    const shift = (at: number) => at + base;
    return { ...element, start: shift(element.start), sizeStart: shift(element.sizeStart), dataStart: shift(element.dataStart) };
  }

  async whole(element: Element): Promise<Uint8Array> {
    const size = element.dataSize ?? fail("size");
    const { bytes, base } = await this.at(element.start, element.dataStart - element.start + size);
    return bytes.subarray(element.start - base, element.dataStart - base + size);
  }
}

function find(bytes: Uint8Array, within: Element, id: number): Element | undefined {
  return children(bytes, within.dataStart, within.dataStart + (within.dataSize ?? 0)).find((element) => element.id === id);
}

function readFloat(bytes: Uint8Array, element: Element): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset + element.dataStart, element.dataSize);
  return element.dataSize === 4 ? view.getFloat32(0) : view.getFloat64(0);
}

const text = (bytes: Uint8Array, element: Element) =>
  new TextDecoder().decode(bytes.subarray(element.dataStart, element.dataStart + (element.dataSize ?? 0))).replace(/\0+$/, "");

// The codec strings WebCodecs takes for the codecs recorders write into WebM.
const codecStrings: Record<string, string> = { V_VP9: "vp09.00.10.08", V_VP8: "vp8", A_OPUS: "opus" };

function trackOf(bytes: Uint8Array, entry: Element): MediaTrack | undefined {
  const field = (id: number) => find(bytes, entry, id);
  const number = field(trackNumberId);
  const type = field(trackTypeId);
  const codecId = field(codecIdId);
  if (!number || !type || !codecId) return undefined;
  const kind = readUnsigned(bytes, type) === 1 ? "video" : readUnsigned(bytes, type) === 2 ? "audio" : "other";
  const codecName = text(bytes, codecId);
  const priv = field(codecPrivateId);
  const video = field(videoId);
  const audio = field(audioId);
  const inVideo = (id: number) => (video ? find(bytes, video, id) : undefined);
  const inAudio = (id: number) => (audio ? find(bytes, audio, id) : undefined);
  const width = inVideo(pixelWidthId);
  const height = inVideo(pixelHeightId);
  const rate = inAudio(samplingFrequencyId);
  const channels = inAudio(channelsId);
  return {
    id: readUnsigned(bytes, number),
    kind,
    format: codecName,
    codec: codecStrings[codecName],
    description: priv && priv.dataSize ? bytes.slice(priv.dataStart, priv.dataStart + priv.dataSize) : undefined,
    timescale: 1000,
    rotation: 0,
    width: width ? readUnsigned(bytes, width) : 0,
    height: height ? readUnsigned(bytes, height) : 0,
    sampleRate: rate ? readFloat(bytes, rate) : 0,
    channelCount: channels ? readUnsigned(bytes, channels) : 0,
    samples: [],
  };
}

// The most bytes a block's header and lace sizes are read from.
const blockHeaderBytes = 4096;

// The sizes of a laced block's frames from its lace header at `at` (after the frame count), for
// `count` frames whose data and header take `total` bytes from `at` on; and where the data begins.
function laceSizes(bytes: Uint8Array, at: number, lacing: number, count: number, total: number): { sizes: number[]; header: number } {
  const start = at;
  const sizes: number[] = [];
  const need = (index: number) => (index < bytes.byteLength ? bytes[index] : fail("block"));
  if (lacing === 0x02) {
    // Xiph: each size but the last as a run of 255s and the byte that ends it.
    for (let frame = 0; frame < count - 1; frame++) {
      let size = 0;
      let byte: number;
      do {
        byte = need(at++);
        size += byte;
      } while (byte === 255);
      sizes.push(size);
    }
  } else if (lacing === 0x06) {
    // EBML: the first size as a number, each next one as a signed difference from the one before.
    const number = () => {
      const first = need(at);
      const length = Math.clz32(first) - 23;
      if (first === 0 || length > 8) fail("block");
      let value = first & (0xff >> length);
      for (let i = 1; i < length; i++) value = value * 256 + need(at + i);
      at += length;
      return { value, length };
    };
    for (let frame = 0; frame < count - 1; frame++) {
      const { value, length } = number();
      sizes.push(frame === 0 ? value : sizes[frame - 1] + value - (2 ** (7 * length - 1) - 1));
    }
  } else {
    // Fixed: frames of one size.
    const each = total / count;
    if (!Number.isInteger(each)) fail("block");
    return { sizes: Array.from({ length: count }, () => each), header: 0 };
  }
  const header = at - start;
  const rest = total - header - sizes.reduce((sum, size) => sum + size, 0);
  if (rest < 0 || sizes.some((size) => size < 0)) fail("block");
  sizes.push(rest);
  return { sizes, header };
}

// A block's frames: where each one's data lies, their track and time (the frames of a laced block
// share its time).
async function blockSamples(file: Window, block: Element, clusterTime: number, key: boolean | undefined) {
  const blockSize = block.dataSize ?? fail("block size");
  const { bytes, base } = await file.at(block.dataStart, Math.min(blockSize, blockHeaderBytes));
  const at = block.dataStart - base;
  const first = bytes[at];
  const length = Math.clz32(first) - 23;
  if (first === 0 || length > 4) fail("block");
  let track = first & (0xff >> length);
  for (let i = 1; i < length; i++) track = track * 256 + bytes[at + i];
  const relative = new DataView(bytes.buffer, bytes.byteOffset + at + length, 2).getInt16(0);
  const flags = bytes[at + length + 2];
  const header = length + 3;
  const lacing = flags & 0x06;
  const frame = { track, time: clusterTime + relative, key: key ?? (flags & 0x80) !== 0 };
  if (lacing === 0) return [{ ...frame, offset: block.dataStart + header, size: blockSize - header }];
  const count = (at + header < bytes.byteLength ? bytes[at + header] : fail("block")) + 1;
  const laces = laceSizes(bytes, at + header + 1, lacing, count, blockSize - header - 1);
  let offset = block.dataStart + header + 1 + laces.header;
  return laces.sizes.map((size) => {
    const sample = { ...frame, offset, size };
    offset += size;
    return sample;
  });
}

// The tracks of a WebM file and every sample of them. Times are in milliseconds of the file's
// time code scale.
export async function readWebmMovie(reader: ByteReader): Promise<Movie> {
  const file = new Window(reader);
  const header = await file.element(0);
  if (!header || header.id !== ebmlId || header.dataSize === undefined) fail("header");
  const segment = await file.element(header.dataStart + header.dataSize);
  if (!segment || segment.id !== segmentId) fail("segment");
  const segmentEnd = segment.dataSize === undefined ? reader.size : Math.min(reader.size, segment.dataStart + segment.dataSize);
  let scale = 1_000_000;
  const tracks = new Map<number, MediaTrack>();

  // The laced blocks read: their track, and where their frames begin and end among its samples.
  const lacedRuns: { track: MediaTrack; first: number; end: number }[] = [];
  const addBlock = async (block: Element, clusterTime: number, key?: boolean) => {
    const frames = await blockSamples(file, block, clusterTime, key);
    const track = tracks.get(frames[0].track);
    if (!track) return;
    const first = track.samples.length;
    for (const sample of frames) {
      if (sample.size < 0) continue;
      const time = (sample.time * scale) / 1_000_000;
      track.samples.push({ offset: sample.offset, size: sample.size, decodeTime: time, presentationTime: time, duration: 0, key: sample.key });
    }
    if (track.samples.length - first > 1) lacedRuns.push({ track, first, end: track.samples.length });
  };

  let offset = segment.dataStart;
  while (offset < segmentEnd) {
    const element = await file.element(offset);
    if (!element) break;
    if (element.id === infoId) {
      const info = await file.whole(element);
      const scaleElement = children(info, element.dataStart - element.start, info.byteLength).find((child) => child.id === timecodeScaleId);
      if (scaleElement) scale = readUnsigned(info, scaleElement);
    } else if (element.id === tracksId) {
      const list = await file.whole(element);
      const local = { ...element, dataStart: element.dataStart - element.start, start: 0 };
      for (const entry of children(list, local.dataStart, local.dataStart + (element.dataSize ?? 0))) {
        if (entry.id !== trackEntryId) continue;
        const track = trackOf(list, entry);
        if (track) tracks.set(track.id, track);
      }
    } else if (element.id === clusterId) {
      const end = element.dataSize === undefined ? segmentEnd : element.dataStart + element.dataSize;
      let clusterTime = 0;
      let at = element.dataStart;
      while (at < end) {
        const child = await file.element(at);
        if (!child || (element.dataSize === undefined && topLevelIds.has(child.id))) break;
        if (child.dataSize === undefined) fail("cluster");
        if (child.id === timecodeId) clusterTime = readUnsigned(await file.whole(child), { ...child, dataStart: child.dataStart - child.start, start: 0 });
        else if (child.id === simpleBlockId) await addBlock(child, clusterTime);
        else if (child.id === blockGroupId) {
          const group = await file.whole(child);
          const local = { ...child, dataStart: child.dataStart - child.start, start: 0 };
          const inner = children(group, local.dataStart, local.dataStart + child.dataSize);
          const block = inner.find((entry) => entry.id === blockId);
          if (block) {
            const key = !inner.some((entry) => entry.id === referenceBlockId);
            await addBlock({ ...block, start: block.start + child.start, sizeStart: block.sizeStart + child.start, dataStart: block.dataStart + child.start }, clusterTime, key);
          }
        }
        at = child.dataStart + child.dataSize;
      }
      offset = at;
      continue;
    }
    if (element.dataSize === undefined) break;
    offset = element.dataStart + element.dataSize;
  }
  if (tracks.size === 0) fail("tracks");
  // The frames of a laced block share its time: they are spread evenly until the next block's.
  for (const { track, first, end } of lacedRuns) {
    const samples = track.samples;
    const next = samples[end]?.presentationTime;
    if (next === undefined) continue;
    const step = (next - samples[first].presentationTime) / (end - first);
    for (let i = first + 1; i < end; i++) samples[i].presentationTime = samples[i].decodeTime = samples[first].presentationTime + step * (i - first);
  }
  // Each sample lasts until the next of its track; the last as long as the one before it.
  for (const track of tracks.values()) {
    const samples = track.samples;
    for (let i = 0; i < samples.length; i++) {
      const next = samples[i + 1];
      samples[i].duration = next ? Math.max(0, next.presentationTime - samples[i].presentationTime) : (samples[i - 1]?.duration ?? 0);
    }
  }
  return { tracks: [...tracks.values()] };
}

// Whether the bytes begin as an EBML (WebM, Matroska) file does.
export function looksLikeWebm(head: Uint8Array): boolean {
  return head.byteLength >= 4 && head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3;
}
