// Media recorders write WebM without a duration; players then cannot show the length or seek
// well. This writes the duration into the segment's information element.

const segmentId = 0x18538067;
const infoId = 0x1549a966;
const seekHeadId = 0x114d9b74;
const durationId = 0x4489;
const timecodeScaleId = 0x2ad7b1;

export interface Element {
  id: number;
  start: number;
  sizeStart: number;
  sizeLength: number;
  dataStart: number;
  // Undefined for an element of unknown size.
  dataSize: number | undefined;
}

function readVint(bytes: Uint8Array, offset: number, keepMarker: boolean): { value: number; length: number; unknown: boolean } | undefined {
  const first = bytes[offset];
  if (first === undefined || first === 0) return undefined;
  const length = Math.clz32(first) - 23;
  if (offset + length > bytes.byteLength) return undefined;
  let value = keepMarker ? first : first & (0xff >> length);
  let allOnes = value === (0xff >> length);
  for (let i = 1; i < length; i++) {
    value = value * 256 + bytes[offset + i];
    allOnes &&= bytes[offset + i] === 0xff;
  }
  return { value, length, unknown: !keepMarker && allOnes };
}

export function readElement(bytes: Uint8Array, offset: number): Element | undefined {
  const id = readVint(bytes, offset, true);
  if (!id) return undefined;
  const size = readVint(bytes, offset + id.length, false);
  if (!size) return undefined;
  const dataStart = offset + id.length + size.length;
  return { id: id.value, start: offset, sizeStart: offset + id.length, sizeLength: size.length, dataStart, dataSize: size.unknown ? undefined : size.value };
}

export function children(bytes: Uint8Array, start: number, end: number): Element[] {
  const found: Element[] = [];
  let offset = start;
  while (offset < end) {
    const element = readElement(bytes, offset);
    if (!element || element.dataSize === undefined) break;
    found.push(element);
    offset = element.dataStart + element.dataSize;
  }
  return found;
}

function writeSize(bytes: Uint8Array, element: Element, size: number): boolean {
  if (size >= 2 ** (7 * element.sizeLength) - 1) return false;
  let rest = size;
  for (let i = element.sizeLength - 1; i >= 0; i--) {
    bytes[element.sizeStart + i] = rest & 0xff;
    rest = Math.floor(rest / 256);
  }
  bytes[element.sizeStart] |= 0x80 >> (element.sizeLength - 1);
  return true;
}

export function readUnsigned(bytes: Uint8Array, element: Element): number {
  let value = 0;
  for (let i = 0; i < (element.dataSize ?? 0); i++) value = value * 256 + bytes[element.dataStart + i];
  return value;
}

// Answers the file with its duration set, or the same bytes when it is not laid out as expected.
export function withWebmDuration(file: Uint8Array, durationMs: number): Uint8Array {
  const header = readElement(file, 0);
  if (!header || header.dataSize === undefined) return file;
  const segment = readElement(file, header.dataStart + header.dataSize);
  if (!segment || segment.id !== segmentId) return file;
  const segmentEnd = segment.dataSize === undefined ? file.byteLength : segment.dataStart + segment.dataSize;
  const top = children(file, segment.dataStart, segmentEnd);
  const info = top.find((element) => element.id === infoId);
  if (!info || info.dataSize === undefined) return file;
  const fields = children(file, info.dataStart, info.dataStart + info.dataSize);
  const scale = fields.find((element) => element.id === timecodeScaleId);
  const ticks = (durationMs * 1_000_000) / (scale ? readUnsigned(file, scale) || 1_000_000 : 1_000_000);
  const existing = fields.find((element) => element.id === durationId);
  if (existing) {
    const patched = file.slice();
    const view = new DataView(patched.buffer);
    if (existing.dataSize === 8) view.setFloat64(existing.dataStart, ticks);
    else if (existing.dataSize === 4) view.setFloat32(existing.dataStart, ticks);
    else return file;
    return patched;
  }
  // Inserting moves what follows, which a seek head would point past.
  if (top.some((element) => element.id === seekHeadId) || segment.dataSize !== undefined) return file;
  const added = new Uint8Array(11);
  added.set([0x44, 0x89, 0x88]);
  new DataView(added.buffer).setFloat64(3, ticks);
  const insertAt = info.dataStart + info.dataSize;
  const patched = new Uint8Array(file.byteLength + added.byteLength);
  patched.set(file.subarray(0, insertAt));
  patched.set(added, insertAt);
  patched.set(file.subarray(insertAt), insertAt + added.byteLength);
  return writeSize(patched, info, info.dataSize + added.byteLength) ? patched : file;
}
