// AAC encoders put 2112 samples of priming in front of the sound. An edit list on the sound track
// tells players to skip them, so picture and sound start together.
import { childBoxes, childrenOf, findBox, readUint32, writeUint32, type Box } from "./boxes";

export const aacPrimingSamples = 2112;
const editBoxSize = 36;

interface SoundTrack {
  trak: Box;
  tkhd: Box;
  mediaTimescale: number;
  mediaDuration: number;
}

function handlerType(bytes: Uint8Array, mdia: Box): string | undefined {
  const hdlr = findBox(childrenOf(bytes, mdia), "hdlr");
  if (!hdlr || hdlr.size < hdlr.contentStart - hdlr.start + 12) return undefined;
  return String.fromCharCode(...bytes.subarray(hdlr.contentStart + 8, hdlr.contentStart + 12));
}

function findSoundTrack(bytes: Uint8Array, tracks: Box[]): SoundTrack | undefined {
  for (const trak of tracks) {
    const children = childrenOf(bytes, trak);
    const mdia = findBox(children, "mdia");
    if (!mdia || handlerType(bytes, mdia) !== "soun") continue;
    const tkhd = findBox(children, "tkhd");
    const mdhd = findBox(childrenOf(bytes, mdia), "mdhd");
    if (!tkhd || !mdhd || findBox(children, "edts")) return undefined;
    if (bytes[mdhd.contentStart] !== 0 || mdhd.size < 32) return undefined;
    return {
      trak,
      tkhd,
      mediaTimescale: readUint32(bytes, mdhd.contentStart + 12),
      mediaDuration: readUint32(bytes, mdhd.contentStart + 16),
    };
  }
  return undefined;
}

function isVersion0Header(bytes: Uint8Array, box: Box, minimumSize: number): boolean {
  return bytes[box.contentStart] === 0 && box.size >= minimumSize;
}

function editListBox(segmentDuration: number): Uint8Array {
  const box = new Uint8Array(editBoxSize);
  const text = (offset: number, type: string) => box.set([...type].map((c) => c.charCodeAt(0)), offset);
  writeUint32(box, 0, editBoxSize);
  text(4, "edts");
  writeUint32(box, 8, editBoxSize - 8);
  text(12, "elst");
  writeUint32(box, 16, 0);
  writeUint32(box, 20, 1);
  writeUint32(box, 24, segmentDuration);
  writeUint32(box, 28, aacPrimingSamples);
  box.set([0, 1, 0, 0], 32);
  return box;
}

// Answers the patched file, or the same bytes when the file is not laid out as the patch needs.
export function skipAacPriming(file: Uint8Array): Uint8Array {
  const top = childBoxes(file, 0, file.byteLength);
  if (!top || top.length < 3) return file;
  const [ftyp, moov, free] = top;
  if (ftyp.type !== "ftyp" || moov.type !== "moov" || free.type !== "free" || free.size < 44) return file;
  if (moov.contentStart - moov.start !== 8 || free.contentStart - free.start !== 8) return file;
  const movie = childrenOf(file, moov);
  const mvhd = findBox(movie, "mvhd");
  if (!movie || !mvhd || !isVersion0Header(file, mvhd, 32)) return file;
  const tracks = movie.filter((box) => box.type === "trak");
  const sound = findSoundTrack(file, tracks);
  if (!sound || sound.mediaDuration <= aacPrimingSamples || sound.mediaTimescale === 0) return file;
  if (sound.trak.contentStart - sound.trak.start !== 8) return file;

  const movieTimescale = readUint32(file, mvhd.contentStart + 12);
  const segment = Math.round(((sound.mediaDuration - aacPrimingSamples) * movieTimescale) / sound.mediaTimescale);
  const insertAt = sound.tkhd.start + sound.tkhd.size;
  const patched = new Uint8Array(file.byteLength);
  patched.set(file.subarray(0, insertAt), 0);
  patched.set(editListBox(segment), insertAt);
  patched.set(file.subarray(insertAt, free.start), insertAt + editBoxSize);
  const freeStart = free.start + editBoxSize;
  writeUint32(patched, freeStart, free.size - editBoxSize);
  patched.set(file.subarray(free.start + 4, free.start + free.size - editBoxSize), freeStart + 4);
  patched.set(file.subarray(free.start + free.size), free.start + free.size);

  writeUint32(patched, moov.start, moov.size + editBoxSize);
  writeUint32(patched, sound.trak.start, sound.trak.size + editBoxSize);
  if (isVersion0Header(file, sound.tkhd, 32)) writeUint32(patched, sound.tkhd.contentStart + 20, segment);
  let movieDuration = segment;
  for (const trak of tracks) {
    if (trak === sound.trak) continue;
    const tkhd = findBox(childrenOf(file, trak), "tkhd");
    if (tkhd && isVersion0Header(file, tkhd, 32)) {
      movieDuration = Math.max(movieDuration, readUint32(file, tkhd.contentStart + 20));
    }
  }
  writeUint32(patched, mvhd.contentStart + 16, movieDuration);
  return patched;
}
