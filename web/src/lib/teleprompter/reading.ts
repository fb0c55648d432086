// Reading times at a speaking rate, and how the teleprompter writes them.

export function readingTimeMs(words: number, wordsPerMinute: number): number {
  if (!(words > 0) || !(wordsPerMinute > 0)) return 0;
  return Math.round((words / wordsPerMinute) * 60_000);
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** "45s" below a minute, "1m 05s" from a minute on. */
export function formatReadingTime(ms: number): string {
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${twoDigits(seconds % 60)}s`;
}

/** "1:05 left". */
export function formatTimeLeft(ms: number): string {
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}:${twoDigits(seconds % 60)} left`;
}

/** What is left of the whole reading time once the script has scrolled to `position`. */
export function remainingMs(totalMs: number, position: number, scrollable: number): number {
  if (!(scrollable > 0)) return totalMs;
  const done = Math.min(1, Math.max(0, position / scrollable));
  return Math.round(totalMs * (1 - done));
}
