// The arithmetic of a scrolling script: where the marker sits, how fast the text moves, which lines
// have reached the marker.

export const maxFrameMs = 100;

export interface Padding {
  top: number;
  bottom: number;
}

/** The first line starts at the marker and the last line can reach it. */
export function contentPadding(viewportHeight: number, markerPosition: number): Padding {
  const top = Math.round(viewportHeight * markerPosition);
  return { top, bottom: Math.max(0, viewportHeight - top) };
}

/** Pixels per second that bring the whole script past the marker in its reading time. */
export function scrollSpeed(scrollable: number, totalWords: number, wordsPerMinute: number): number {
  if (!(scrollable > 0) || !(totalWords > 0) || !(wordsPerMinute > 0)) return 0;
  return (scrollable / totalWords) * (wordsPerMinute / 60);
}

export function clampPosition(position: number, scrollable: number): number {
  return Math.min(Math.max(0, scrollable), Math.max(0, position));
}

/** One animation frame; a stalled page applies at most `maxFrameMs` so the text does not jump. */
export function advance(position: number, speed: number, elapsedMs: number, scrollable: number): number {
  const dt = Math.min(maxFrameMs, Math.max(0, elapsedMs));
  return clampPosition(position + (speed * dt) / 1000, scrollable);
}

export function lineStep(fontSize: number, lineHeight: number): number {
  return fontSize * lineHeight;
}

/** How many lines have reached the marker; `offsets` are each line's distance from the first line's top. */
export function reachedLineCount(offsets: readonly number[], position: number): number {
  let count = 0;
  while (count < offsets.length && offsets[count] <= position + 2) count++;
  return count;
}

/** The fade of focus mode: full strength from 10 % above the marker to 22 % below it. */
export function focusMask(markerPosition: number): string {
  const marker = markerPosition * 100;
  const within = (value: number) => Math.min(100, Math.max(0, value));
  const faint = "rgba(0, 0, 0, 0.28)";
  return `linear-gradient(to bottom, ${faint} 0%, #000 ${within(marker - 10)}%, #000 ${within(marker + 22)}%, ${faint} 100%)`;
}
