import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { pictureDeadlineMs, pictureLateText, seekTo } from "./media";

// A video element that seeks only when told to: "seeked", the frame callback and the element's
// data each come when the test says.
class FakeVideo extends EventTarget {
  seeking = false;
  readyState = 4;
  seeks: number[] = [];
  frameCallbacks: (() => void)[] = [];
  private time = 0;
  get currentTime() {
    return this.time;
  }
  set currentTime(value: number) {
    this.time = value;
    this.seeking = true;
    this.readyState = 1;
    this.seeks.push(value);
  }
  requestVideoFrameCallback(callback: () => void) {
    this.frameCallbacks.push(callback);
    return this.frameCallbacks.length;
  }
  cancelVideoFrameCallback() {}
  fireSeeked(readyState = 4) {
    this.seeking = false;
    this.readyState = readyState;
    this.dispatchEvent(new Event("seeked"));
  }
  presentFrame() {
    const callbacks = this.frameCallbacks.splice(0);
    for (const callback of callbacks) callback();
  }
}

let animationFrames: FrameRequestCallback[] = [];
const drawOnce = () => {
  const callbacks = animationFrames.splice(0);
  for (const callback of callbacks) callback(0);
};

async function stateOf(promise: Promise<void>): Promise<"pending" | "resolved" | "rejected"> {
  let state: "pending" | "resolved" | "rejected" = "pending";
  promise.then(
    () => (state = "resolved"),
    () => (state = "rejected"),
  );
  for (let i = 0; i < 10; i++) await Promise.resolve();
  return state;
}

function engine(agent: string) {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
}
const chromium = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
const webkit = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

beforeEach(() => {
  animationFrames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => animationFrames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("seeking a video to draw its picture", () => {
  test("waits past an early seeked until the engine shows the new picture", async () => {
    engine(chromium);
    const video = new FakeVideo();
    const seek = seekTo(video as unknown as HTMLVideoElement, 1.5);
    expect(video.seeks).toEqual([1.5]);
    video.fireSeeked();
    drawOnce();
    expect(await stateOf(seek)).toBe("pending");
    video.presentFrame();
    expect(await stateOf(seek)).toBe("resolved");
  });

  test("takes a picture shown before seeked, once the seek is over", async () => {
    engine(chromium);
    const video = new FakeVideo();
    const seek = seekTo(video as unknown as HTMLVideoElement, 0.5);
    video.presentFrame();
    expect(await stateOf(seek)).toBe("pending");
    video.fireSeeked();
    expect(await stateOf(seek)).toBe("resolved");
  });

  test("where frame callbacks skip seeks, waits for the element's data and one drawing after seeked", async () => {
    engine(webkit);
    const video = new FakeVideo();
    const seek = seekTo(video as unknown as HTMLVideoElement, 2);
    expect(video.frameCallbacks).toEqual([]);
    video.fireSeeked(1);
    drawOnce();
    drawOnce();
    expect(await stateOf(seek)).toBe("pending");
    video.readyState = 2;
    drawOnce();
    expect(await stateOf(seek)).toBe("pending");
    drawOnce();
    expect(await stateOf(seek)).toBe("resolved");
  });

  test("fails with a sentence when the picture never shows", async () => {
    vi.useFakeTimers();
    engine(chromium);
    const video = new FakeVideo();
    const seek = seekTo(video as unknown as HTMLVideoElement, 61.25);
    const failure = expect(seek).rejects.toThrow(pictureLateText(61.25));
    video.fireSeeked();
    await vi.advanceTimersByTimeAsync(pictureDeadlineMs);
    await failure;
    expect(pictureLateText(61.25)).toBe("The recording's video did not show its picture at 1:01.25 in time, so nothing was drawn from it.");
  });

  test.each([
    ["its picture is loaded", 4, []],
    ["it has no picture yet", 1, [0]],
  ])("at the time it already shows, seeks only when %s", async (_case, readyState, seeks) => {
    engine(chromium);
    const video = new FakeVideo();
    video.readyState = readyState;
    const seek = seekTo(video as unknown as HTMLVideoElement, 0);
    if (video.seeks.length > 0) {
      video.fireSeeked();
      video.presentFrame();
    }
    expect(await stateOf(seek)).toBe("resolved");
    expect(video.seeks).toEqual(seeks);
  });

  test("stops waiting when the work is cancelled or the file breaks", async () => {
    engine(chromium);
    const controller = new AbortController();
    const video = new FakeVideo();
    const cancelled = seekTo(video as unknown as HTMLVideoElement, 1, controller.signal);
    controller.abort(new DOMException("The render was cancelled.", "AbortError"));
    await expect(cancelled).rejects.toThrow("The render was cancelled.");
    const broken = seekTo(video as unknown as HTMLVideoElement, 1.2);
    video.dispatchEvent(new Event("error"));
    await expect(broken).rejects.toThrow("The recording's video could not be read.");
  });
});
