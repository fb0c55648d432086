import { expect, test } from "vitest";
import { gifFrameDelays } from "./gifMaker";

test.each([
  [3.69, 15],
  [12, 15],
  [2.5, 10],
  [1.001, 30],
  [0.05, 15],
])("a %s s GIF at %s frames a second lasts as long as its recording", (seconds, fps) => {
  const delays = gifFrameDelays(seconds, fps);
  // Within a hundredth (a GIF's unit) of the recording, or a hundredth a frame for one shorter.
  const total = delays.reduce((sum, delay) => sum + delay, 0);
  expect(Math.abs(total - Math.max(delays.length * 10, seconds * 1000))).toBeLessThanOrEqual(10);
  expect(delays.length).toBe(Math.max(1, Math.ceil(seconds * fps - 1e-6)));
  // Whole hundredths, each within one hundredth of the frame rate's interval (the last may be shorter).
  for (const delay of delays.slice(0, -1)) {
    expect(delay % 10).toBe(0);
    expect(Math.abs(delay - 1000 / fps)).toBeLessThanOrEqual(10);
  }
});
