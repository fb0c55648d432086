// The running time of a recording, redrawn four times a second.
import { useEffect, useState } from "react";
import { elapsedMs, type RecordingClock } from "../../lib/recorder/elapsed";

export const elapsedRedrawMs = 250;

export function useElapsed(clock: RecordingClock | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!clock) return;
    const timer = setInterval(() => setNow(Date.now()), elapsedRedrawMs);
    return () => clearInterval(timer);
  }, [clock]);
  return clock ? elapsedMs(clock, now) : 0;
}
