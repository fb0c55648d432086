import { describe, expect, it, vi } from "vitest";
import { burnedInCaptions } from "./burnIn";
import { captionsFromText, captionsToSubRip, captionsToWebVtt } from "./captionText";
import { exportFileName } from "./exportName";
import {
  captionTrackFromTranscript,
  captionTrackToSave,
  loadOrCreateCaptionTrack,
  normalizeCaptionCues,
  normalizeCaptionStyle,
  type CaptionStorage,
} from "./track";

const D = 120_000;

describe("normalizeCaptionCues", () => {
  it("drops short, empty and repeated cues", () => {
    const cues = normalizeCaptionCues(
      [
        { id: "a", startMs: 0, endMs: 40, text: "Short" },
        { id: "b", startMs: 0, endMs: 1000, text: "  " },
        { id: "c", startMs: 0, endMs: 1000, text: "Kept" },
        { id: "c", startMs: 2000, endMs: 3000, text: "Again" },
        "not a cue",
      ],
      D,
    );
    expect(cues.map((cue) => cue.id)).toEqual(["c"]);
  });

  it("shares a cue's time among the words of its text", () => {
    const [cue] = normalizeCaptionCues([{ id: "a", startMs: 1000, endMs: 4000, text: "Hello  big   world" }], D);
    expect(cue.text).toBe("Hello big world");
    expect(cue.words).toEqual([
      { text: "Hello", startMs: 1000, endMs: 2000 },
      { text: "big", startMs: 2000, endMs: 3000 },
      { text: "world", startMs: 3000, endMs: 4000 },
    ]);
  });

  it("clamps words into their cue and drops empty ones", () => {
    const [cue] = normalizeCaptionCues(
      [
        {
          id: "a",
          startMs: 1000,
          endMs: 2000,
          text: "One two",
          words: [
            { text: "One", startMs: 500, endMs: 1400 },
            { text: "two", startMs: 1400, endMs: 9000 },
            { text: " ", startMs: 1500, endMs: 1600 },
            { text: "none", startMs: 1700, endMs: 1700 },
          ],
        },
      ],
      D,
    );
    expect(cue.words).toEqual([
      { text: "One", startMs: 1000, endMs: 1400 },
      { text: "two", startMs: 1400, endMs: 2000 },
    ]);
  });

  it("sorts by start, end and id, and clamps to the recording", () => {
    const cues = normalizeCaptionCues(
      [
        { id: "b", startMs: 500, endMs: 900, text: "B" },
        { id: "a", startMs: 500, endMs: 900, text: "A" },
        { id: "z", startMs: -10, endMs: D + 5000, text: "Z" },
      ],
      D,
    );
    expect(cues.map((cue) => [cue.id, cue.startMs, cue.endMs])).toEqual([
      ["z", 0, D],
      ["a", 500, 900],
      ["b", 500, 900],
    ]);
  });
});

describe("normalizeCaptionStyle", () => {
  it("fills in the defaults", () => {
    expect(normalizeCaptionStyle()).toEqual({
      preset: "minimal",
      position: "bottom",
      textColor: "#ffffff",
      highlightColor: "#facc15",
      backgroundColor: "#0f172acc",
      fontScale: 1,
      burnIn: false,
    });
  });

  it.each([
    [{ textColor: "#FFF" }, { textColor: "#ffffff" }],
    [{ textColor: "#ABCDEF" }, { textColor: "#abcdef" }],
    [{ backgroundColor: "Transparent" }, { backgroundColor: "transparent" }],
    [{ fontScale: 9 }, { fontScale: 2 }],
    [{ lines: 3.6, wordsPerLine: 0 }, { lines: 3, wordsPerLine: 1 }],
    [{ weight: 651 }, { weight: 700 }],
    [{ outlineColor: "#000000", outlineWidth: 2.26 }, { outlineColor: "#000000", outlineWidth: 2.3 }],
    [{ animated: true, shadow: true, safeArea: false }, { animated: true, shadow: true, safeArea: false }],
  ])("reads %j", (style, expected) => {
    expect(normalizeCaptionStyle(style)).toMatchObject(expected);
  });

  it.each([
    [{ outlineColor: "transparent", outlineWidth: 2 }],
    [{ outlineColor: "#000000", outlineWidth: 0 }],
    [{ animated: "yes", shadow: 1, safeArea: true, lines: "2", font: "comic" }],
  ])("leaves out what %j does not set", (style) => {
    expect(normalizeCaptionStyle(style)).toEqual(normalizeCaptionStyle());
  });
});

