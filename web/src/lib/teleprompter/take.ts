// One recording as the teleprompter sees it: when it started, how long it was paused, and when each
// line first reached the marker. Times are the page's monotonic clock in milliseconds.

export type RecordingStatus = "ready" | "recording" | "paused" | "stopped";

export const recordingStatuses: readonly RecordingStatus[] = ["ready", "recording", "paused", "stopped"];

export function isRecordingStatus(value: unknown): value is RecordingStatus {
  return recordingStatuses.includes(value as RecordingStatus);
}

export function isTakeRunning(status: RecordingStatus): boolean {
  return status === "recording" || status === "paused";
}

export class Take {
  startedAt = 0;
  pausedMs = 0;
  pauseStartedAt: number | null = null;
  position = 0;
  readonly cues = new Map<string, number>();

  start(now: number): void {
    this.startedAt = now;
    this.pausedMs = 0;
    this.pauseStartedAt = null;
    this.reset();
  }

  pause(now: number): void {
    this.pauseStartedAt = now;
  }

  resume(now: number): void {
    if (this.pauseStartedAt !== null) this.pausedMs += now - this.pauseStartedAt;
    this.pauseStartedAt = null;
  }

  /** The first time only: a line that reached the marker before keeps its time. */
  cue(key: string, now: number): void {
    if (!this.cues.has(key)) this.cues.set(key, now - this.startedAt);
  }

  reset(): void {
    this.cues.clear();
    this.position = 0;
  }
}
