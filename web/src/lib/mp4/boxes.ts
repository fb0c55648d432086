// Reading and patching ISO base media (MP4, QuickTime) boxes in place.

export interface Box {
  type: string;
  start: number;
  size: number;
  // Where the box's content begins, after its size and type (and a 64-bit size when present).
  contentStart: number;
}

export function boxType(bytes: Uint8Array, offset: number): string {
  return String.fromCharCode(bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]);
}

export function readUint32(bytes: Uint8Array, offset: number): number {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(offset);
}

export function writeUint32(bytes: Uint8Array, offset: number, value: number): void {
  new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).setUint32(offset, value);
}

// The boxes between start and end; nothing when a size runs outside the range.
export function childBoxes(bytes: Uint8Array, start: number, end: number): Box[] | undefined {
  const boxes: Box[] = [];
  let offset = start;
  while (offset < end) {
    if (end - offset < 8) return undefined;
    let size = readUint32(bytes, offset);
    let contentStart = offset + 8;
    if (size === 1) {
      if (end - offset < 16) return undefined;
      const high = readUint32(bytes, offset + 8);
      size = high * 2 ** 32 + readUint32(bytes, offset + 12);
      contentStart = offset + 16;
    } else if (size === 0) {
      size = end - offset;
    }
    if (size < contentStart - offset || offset + size > end) return undefined;
    boxes.push({ type: boxType(bytes, offset + 4), start: offset, size, contentStart });
    offset += size;
  }
  return boxes;
}

export function findBox(boxes: readonly Box[] | undefined, type: string): Box | undefined {
  return boxes?.find((box) => box.type === type);
}

export function childrenOf(bytes: Uint8Array, box: Box): Box[] | undefined {
  return childBoxes(bytes, box.contentStart, box.start + box.size);
}