describe("SubRip and WebVTT", () => {
  it("reads a SubRip cue with mark-up", () => {
    const text = "1\n00:01:02,500 --> 00:01:04,000\n<i>Hi</i>\n";
    const cues = captionsFromText(text, D);
    expect(cues).toHaveLength(1);
    expect(cues[0]).toMatchObject({ id: "caption-1", startMs: 62_500, endMs: 64_000, text: "Hi" });
  });

  const cues = normalizeCaptionCues(
    [
      { id: "caption-1", startMs: 1500, endMs: 4000, text: "First line" },
      { id: "caption-2", startMs: 3_661_001, endMs: 3_662_000, text: "After an hour" },
    ],
    4_000_000,
  );

  it("writes SubRip", () => {
    expect(captionsToSubRip(cues)).toBe(
      "1\n00:00:01,500 --> 00:00:04,000\nFirst line\n\n2\n01:01:01,001 --> 01:01:02,000\nAfter an hour\n",
    );
  });

  it("writes WebVTT", () => {
    expect(captionsToWebVtt(cues)).toBe(
      "WEBVTT\n\ncaption-1\n00:00:01.500 --> 00:00:04.000\nFirst line\n\ncaption-2\n01:01:01.001 --> 01:01:02.000\nAfter an hour\n",
    );
  });

  it.each([
    ["SubRip", captionsToSubRip],
    ["WebVTT", captionsToWebVtt],
  ])("reads back its own %s", (_, write) => {
    expect(captionsFromText(write(cues), 4_000_000)).toEqual(cues);
  });

  it("reads back the typed text of its own WebVTT, markup characters and all", () => {
    const typed = normalizeCaptionCues(
      ["a < b", "Tom & Jerry <b>x</b>", "before --> after", "-->", "&amp; as typed", "&nbsp;"].map((text, index) => ({
        id: `caption-${index + 1}`,
        startMs: index * 1000,
        endMs: index * 1000 + 900,
        text,
      })),
      D,
    );
    const written = captionsToWebVtt(typed);
    expect(written.split("\n").filter((line) => line.includes("-->"))).toHaveLength(typed.length);
    expect(captionsFromText(written, D)).toEqual(typed);
  });

  it("writes no blank line inside a cue and no identifier that reads as times", () => {
    const cue = { id: "1 --> 2", startMs: 0, endMs: 1000, text: "one\n\n \r\ntwo", words: [] };
    expect(captionsToWebVtt([cue])).toBe("WEBVTT\n\n00:00:00.000 --> 00:00:01.000\none\ntwo\n");
    expect(captionsToSubRip([cue])).toBe("1\n00:00:00,000 --> 00:00:01,000\none\ntwo\n");
  });

  it("reads WebVTT with a byte order mark, CRLF, cue settings and short times", () => {
    const text = "\uFEFFWEBVTT - title\r\n\r\nNOTE a comment\r\n\r\nintro\r\n00:01.000 --> 00:02.500 align:start\r\nHello\r\n<b>there</b>\r\n";
    const read = captionsFromText(text, D);
    expect(read).toHaveLength(1);
    expect(read[0]).toMatchObject({ id: "caption-2", startMs: 1000, endMs: 2500, text: "Hello there" });
  });

  it("skips blocks without times or text", () => {
    const text = "1\nnot a time --> either\nText\n\n2\n00:00:01,000 --> 00:00:02,000\n<i></i>\n";
    expect(captionsFromText(text, D)).toEqual([]);
  });
});

