// Guide drafts as a finished capture leaves them in the drafts folder (capture.json, the document
// and its screenshots), and the small PNG pictures they hold.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

function crc32(bytes: Buffer): number {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A plain RGB picture of one grey, as a capture stores its screenshots.
export function png(width: number, height: number, grey = 0x90): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height, grey);
  for (let row = 0; row < height; row++) rows[row * (width * 3 + 1)] = 0;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

export const draftsFolder = (home: string) => join(home, "Videos", "Tovrenic", "sops");

// Writes a finished capture's draft: capture.json, sop.json with `document`, and the screenshots.
export function writeCapturedDraft(home: string, id: string, document: object, screenshots: Record<string, Buffer>): string {
  const folder = join(draftsFolder(home), id);
  mkdirSync(join(folder, "assets"), { recursive: true });
  const now = Date.now();
  writeFileSync(
    join(folder, "capture.json"),
    JSON.stringify({ format: "tovrenic.sop-capture", version: 1, id, createdAt: now, updatedAt: now, status: "done", events: [] }),
  );
  for (const [assetId, bytes] of Object.entries(screenshots)) writeFileSync(join(folder, "assets", `${assetId}.png`), bytes);
  writeFileSync(join(folder, "sop.json"), JSON.stringify(document));
  return folder;
}
