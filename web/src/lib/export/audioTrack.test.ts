import { describe, expect, test } from "vitest";
import { editedTimeline } from "../edit/timeline";
import type { RecordingAudio } from "../edit/model";
import type { KeptRange } from "../edit/timeline";
import { audioChunk, bufferedSound, EditedSound, recordingGainAt } from "./audioTrack";

// The whole edited sound, read in chunks of an awkward size the way the encoder reads it.
async function editedAudio(source: { channels: Float32Array[] }, ranges: readonly KeptRange[], audio: RecordingAudio) {
  const sound = new EditedSound(bufferedSound(source), ranges, audio);
  const output = [new Float32Array(sound.totalFrames), new Float32Array(sound.totalFrames)];
  for (let offset = 0; offset < sound.totalFrames; offset += 1000) {
    const part = await sound.read(offset, Math.min(1000, sound.totalFrames - offset));
    part.forEach((channel, index) => output[index].set(channel, offset));
  }
  return output;
}

const ramp = (frames: number) => Float32Array.from({ length: frames }, (_, i) => i);
const sound = { muted: false, gain: 1, fadeInMs: 0, fadeOutMs: 0 };

describe("edited audio", () => {
  test("copies the kept ranges in order at 48 kHz", async () => {
    // 100 ms of source, 20..40 ms cut: 80 ms remain, the sample after the cut follows at once.
    const source = { channels: [ramp(4800), ramp(4800)] };
    const timeline = editedTimeline(100, [{ startMs: 20, endMs: 40 }], { startMs: 0, endMs: 100 });
    const [left, right] = await editedAudio(source, timeline.ranges, sound);
    expect(left.length).toBe(3840);
    expect(left[959]).toBe(959);
    expect(left[960]).toBe(1920);
    expect(right[3839]).toBe(4799);
  });

  test("applies the gain per block of 128 frames, and silence when muted", async () => {
    const source = { channels: [new Float32Array(480).fill(1)] };
    const timeline = editedTimeline(10, [], { startMs: 0, endMs: 10 });
    expect((await editedAudio(source, timeline.ranges, { ...sound, gain: 0.5 }))[0].every((value) => value === 0.5)).toBe(true);
    expect((await editedAudio(source, timeline.ranges, { ...sound, muted: true }))[0].every((value) => value === 0)).toBe(true);
    const faded = (await editedAudio(source, timeline.ranges, { ...sound, fadeInMs: 10 }))[0];
    expect(faded[0]).toBe(0);
    expect(faded[127]).toBe(0);
    expect(faded[128]).toBeCloseTo(128 / 480);
  });

  test("fades out over the last stretch of the edited time", () => {
    expect(recordingGainAt({ ...sound, fadeOutMs: 1000 }, 9500, 10_000)).toBeCloseTo(0.5);
    expect(recordingGainAt({ ...sound, fadeOutMs: 1000 }, 5000, 10_000)).toBe(1);
  });

  test("chunks are 4800 planar frames, the last one shorter", () => {
    const channels = [ramp(6000), ramp(6000)];
    expect(audioChunk(channels, 0).frames).toBe(4800);
    const last = audioChunk(channels, 4800);
    expect(last.frames).toBe(1200);
    expect(last.planar[0]).toBe(4800);
    expect(last.planar[1200]).toBe(4800);
  });
});
