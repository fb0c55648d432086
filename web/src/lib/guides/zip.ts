// The zip packages of guide exports: entries in the order given, texts deflated at level 6,
// images stored as they are, every entry dated by the export clock (never before 1980-02-01,
// the earliest date the format holds well).
import { zipSync, type Zippable } from "fflate";

export interface ZipEntry {
  name: string;
  data: string | Uint8Array;
}

const EARLIEST = Date.UTC(1980, 1, 1);

export function writeZip(entries: readonly ZipEntry[], now: Date = new Date()): Uint8Array {
  const mtime = new Date(Math.max(now.getTime(), EARLIEST));
  const files: Zippable = {};
  const encoder = new TextEncoder();
  for (const entry of entries) {
    const text = typeof entry.data === "string";
    files[entry.name] = [text ? encoder.encode(entry.data as string) : (entry.data as Uint8Array), { level: text ? 6 : 0, mtime }];
  }
  return zipSync(files);
}
