// Sends a render's file to the program while it is being written, so that the page never holds
// the whole file: each write goes to write_render_part at its position, and the command that
// stores the render then takes the parts by the upload's id.

export interface RenderPartsApi {
  writeRenderPart(part: Uint8Array, projectId: string, uploadId: string, offset: number): Promise<unknown>;
  dropRenderParts(projectId: string, uploadId: string): Promise<unknown>;
}

// A file the program holds in parts, ready for finish_publish or save_export.
export interface SentFile {
  uploadId: string;
  sizeBytes: number;
}

// Where a render writes its file: at positions, as a muxer does (a movie header goes back to the
// front at the end). A failed write is reported by ready() and close().
export interface RenderOutput {
  write(data: Uint8Array, position: number): void;
  // Resolves once few enough bytes wait to be sent; rejects with the first failure.
  ready(): Promise<void>;
  // Everything written, sent; rejects with the first failure.
  close(): Promise<SentFile>;
  // Removes whatever the program holds of the file.
  drop(): Promise<void>;
}

export const renderPartBytes = 4 * 1024 * 1024;

// The program would not take a part (the project is gone, the disk is full): the file cannot be
// stored however it is rendered.
export class RenderUploadError extends Error {}

function newUploadId(): string {
  const random = new Uint8Array(12);
  crypto.getRandomValues(random);
  return "render-" + Array.from(random, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export class RenderUpload implements RenderOutput {
  readonly uploadId = newUploadId();
  private sending: Promise<void> = Promise.resolve();
  private failure: unknown;
  private failed = false;
  private waiting = 0;
  private end = 0;
  private wakers: (() => void)[] = [];
  // Small contiguous writes are gathered into one part.
  private gathered: { position: number; parts: Uint8Array[]; length: number } | undefined;

  constructor(
    private readonly api: RenderPartsApi,
    private readonly projectId: string,
    private readonly partBytes = renderPartBytes,
  ) {}

  get sizeBytes(): number {
    return this.end;
  }

  write(data: Uint8Array, position: number): void {
    if (this.failed || data.byteLength === 0) return;
    this.end = Math.max(this.end, position + data.byteLength);
    const gathered = this.gathered;
    if (gathered && gathered.position + gathered.length === position && gathered.length + data.byteLength <= this.partBytes) {
      gathered.parts.push(data.slice());
      gathered.length += data.byteLength;
      return;
    }
    this.sendGathered();
    if (data.byteLength >= this.partBytes) this.send(data, position);
    else this.gathered = { position, parts: [data.slice()], length: data.byteLength };
  }

  async ready(): Promise<void> {
    // Three parts may wait to be sent before the render is held back.
    while (!this.failed && this.waiting > 3 * this.partBytes) await new Promise<void>((wake) => this.wakers.push(wake));
    if (this.failed) throw this.failure;
  }

  async close(): Promise<SentFile> {
    this.sendGathered();
    await this.sending;
    if (this.failed) throw this.failure;
    return { uploadId: this.uploadId, sizeBytes: this.end };
  }

  // Afterwards the upload starts again empty.
  async drop(): Promise<void> {
    this.gathered = undefined;
    await this.sending;
    await this.api.dropRenderParts(this.projectId, this.uploadId).catch(() => {});
    this.end = 0;
  }

  private sendGathered(): void {
    const gathered = this.gathered;
    if (!gathered) return;
    this.gathered = undefined;
    const part = new Uint8Array(gathered.length);
    let at = 0;
    for (const piece of gathered.parts) {
      part.set(piece, at);
      at += piece.byteLength;
    }
    this.send(part, gathered.position);
  }

  private send(part: Uint8Array, position: number): void {
    this.waiting += part.byteLength;
    this.sending = this.sending.then(async () => {
      try {
        if (!this.failed) await this.api.writeRenderPart(part, this.projectId, this.uploadId, position);
      } catch (error) {
        this.failed = true;
        this.failure = new RenderUploadError(error instanceof Error ? error.message : String(error));
      } finally {
        this.waiting -= part.byteLength;
        for (const wake of this.wakers.splice(0)) wake();
      }
    });
  }
}