describe("caption track", () => {
  function storage(stored: unknown): CaptionStorage & { saved: unknown[] } {
    const saved: unknown[] = [];
    return {
      saved,
      getCaptionTrack: vi.fn(async () => stored),
      saveCaptionTrack: vi.fn(async (_id, track) => void saved.push(track)),
    };
  }

  it("loads a stored track without language and revision as en and 1", async () => {
    const store = storage({ cues: [{ id: "a", startMs: 0, endMs: 1000, text: "Hi" }] });
    const loaded = await loadOrCreateCaptionTrack(store, "p", D);
    expect(loaded?.created).toBe(false);
    expect(loaded?.track).toMatchObject({ language: "en", revision: 1, style: normalizeCaptionStyle() });
    expect(store.saved).toEqual([]);
  });

  it("makes and saves a track from a finished transcript", async () => {
    const store = storage(null);
    const transcript = {
      segments: [
        { start: 0, end: 1000, text: "Hello there" },
        { start: 1000, end: 2000, text: "General" },
      ],
      words: [
        { start: 0, end: 400, text: "Hello" },
        { start: 400, end: 1000, text: "there" },
        { start: 1200, end: 1900, text: "General" },
      ],
    };
    const loaded = await loadOrCreateCaptionTrack(store, "p", D, transcript, { preset: "pop" });
    expect(loaded?.created).toBe(true);
    expect(loaded?.track.cues.map((cue) => [cue.id, cue.words.map((word) => word.text)])).toEqual([
      ["caption-1", ["Hello", "there"]],
      ["caption-2", ["General"]],
    ]);
    expect(loaded?.track.style.preset).toBe("pop");
    expect(store.saved).toEqual([loaded?.track]);
  });

  it("has no track without stored cues or transcript", async () => {
    expect(await loadOrCreateCaptionTrack(storage({ cues: [] }), "p", D, null)).toBeUndefined();
  });

  it("gives transcript words to the last segment starting at or before them", () => {
    const cues = captionTrackFromTranscript(
      [
        { start: 0, end: 1000, text: "a b" },
        { start: 1000, end: 2000, text: "c" },
      ],
      D,
      [
        { start: 0, end: 500, text: "a" },
        { start: 999, end: 1000, text: "b" },
        { start: 1000, end: 1500, text: "c" },
      ],
    );
    expect(cues.map((cue) => cue.words.map((word) => word.text))).toEqual([["a", "b"], ["c"]]);
  });

  it("keeps the shared style while a version is open", () => {
    const stored = { language: "en", revision: 4, cues: [], style: normalizeCaptionStyle({ preset: "boxed" }) };
    const edited = { language: "de", cues: [], style: normalizeCaptionStyle({ preset: "pop" }) };
    expect(captionTrackToSave(edited, stored, "main")).toEqual({ track: { ...edited, revision: 5 } });
    expect(captionTrackToSave(edited, stored, "v1")).toEqual({
      track: { ...edited, style: stored.style, revision: 5 },
      versionCaptionStyle: edited.style,
    });
    expect(captionTrackToSave(edited, undefined).track.revision).toBe(1);
  });
});

describe("burnedInCaptions", () => {
  const cues = normalizeCaptionCues([{ id: "a", startMs: 1000, endMs: 4000, text: "one two three four five" }], D);

  it("makes one overlay per cue", () => {
    const style = normalizeCaptionStyle({ burnIn: true, position: "top", fontScale: 1.5 });
    expect(burnedInCaptions(cues, style)).toEqual([
      { id: "caption-a", startMs: 1000, endMs: 4000, text: "one two three four five", x: 0.5, y: 0.14, fontSize: 63, color: "#ffffff", background: "#0f172acc" },
    ]);
    expect(burnedInCaptions(cues, normalizeCaptionStyle())).toEqual([]);
  });

  it("splits animated captions into groups of words", () => {
    const style = normalizeCaptionStyle({ burnIn: true, animated: true, lines: 1, wordsPerLine: 2 });
    const groups = burnedInCaptions(cues, style);
    expect(groups.map((group) => [group.id, group.text, group.startMs, group.endMs])).toEqual([
      ["caption-a-1", "one two", 1000, 2200],
      ["caption-a-2", "three four", 2200, 3400],
      ["caption-a-3", "five", 3400, 4000],
    ]);
    expect(groups[0].words).toHaveLength(2);
    expect(groups[0].captionStyle).toBe(style);
  });
});

describe("exportFileName", () => {
  it.each([
    ["My recording (final)", ".srt", "My-recording-final.srt"],
    ["clip.mp4", ".vtt", "clip.vtt"],
    ["notes..srt", ".srt", "notes.srt"],
    ["--é--", ".srt", "recording.srt"],
    ["", ".vtt", "recording.vtt"],
    ["a".repeat(200), ".srt", "a".repeat(150) + ".srt"],
    ["a".repeat(200) + ".srt", ".srt", "a".repeat(156) + ".srt"],
    ["Eco-clip-captions-.srt", ".srt", "Eco-clip-captions.srt"],
    ["Eco clip captions?", ".vtt", "Eco-clip-captions.vtt"],
    ["clip -. .vtt", ".vtt", "clip.vtt"],
    ["clip.VTT", ".vtt", "clip.vtt"],
    ["a".repeat(149) + "-b", ".srt", "a".repeat(149) + ".srt"],
  ])("%j with %s becomes %j", (name, extension, expected) => {
    expect(exportFileName(name, extension)).toBe(expected);
  });
});
