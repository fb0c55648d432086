// A media recorder starved of time can stamp two frames of one track with the same time, which
// FFmpeg-based players and tools refuse ("non monotonically increasing dts"). This raises each such
// block's time to just after the one before it, rewriting its two bytes of relative time in place,
// while the file streams through: sizes never change and no byte is lost or moved.
import { joinedBytes } from "./byteSink";
import { readElement, readUnsigned, type Element } from "./webmDuration";

const ebmlId = 0x1a45dfa3;
const segmentId = 0x18538067;
const clusterId = 0x1f43b675;
const timecodeId = 0xe7;
const simpleBlockId = 0xa3;
const blockGroupId = 0xa0;
const blockId = 0xa1;
// Elements that only stand at the top of a segment: one of them ends a cluster of unknown size.
const topLevelIds = new Set([clusterId, 0x1c53bb6b, 0x1254c367, 0x1043a770, 0x1941a469, 0x114d9b74, 0x1549a966, 0x1654ae6b]);
// The longest element header: an id of up to 4 bytes and a size of up to 8. With this many bytes
// at hand and still no element, the bytes are not laid out as expected.
const longestHeader = 12;

type Place = "header" | "segment" | "top" | "cluster" | "group" | "through";

// Takes a WebM file in parts as they come and answers, for each, the bytes now safe to write.
// It holds back only what it may still change or needs to read (a block's first bytes, a
// cluster's time, an element's header) and everything before the first cluster, which it
// answers as one piece so that the segment's information stands whole in the first bytes out.
export class WebmTimeMender {
  // Bytes taken but not yet answered; `start` is where they stand in the file.
  private held: Uint8Array = new Uint8Array(0);
  private start = 0;
  // How many of the held bytes are read (only before the first cluster are read bytes held).
  private read = 0;
  private place: Place = "header";
  // Bytes of the element at hand that go out unread.
  private skip = 0;
  private headDone = false;
  private segmentEnd = Infinity;
  // Undefined for a cluster of unknown size.
  private clusterEnd: number | undefined;
  private groupEnd = 0;
  private clusterTime = 0;
  // The time of each track's last block.
  private readonly last = new Map<number, number>();

  push(part: Uint8Array): Uint8Array {
    if (part.byteLength === 0) return new Uint8Array(0);
    const bytes = joinedBytes([this.held, part]);
    const done = this.walk(bytes, this.read);
    const out = this.headDone || this.place === "through" ? done : 0;
    this.held = bytes.subarray(out);
    this.start += out;
    this.read = done - out;
    return bytes.subarray(0, out);
  }

  // What is still held, unchanged: the file ended.
  end(): Uint8Array {
    const rest = this.held;
    this.start += rest.byteLength;
    this.held = new Uint8Array(0);
    this.read = 0;
    this.place = "through";
    return rest;
  }

  // Reads on from the held bytes and answers how many of them are settled.
  private walk(bytes: Uint8Array, from: number): number {
    let at = from;
    const file = (offset: number) => this.start + offset;
    for (;;) {
      if (this.place === "through") return bytes.byteLength;
      if (this.skip > 0) {
        const taken = Math.min(this.skip, bytes.byteLength - at);
        at += taken;
        this.skip -= taken;
        if (this.skip > 0) return at;
      }
      if (this.place === "group" && file(at) >= this.groupEnd) this.place = "cluster";
      if (this.place === "cluster" && file(at) >= (this.clusterEnd ?? this.segmentEnd)) this.place = "top";
      if (this.place === "top" && file(at) >= this.segmentEnd) {
        this.place = "through";
        continue;
      }
      if (at >= bytes.byteLength) return at;
      const element = readElement(bytes, at);
      if (!element) {
        if (bytes.byteLength - at >= longestHeader) this.place = "through";
        else return at;
        continue;
      }
      const wholeSize = element.dataSize === undefined ? undefined : element.dataStart + element.dataSize - at;
      switch (this.place) {
        case "header":
          if (element.id !== ebmlId || wholeSize === undefined) this.place = "through";
          else {
            this.skip = wholeSize;
            this.place = "segment";
          }
          continue;
        case "segment":
          if (element.id !== segmentId) this.place = "through";
          else {
            this.segmentEnd = element.dataSize === undefined ? Infinity : file(element.dataStart) + element.dataSize;
            at = element.dataStart;
            this.place = "top";
          }
          continue;
        case "top":
          if (element.id === clusterId) {
            // Everything before the first cluster goes out as one piece, this call's.
            this.headDone = true;
            this.clusterEnd = element.dataSize === undefined ? undefined : file(element.dataStart) + element.dataSize;
            this.clusterTime = 0;
            at = element.dataStart;
            this.place = "cluster";
          } else if (wholeSize === undefined) this.place = "through";
          else this.skip = wholeSize;
          continue;
        case "cluster":
          if (this.clusterEnd === undefined && topLevelIds.has(element.id)) {
            this.place = "top";
            continue;
          }
          if (wholeSize === undefined) {
            this.place = "through";
            continue;
          }
          if (element.id === timecodeId) {
            if (bytes.byteLength - at < wholeSize) return at;
            this.clusterTime = readUnsigned(bytes, element);
            this.skip = wholeSize;
          } else if (element.id === simpleBlockId) {
            const read = this.mend(bytes, element);
            if (read === undefined) return at;
            at = read;
            this.skip = wholeSize - (read - element.start);
          } else if (element.id === blockGroupId) {
            this.groupEnd = file(element.dataStart) + element.dataSize!;
            at = element.dataStart;
            this.place = "group";
          } else this.skip = wholeSize;
          continue;
        case "group":
          if (wholeSize === undefined) {
            this.place = "through";
            continue;
          }
          if (element.id === blockId) {
            const read = this.mend(bytes, element);
            if (read === undefined) return at;
            at = read;
            this.skip = wholeSize - (read - element.start);
          } else this.skip = wholeSize;
          continue;
      }
    }
  }

  // Raises a block's time past its track's last one where it is not later. Answers where the read
  // ended (past the relative time), or undefined while the block's first bytes are still to come.
  private mend(bytes: Uint8Array, block: Element): number | undefined {
    const size = block.dataSize!;
    // A block too short to hold a track and a time, or with a track number no recorder writes, is
    // left as it is.
    if (size < 3) return block.dataStart;
    const first = bytes[block.dataStart];
    if (first === undefined) return undefined;
    const length = Math.clz32(first) - 23;
    if (first === 0 || size < length + 2) return block.dataStart;
    const timeAt = block.dataStart + length;
    if (timeAt + 2 > bytes.byteLength) return undefined;
    let track = first & (0xff >> length);
    for (let i = 1; i < length; i++) track = track * 256 + bytes[block.dataStart + i];
    const view = new DataView(bytes.buffer, bytes.byteOffset + timeAt, 2);
    let time = this.clusterTime + view.getInt16(0);
    const previous = this.last.get(track);
    if (previous !== undefined && time <= previous) {
      const relative = previous + 1 - this.clusterTime;
      if (relative <= 0x7fff) {
        view.setInt16(0, relative);
        time = previous + 1;
      }
    }
    this.last.set(track, time);
    return timeAt + 2;
  }
}
