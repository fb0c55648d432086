// The running time of a recording as the compact bar shows it.

export interface RecordingClock {
  startedAt: number;
  pausedMs: number;
  pausedAt: number | null;
}

export function elapsedMs(clock: RecordingClock, now: number): number {
  return Math.max(0, (clock.pausedAt ?? now) - clock.startedAt - clock.pausedMs);
}

export function elapsedText(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
