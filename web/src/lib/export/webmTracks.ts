// The kinds of track a WebM (Matroska) file holds, read from its track list.
import { children, readElement, readUnsigned } from "./webmDuration";

const ebmlId = 0x1a45dfa3;
const segmentId = 0x18538067;
const tracksId = 0x1654ae6b;
const trackEntryId = 0xae;
const trackTypeId = 0x83;
const audioTrackType = 2;

// Whether the file has a sound track: undefined when it is no WebM or its track list is not found
// ahead of the first element of unknown size.
export function webmHasSound(file: Uint8Array): boolean | undefined {
  const header = readElement(file, 0);
  if (!header || header.id !== ebmlId || header.dataSize === undefined) return undefined;
  const segment = readElement(file, header.dataStart + header.dataSize);
  if (!segment || segment.id !== segmentId) return undefined;
  const segmentEnd = segment.dataSize === undefined ? file.byteLength : Math.min(file.byteLength, segment.dataStart + segment.dataSize);
  const tracks = children(file, segment.dataStart, segmentEnd).find((element) => element.id === tracksId);
  if (!tracks || tracks.dataSize === undefined) return undefined;
  const entries = children(file, tracks.dataStart, tracks.dataStart + tracks.dataSize).filter((element) => element.id === trackEntryId);
  return entries.some((entry) => {
    const type = children(file, entry.dataStart, entry.dataStart + (entry.dataSize ?? 0)).find((element) => element.id === trackTypeId);
    return type !== undefined && readUnsigned(file, type) === audioTrackType;
  });
}
