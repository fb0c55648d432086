import { describe, expect, test } from "vitest";
import type { AudioClip, AudioTrack } from "../edit/model";
import { editedTimeline } from "../edit/timeline";
import { effectsOfRange, mixSoundEffects, placedSoundEffects } from "./soundEffectMix";

// 10 ms of "pop" whose sample i is i + 1, so every output sample tells which media sample it took.
const pop = [Float32Array.from({ length: 480 }, (_, i) => i + 1)];
const samples = new Map([["pop", pop]]);

const clip = (patch: Partial<AudioClip> = {}): AudioClip => ({ id: "c1", kind: "audio", mediaId: "sfx:pop", startMs: 20, endMs: 30, loop: false, ...patch });
const track = (items: AudioClip[], patch: Partial<AudioTrack> = {}): AudioTrack => ({
  type: "audio", id: "a1", name: "Sound", muted: false, solo: false, volume: 1, items, ...patch,
});

function mixed(tracks: AudioTrack[], cuts: { startMs: number; endMs: number }[] = []): Float32Array {
  const timeline = editedTimeline(100, cuts, { startMs: 0, endMs: 100 });
  const output = [new Float32Array((timeline.durationMs * 48_000) / 1000), new Float32Array((timeline.durationMs * 48_000) / 1000)];
  const placed = placedSoundEffects({ timeline: { tracks } });
  mixSoundEffects(output, timeline.ranges, placed, samples);
  expect(output[1]).toEqual(output[0]);
  // Mixed a chunk at a time, as the encoder reads the sound, it comes out the same.
  const chunked = new Float32Array(output[0].length);
  for (let offset = 0; offset < chunked.length; offset += 700) {
    const chunk = [new Float32Array(Math.min(700, chunked.length - offset)), new Float32Array(Math.min(700, chunked.length - offset))];
    mixSoundEffects(chunk, timeline.ranges, placed, samples, offset);
    chunked.set(chunk[0], offset);
  }
  expect(chunked).toEqual(output[0]);
  return output[0];
}

describe("sound effect mixing", () => {
  test.each([
    // [what, clip, cuts, edited frame, expected sample]
    ["starts at the clip's source time", {}, [], 960, 1],
    ["plays through its media", {}, [], 960 + 479, 480],
    ["is silent before the clip", {}, [], 959, 0],
    ["moves earlier by a cut before it", {}, [{ startMs: 0, endMs: 10 }], 480, 1],
    ["skips the media under a cut through it", {}, [{ startMs: 22, endMs: 25 }], 960 + 96, 5 * 48 + 1],
    ["starts at its trim", { trimStartMs: 2 }, [], 960, 97],
    ["stops at the media's end when not looping", { endMs: 40 }, [], 960 + 480, 0],
    ["starts over when looping", { endMs: 40, loop: true }, [], 960 + 480, 1],
    ["loops within its trim", { endMs: 40, loop: true, trimStartMs: 5 }, [], 960 + 240, 241],
    ["scales by the clip volume", { volume: 0.5 }, [], 960 + 9, 5],
  ] as const)("%s", (_what, patch, cuts, frame, value) => {
    expect(mixed([track([clip(patch)])], [...cuts])[frame]).toBeCloseTo(value);
  });

  test("fades in over the clip's start", () => {
    const out = mixed([track([clip({ fadeInMs: 4 })])]);
    expect(out[960]).toBe(0);
    expect(out[960 + 96]).toBeCloseTo(97 * 0.5);
    expect(out[960 + 192]).toBeCloseTo(193);
  });

  test("muted tracks are silent and solo tracks silence the others", () => {
    const loud = track([clip()], { id: "a1" });
    const other = track([clip({ id: "c2", startMs: 50, endMs: 60 })], { id: "a2" });
    expect(mixed([track([clip()], { muted: true })]).every((v) => v === 0)).toBe(true);
    const soloed = mixed([loud, { ...other, solo: true }]);
    expect(soloed[960]).toBe(0);
    expect(soloed[2400]).toBe(1);
    expect(mixed([loud, other], [])[2400]).toBe(1);
  });

  test("uploaded media clips are no effects, and overlapping effects add up", () => {
    const upload = clip({ id: "c3", mediaId: "media:abc" });
    expect(placedSoundEffects({ timeline: { tracks: [track([upload])] } })).toEqual([]);
    const out = mixed([track([clip(), clip({ id: "c2", startMs: 25, endMs: 35 })])]);
    expect(out[960 + 240]).toBeCloseTo(241 + 1);
  });

  test("a range's own effects start at the range's start", () => {
    const timeline = editedTimeline(100, [{ startMs: 0, endMs: 15 }], { startMs: 0, endMs: 100 });
    const effects = { placed: placedSoundEffects({ timeline: { tracks: [track([clip()])] } }), samples };
    const [left] = effectsOfRange(effects, timeline.ranges[0])!;
    expect(left[5 * 48]).toBe(1);
    expect(effectsOfRange(effects, { startMs: 40, endMs: 60, editedStartMs: 0, editedEndMs: 20 })).toBeUndefined();
  });
});
