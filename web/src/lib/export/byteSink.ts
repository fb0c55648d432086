// The parts one after the other in one array.
export function joinedBytes(parts: readonly Uint8Array[]): Uint8Array {
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.byteLength;
  }
  return bytes;
}

// Collects a muxer's output, written at positions (the movie header goes back to the front).
export class ByteSink {
  private buffer = new Uint8Array(1 << 20);
  private length = 0;

  write(data: Uint8Array, position: number): void {
    const end = position + data.byteLength;
    if (end > this.buffer.byteLength) {
      const grown = new Uint8Array(Math.max(end, this.buffer.byteLength * 2));
      grown.set(this.buffer.subarray(0, this.length));
      this.buffer = grown;
    }
    this.buffer.set(data, position);
    this.length = Math.max(this.length, end);
  }

  bytes(): Uint8Array {
    return this.buffer.slice(0, this.length);
  }
}
