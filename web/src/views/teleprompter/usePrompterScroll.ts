import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { advance, clampPosition, reachedLineCount, scrollSpeed } from "../../lib/teleprompter/scrolling";
import type { Take } from "../../lib/teleprompter/take";

/** Moves the script from outside the prompter: keys and buttons. */
export interface PrompterControl {
  moveTo(position: number): void;
  moveBy(delta: number): void;
  scrollable(): number;
}

interface ScrollInput {
  take: Take;
  playing: boolean;
  totalWords: number;
  wordsPerMinute: number;
  /** The lines and the settings they are shown with: when either changes, the lines may have moved. */
  lines: unknown;
  settings: unknown;
  onEnd(): void;
  onReached(count: number): void;
}

export interface PrompterScroll {
  area: RefObject<HTMLDivElement | null>;
  column: RefObject<HTMLDivElement | null>;
  viewportHeight: number;
  control: PrompterControl;
  onScroll(): void;
}

/**
 * Drives the scroll area directly, outside rendering: the position lives in the take, each animation
 * frame moves it by the reading speed (at most 100 ms of it per frame) and tells which lines reached the
 * marker.
 */
export function usePrompterScroll(input: ScrollInput): PrompterScroll {
  const area = useRef<HTMLDivElement | null>(null);
  const column = useRef<HTMLDivElement | null>(null);
  const offsets = useRef<number[] | null>(null);
  const latest = useRef(input);
  const [viewportHeight, setViewportHeight] = useState(0);
  const { take, playing, lines, settings } = input;
  useLayoutEffect(() => {
    latest.current = input;
  });

  const scrollable = useCallback(() => {
    const element = area.current;
    return element ? Math.max(0, element.scrollHeight - element.clientHeight) : 0;
  }, []);

  const lineOffsets = useCallback(() => {
    if (offsets.current) return offsets.current;
    const lines = [...(column.current?.children ?? [])] as HTMLElement[];
    const first = lines[0]?.offsetTop ?? 0;
    offsets.current = lines.map((line) => line.offsetTop - first);
    return offsets.current;
  }, []);

  const show = useCallback(() => {
    if (area.current) area.current.scrollTop = take.position;
    latest.current.onReached(reachedLineCount(lineOffsets(), take.position));
  }, [take, lineOffsets]);

  const moveTo = useCallback(
    (position: number) => {
      take.position = clampPosition(position, scrollable());
      show();
    },
    [take, scrollable, show],
  );

  const control = useMemo<PrompterControl>(
    () => ({ moveTo, moveBy: (delta) => moveTo(take.position + delta), scrollable }),
    [take, moveTo, scrollable],
  );

  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    setViewportHeight(element.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewportHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // A new size or new lines: measure again and put the stored position back.
  useLayoutEffect(() => {
    offsets.current = null;
    moveTo(take.position);
  }, [viewportHeight, lines, settings, take, moveTo]);

  useEffect(() => {
    if (!playing) return;
    let previous: number | null = null;
    let frame = requestAnimationFrame(function step(now: number) {
      const max = scrollable();
      const speed = scrollSpeed(max, latest.current.totalWords, latest.current.wordsPerMinute);
      take.position = advance(take.position, speed, previous === null ? 0 : now - previous, max);
      previous = now;
      show();
      if (take.position >= max) return latest.current.onEnd();
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, take, scrollable, show]);

  const onScroll = useCallback(() => {
    const element = area.current;
    if (!element || Math.abs(element.scrollTop - take.position) <= 1.5) return;
    take.position = element.scrollTop;
    latest.current.onReached(reachedLineCount(lineOffsets(), take.position));
  }, [take, lineOffsets]);

  return { area, column, viewportHeight, control, onScroll };
}
