import { expect, test } from "vitest";
import { timelineOf } from "../compositor/scene";
import { normalizeEditState } from "../edit/normalize";
import { measuredExportBytes, probeEdit } from "./sizeProbe";
import type { RenderRequest, RenderedVideo } from "./renderEditedVideo";

const edit = (cuts: { startMs: number; endMs: number }[], durationMs: number) =>
  normalizeEditState({ cuts: cuts.map((cut, i) => ({ id: `cut-${i}`, ...cut })) }, durationMs, false);

test("a long edit is probed on two stretches of two seconds, inside what the edit keeps", () => {
  const source = edit([{ startMs: 10_000, endMs: 40_000 }], 60_000);
  const probe = probeEdit(source, 60_000);
  expect(probe.keptMs).toBe(4000);
  const kept = timelineOf(source, 60_000).ranges;
  for (const range of timelineOf(probe.edit, 60_000).ranges) {
    expect(range.endMs - range.startMs).toBe(2000);
    expect(kept.some((keptRange) => range.startMs >= keptRange.startMs && range.endMs <= keptRange.endMs)).toBe(true);
  }
});

test("a short edit is rendered whole", () => {
  const source = edit([{ startMs: 1000, endMs: 2000 }], 6000);
  expect(probeEdit(source, 6000)).toEqual({ edit: source, keptMs: 5000 });
});

test("the size is the probe's bytes a second over the whole edit", async () => {
  const rendered: RenderRequest[] = [];
  const render = async (request: RenderRequest) => {
    rendered.push(request);
    return { sizeBytes: 1_000_000 } as RenderedVideo;
  };
  const request = { sources: { screenUrl: "asset://screen.mp4" }, editState: edit([], 100_000), durationMs: 100_000, zoomEffects: [], format: "mp4", quality: "high", resolution: "1080p" } as const;
  expect(await measuredExportBytes(request, render)).toBe(25_000_000);
  expect(timelineOf(rendered[0].editState, 100_000).durationMs).toBe(4000);
  expect(rendered[0].output).toBeUndefined();
});
