// A QuickTime movie is an MP4 file whose file type box names the QuickTime brand.
import { boxType, readUint32 } from "./boxes";

const quickTimeBrand = [0x71, 0x74, 0x20, 0x20]; // "qt  "

export function withQuickTimeFileType(file: Uint8Array): Uint8Array {
  const size = file.byteLength >= 8 ? readUint32(file, 0) : 0;
  if (size < 16 || size > 32 || size > file.byteLength || boxType(file, 4) !== "ftyp") {
    throw new Error("The QuickTime header could not be written.");
  }
  const patched = file.slice();
  patched.set(quickTimeBrand, 8);
  patched.set([0x00, 0x00, 0x02, 0x00], 12);
  // A 16-byte box has no compatible brands to name it in.
  if (size >= 20) patched.set(quickTimeBrand, 16);
  return patched;
}
