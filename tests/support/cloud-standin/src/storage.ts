// Cloud storage: objects kept as files in a scratch folder (so a file of gigabytes costs no memory),
// parts received through pre-signed PUT addresses, and media addresses that answer HEAD and GET
// with byte ranges.
import { createHash } from "node:crypto";
import { createReadStream, createWriteStream, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { stat } from "node:fs/promises";
import type { IncomingMessage, ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { newId, randomWord } from "./util.js";
import type { State, StoredFile } from "./state.js";

export interface ReceivedPart {
  file: string;
  size: number;
  sha256: string;
  etag: string;
}

export class Storage {
  readonly folder = mkdtempSync(join(tmpdir(), "tovrenic-cloud-standin-"));
  private counter = 0;
  // signature -> the part it lets a client PUT
  signatures = new Map<string, { sessionId: string; partNumber: number }>();
  // sessionId -> partNumber -> the bytes received last for that part
  parts = new Map<string, Map<number, ReceivedPart>>();

  constructor(private state: State) {}

  newFile(): string {
    return join(this.folder, `chunk-${++this.counter}`);
  }

  sign(baseUrl: string, sessionId: string, partNumber: number): string {
    const signature = randomWord(24);
    this.signatures.set(signature, { sessionId, partNumber });
    return `${baseUrl}/storage/upload/${sessionId}/${partNumber}?X-Signature=${signature}`;
  }

  // Streams a request body into a new chunk file; answers its size and hashes.
  receive(request: IncomingMessage): Promise<ReceivedPart> {
    const file = this.newFile();
    const out = createWriteStream(file);
    const sha = createHash("sha256");
    const md5 = createHash("md5");
    let size = 0;
    return new Promise((resolve, reject) => {
      request.on("data", (chunk: Buffer) => {
        size += chunk.length;
        sha.update(chunk);
        md5.update(chunk);
        if (!out.write(chunk)) {
          request.pause();
          out.once("drain", () => request.resume());
        }
      });
      request.on("end", () =>
        out.end(() => resolve({ file, size, sha256: sha.digest("hex"), etag: `"${md5.digest("hex")}"` })),
      );
      request.on("error", (error) => {
        out.destroy();
        reject(error);
      });
      request.on("aborted", () => {
        out.destroy();
        reject(new Error("The upload was cut off."));
      });
    });
  }

  // Stores an object made of the given chunk files, in order.
  async store(chunks: string[], contentType: string, fileName: string | null): Promise<StoredFile> {
    const sha = createHash("sha256");
    let size = 0;
    for (const chunk of chunks) {
      for await (const data of createReadStream(chunk)) {
        sha.update(data as Buffer);
        size += (data as Buffer).length;
      }
    }
    const stored: StoredFile = { storageId: newId(), size, sha256: sha.digest("hex"), contentType, fileName, chunks };
    this.state.files.set(stored.storageId, stored);
    return stored;
  }

  async storeBytes(data: Buffer, contentType: string, fileName: string | null): Promise<StoredFile> {
    const file = this.newFile();
    writeFileSync(file, data);
    return this.store([file], contentType, fileName);
  }

  mediaUrl(baseUrl: string, storageId: string): string {
    return `${baseUrl}/api/storage/${storageId}`;
  }

  // Answers HEAD and GET of a stored object, with a single byte range when asked.
  async serve(request: IncomingMessage, response: ServerResponse, storageId: string): Promise<void> {
    const stored = this.state.files.get(storageId);
    if (!stored) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("Not found");
      return;
    }
    let start = 0;
    let end = stored.size - 1;
    let status = 200;
    const headers: Record<string, string | number> = {
      "Content-Type": stored.contentType,
      "Accept-Ranges": "bytes",
      ETag: `"${stored.sha256}"`,
    };
    const range = request.headers.range;
    if (range) {
      const match = /^bytes=(\d*)-(\d*)$/.exec(range.trim());
      const from = match?.[1] ? Number(match[1]) : undefined;
      const to = match?.[2] ? Number(match[2]) : undefined;
      if (match && from !== undefined) {
        start = from;
        end = to === undefined ? stored.size - 1 : Math.min(to, stored.size - 1);
      } else if (match && to !== undefined) {
        start = Math.max(0, stored.size - to);
      }
      if (!match || start > end || start >= stored.size) {
        response.writeHead(416, { "Content-Range": `bytes */${stored.size}` });
        response.end();
        return;
      }
      status = 206;
      headers["Content-Range"] = `bytes ${start}-${end}/${stored.size}`;
    }
    headers["Content-Length"] = stored.size === 0 ? 0 : end - start + 1;
    response.writeHead(status, headers);
    if (request.method === "HEAD" || stored.size === 0) {
      response.end();
      return;
    }
    await this.pipeRange(stored, start, end, response);
  }

  private async pipeRange(stored: StoredFile, start: number, end: number, response: ServerResponse): Promise<void> {
    let offset = 0;
    for (const chunk of stored.chunks) {
      const { size } = await stat(chunk);
      const chunkStart = offset;
      const chunkEnd = offset + size - 1;
      offset += size;
      if (size === 0 || chunkEnd < start || chunkStart > end) continue;
      const stream = createReadStream(chunk, { start: Math.max(start, chunkStart) - chunkStart, end: Math.min(end, chunkEnd) - chunkStart });
      for await (const data of stream) {
        if (response.destroyed) return;
        if (!response.write(data)) await new Promise((resolve) => response.once("drain", resolve));
      }
    }
    response.end();
  }

  clear(): void {
    this.signatures.clear();
    this.parts.clear();
    rmSync(this.folder, { recursive: true, force: true });
    mkdirSync(this.folder, { recursive: true });
  }

  dispose(): void {
    rmSync(this.folder, { recursive: true, force: true });
  }
}
