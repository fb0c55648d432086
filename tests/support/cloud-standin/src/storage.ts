// Cloud storage: objects kept as files in a scratch folder (so a file of gigabytes costs no memory),
// parts received through pre-signed PUT addresses, and media addresses that answer HEAD and GET
// with byte ranges.
import { createHash, type Hash } from "node:crypto";
import { createReadStream, createWriteStream, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { copyFile, stat } from "node:fs/promises";
import type { IncomingMessage, ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Writable } from "node:stream";
import { newId, randomWord, writeChunk } from "./util.js";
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
  // Without kept bytes: sessionId -> partNumber -> the hash of all parts before it, as they came.
  private prefixes = new Map<string, Map<number, Hash>>();
  // Off for very large uploads: parts are hashed and counted but not written anywhere.
  keepBytes = true;

  constructor(private state: State) {}

  newFile(): string {
    return join(this.folder, `chunk-${++this.counter}`);
  }

  sign(baseUrl: string, sessionId: string, partNumber: number): string {
    const signature = randomWord(24);
    this.signatures.set(signature, { sessionId, partNumber });
    return `${baseUrl}/storage/upload/${sessionId}/${partNumber}?X-Signature=${signature}`;
  }

  // Streams a request body into a new chunk file (or, without kept bytes, nowhere); answers its
  // size and hashes. `also` is fed the same bytes.
  receive(request: IncomingMessage, also?: Hash): Promise<ReceivedPart> {
    const file = this.keepBytes ? this.newFile() : "";
    const out = file ? createWriteStream(file) : new Writable({ write: (_chunk, _encoding, done) => done() });
    const sha = createHash("sha256");
    let size = 0;
    return new Promise((resolve, reject) => {
      request.on("data", (chunk: Buffer) => {
        size += chunk.length;
        sha.update(chunk);
        also?.update(chunk);
        if (!out.write(chunk)) {
          request.pause();
          out.once("drain", () => request.resume());
        }
      });
      // The ETag is opaque to clients; storage services quote a digest of the part.
      request.on("end", () =>
        out.end(() => {
          const sha256 = sha.digest("hex");
          resolve({ file, size, sha256, etag: `"${sha256.slice(0, 32)}"` });
        }),
      );
      request.on("error", (error) => {
        out.destroy();
        reject(error);
      });
      // The scratch folder can go away under a reset while a part streams in.
      out.on("error", (error: Error) => {
        request.resume();
        reject(error);
      });
      request.on("aborted", () => {
        out.destroy();
        reject(new Error("The upload was cut off."));
      });
    });
  }

  // Receives one part of a multipart session, keeping (without kept bytes) the running hash of
  // the parts in the order they came, so that the whole object's sha256 is known at the end.
  async receivePart(request: IncomingMessage, sessionId: string, partNumber: number): Promise<ReceivedPart | undefined> {
    let prefixes = this.prefixes.get(sessionId);
    if (!prefixes) {
      prefixes = new Map([[1, createHash("sha256")]]);
      this.prefixes.set(sessionId, prefixes);
    }
    const running = this.keepBytes ? undefined : prefixes.get(partNumber)?.copy();
    const received = await this.receive(request, running).catch(() => undefined);
    if (!received) return undefined;
    for (const later of [...prefixes.keys()]) if (later > partNumber) prefixes.delete(later);
    if (running) prefixes.set(partNumber + 1, running);
    let parts = this.parts.get(sessionId);
    if (!parts) {
      parts = new Map();
      this.parts.set(sessionId, parts);
    }
    parts.set(partNumber, received);
    return received;
  }

  // Makes the object of a completed session from its recorded parts, in order.
  async completeSession(sessionId: string, partNumbers: number[], contentType: string, fileName: string | null): Promise<StoredFile> {
    const received = this.parts.get(sessionId) ?? new Map<number, ReceivedPart>();
    const prefixes = this.prefixes.get(sessionId);
    this.prefixes.delete(sessionId);
    if (this.keepBytes || partNumbers.length === 0)
      return this.store(partNumbers.map((number) => received.get(number)!.file).filter(Boolean), contentType, fileName);
    const whole = prefixes?.get(partNumbers.length + 1);
    const stored: StoredFile = {
      storageId: newId(),
      size: partNumbers.reduce((sum, number) => sum + (received.get(number)?.size ?? 0), 0),
      // Parts that came out of order leave the whole object's digest unknown.
      sha256: whole ? whole.copy().digest("hex") : "",
      contentType,
      fileName,
      chunks: [],
      bytesKept: false,
    };
    this.state.files.set(stored.storageId, stored);
    return stored;
  }

  forgetSession(sessionId: string): void {
    this.parts.delete(sessionId);
    this.prefixes.delete(sessionId);
  }

  // Stores an object made of the given chunk files, in order.
  async store(chunks: string[], contentType: string, fileName: string | null, storageId = newId()): Promise<StoredFile> {
    const sha = createHash("sha256");
    let size = 0;
    for (const chunk of chunks) {
      for await (const data of createReadStream(chunk)) {
        sha.update(data as Buffer);
        size += (data as Buffer).length;
      }
    }
    const stored: StoredFile = { storageId, size, sha256: sha.digest("hex"), contentType, fileName, chunks };
    this.state.files.set(stored.storageId, stored);
    return stored;
  }

  async storeBytes(data: Buffer, contentType: string, fileName: string | null): Promise<StoredFile> {
    const file = this.newFile();
    writeFileSync(file, data);
    return this.store([file], contentType, fileName);
  }

  async storeCopy(path: string, contentType: string, fileName: string | null): Promise<StoredFile> {
    const file = this.newFile();
    await copyFile(path, file);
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
    if (stored.bytesKept === false && request.method !== "HEAD") {
      response.writeHead(410, { "Content-Type": "text/plain" });
      response.end("The stand-in kept only this object's size and sha256.");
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
        if (!(await writeChunk(response, data as Buffer))) {
          stream.destroy();
          return;
        }
      }
    }
    response.end();
  }

  clear(): void {
    this.keepBytes = true;
    this.signatures.clear();
    this.parts.clear();
    this.prefixes.clear();
    rmSync(this.folder, { recursive: true, force: true });
    mkdirSync(this.folder, { recursive: true });
  }

  dispose(): void {
    rmSync(this.folder, { recursive: true, force: true });
  }
}
