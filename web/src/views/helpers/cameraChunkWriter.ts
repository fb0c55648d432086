// Streams one camera recording into its project while it is recorded, and keeps every chunk so the
// whole file can be sent again when the stream broke.
import { desktopApi } from "../../shell/desktopApi";
import type { ProjectSummary } from "../../lib/recorder/records";

export interface CameraSink {
  append(chunk: Blob, name: string, offset: number): Promise<unknown>;
  finish(name: string, size: number): Promise<ProjectSummary>;
}

/** Slices of a recording sent again from its start after the stream failed. */
export const cameraResendSliceBytes = 4_194_304;

export function projectCameraSink(projectId: string): CameraSink {
  return {
    append: (chunk, name, offset) => desktopApi.appendCameraChunk(chunk, projectId, name, offset),
    finish: async (name, size) => (await desktopApi.finishCameraLayer(projectId, name, size)) as ProjectSummary,
  };
}

export function cameraFileName(type: string): string {
  return type.includes("mp4") ? "camera.mp4" : "camera.webm";
}

export class CameraChunkWriter {
  /** Every recorded chunk in order, kept until the end. */
  private readonly pieces: Blob[] = [];
  /** The appends so far, each run after the one before. */
  private queue: Promise<void> = Promise.resolve();
  private streamFailed = false;
  name: string | null = null;
  type = "";
  size = 0;

  constructor(
    private readonly sink: CameraSink,
    private readonly fallbackType: string,
  ) {}

  push(chunk: Blob): void {
    if (chunk.size === 0) return;
    if (this.name === null) {
      this.type = chunk.type || this.fallbackType;
      this.name = cameraFileName(this.type);
    }
    const name = this.name;
    const offset = this.size;
    this.size += chunk.size;
    this.pieces.push(chunk);
    this.queue = this.queue.then(async () => {
      if (this.streamFailed) return;
      try {
        await this.sink.append(chunk, name, offset);
      } catch {
        this.streamFailed = true;
      }
    });
  }

  /** The project with its camera file, or null when nothing was recorded. */
  async finish(): Promise<ProjectSummary | null> {
    await this.queue;
    if (this.name === null || this.size === 0) return null;
    if (!this.streamFailed) {
      try {
        return await this.sink.finish(this.name, this.size);
      } catch {
        // Sent again whole below.
      }
    }
    const whole = new Blob(this.pieces, { type: this.type });
    for (let offset = 0; offset < whole.size; offset += cameraResendSliceBytes)
      await this.sink.append(whole.slice(offset, offset + cameraResendSliceBytes, this.type), this.name, offset);
    return this.sink.finish(this.name, whole.size);
  }
}
