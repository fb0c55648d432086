import { afterEach, describe, expect, test, vi } from "vitest";
import { imageTypeOf, recognisedLines } from "./host";
import { overlapRatio, withTimeout } from "./scan";

afterEach(() => vi.useRealTimers());

describe("guide images from Tovrenic", () => {
  test.each([
    [[0x89, 0x50, 0x4e, 0x47, 0x0d], "image/png"],
    [[0xff, 0xd8, 0xff, 0xe0], "image/jpeg"],
    [[0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x41, 0x56, 0x49, 0x20], "image/webp"],
    [[0x47, 0x49, 0x46, 0x38], undefined],
    [[], undefined],
  ])("%j is typed %s", (bytes, type) => {
    expect(imageTypeOf(new Uint8Array(bytes))).toBe(type);
  });
});

describe("recognised text", () => {
  test("boxes become pixel rectangles of the recognition's size, else the decoded image's", () => {
    const reply = { width: 200, height: 100, lines: [{ text: "a@b.example", box: { x: 0.1, y: 0.5, width: 0.5, height: 0.1 } }] };
    expect(recognisedLines(reply, { width: 1, height: 1 })).toEqual([{ text: "a@b.example", rect: { x: 20, y: 50, width: 100, height: 10 } }]);
    expect(recognisedLines({ ...reply, width: null, height: null }, { width: 400, height: 200 })[0].rect).toEqual({ x: 40, y: 100, width: 200, height: 20 });
  });
});

describe("the scan", () => {
  test("overlap is the shared area over the smaller rectangle", () => {
    expect(overlapRatio({ x: 0, y: 0, width: 10, height: 10 }, { x: 5, y: 0, width: 10, height: 10 })).toBe(0.5);
    expect(overlapRatio({ x: 0, y: 0, width: 100, height: 100 }, { x: 10, y: 10, width: 5, height: 5 })).toBe(1);
    expect(overlapRatio({ x: 0, y: 0, width: 10, height: 10 }, { x: 20, y: 0, width: 10, height: 10 })).toBe(0);
  });

  test("a reading that takes longer than its limit fails with the given text", async () => {
    vi.useFakeTimers();
    const reading = withTimeout(new Promise(() => {}), 90_000, "Reading the screenshot took too long. Try again.");
    const failed = expect(reading).rejects.toThrow("Reading the screenshot took too long. Try again.");
    await vi.advanceTimersByTimeAsync(90_000);
    await failed;
  });
});
