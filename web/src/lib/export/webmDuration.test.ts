import { describe, expect, test } from "vitest";
import { withWebmDuration } from "./webmDuration";

const element = (id: number[], data: number[]) => [...id, 0x80 | data.length, ...data];
const unknownSize = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];
const float64 = (value: number) => {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setFloat64(0, value);
  return [...bytes];
};

function recorded(infoFields: number[][], before: number[][] = []): Uint8Array {
  const header = element([0x1a, 0x45, 0xdf, 0xa3], element([0x42, 0x82], [0x77, 0x65, 0x62, 0x6d]));
  const info = element([0x15, 0x49, 0xa9, 0x66], infoFields.flat());
  const tracks = element([0x16, 0x54, 0xae, 0x6b], [0xae, 0x80]);
  const cluster = [0x1f, 0x43, 0xb6, 0x75, ...unknownSize, 0xe7, 0x81, 0x00];
  return new Uint8Array([...header, 0x18, 0x53, 0x80, 0x67, ...unknownSize, ...before.flat(), ...info, ...tracks, ...cluster]);
}

const timecodeScale = element([0x2a, 0xd7, 0xb1], [0x0f, 0x42, 0x40]);

function durationIn(bytes: Uint8Array): number | undefined {
  for (let i = 0; i + 11 <= bytes.length; i++) {
    if (bytes[i] === 0x44 && bytes[i + 1] === 0x89 && bytes[i + 2] === 0x88) {
      return new DataView(bytes.buffer, bytes.byteOffset + i + 3, 8).getFloat64(0);
    }
  }
  return undefined;
}

describe("WebM duration", () => {
  test("adds the duration to the segment information and grows it by the element", () => {
    const original = recorded([timecodeScale]);
    const patched = withWebmDuration(original, 1500);
    expect(patched.byteLength).toBe(original.byteLength + 11);
    expect(durationIn(patched)).toBe(1500);
    const infoAt = patched.indexOf(0x15);
    expect(patched[infoAt + 4]).toBe(0x80 | (timecodeScale.length + 11));
    expect([...patched.subarray(-15)]).toEqual([...original.subarray(-15)]);
  });

  test("overwrites a duration that is already there", () => {
    const patched = withWebmDuration(recorded([timecodeScale, element([0x44, 0x89], float64(0))]), 2000);
    expect(durationIn(patched)).toBe(2000);
  });

  test("leaves a file with a seek head unchanged, as inserting would move what it points at", () => {
    const original = recorded([timecodeScale], [element([0x11, 0x4d, 0x9b, 0x74], [])]);
    expect(withWebmDuration(original, 1500)).toBe(original);
  });

  test("leaves bytes that are not WebM unchanged", () => {
    const bytes = new Uint8Array([0, 0, 0, 24, 0x66, 0x74, 0x79, 0x70]);
    expect(withWebmDuration(bytes, 1500)).toBe(bytes);
  });
});
