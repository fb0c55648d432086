import { describe, expect, it } from "vitest";
import { buildProjectScript, maxCueTimes } from "./projectScript";
import { formatReadingTime, formatTimeLeft, readingTimeMs, remainingMs } from "./reading";
import { checklistItems, splitScript, wordTokens } from "./script";
import { advance, contentPadding, focusMask, reachedLineCount, scrollSpeed } from "./scrolling";
import { defaultSettings, normalizeSettings } from "./settings";
import { parseTeleprompterState } from "./storedState";
import { Take } from "./take";

const base = (key: string) => key.slice(0, key.lastIndexOf("-"));

describe("script lines", () => {
  it("gives a heading, the text after it and the next paragraph their own indexes", () => {
    const lines = splitScript("# Intro\nHello there\n\nSecond line");
    expect(lines.map((line) => [line.kind, line.text, line.paragraphIndex])).toEqual([
      ["heading", "Intro", 0],
      ["text", "Hello there", 1],
      ["text", "Second line", 2],
    ]);
    expect(checklistItems(lines, "auto").map((item) => item.text)).toEqual(["Intro"]);
  });

  it("keys a line by the hash of its words", () => {
    // FNV-1a of "a" is e40c292c.
    expect(splitScript("A!")[0].key).toBe(`l${0xe40c292c.toString(36)}-0`);
    expect(splitScript("## A")[0].key).toBe(`h${0xe40c292c.toString(36)}-0`);
  });

  it("counts repeats of one base and keeps keys when another line is edited", () => {
    const before = splitScript("Say hello\nSay hello\nThird line");
    const after = splitScript("Say hello\nSay hello\nThe third line, changed");
    expect(base(before[0].key)).toBe(base(before[1].key));
    expect([before[0].key.endsWith("-0"), before[1].key.endsWith("-1")]).toEqual([true, true]);
    expect(after.slice(0, 2).map((line) => line.key)).toEqual(before.slice(0, 2).map((line) => line.key));
  });

  it("shares a base between lines that differ only in case and punctuation", () => {
    const [first, second] = splitScript("Hello, World!\nhello world");
    expect(base(first.key)).toBe(base(second.key));
    expect(first.key).not.toBe(second.key);
  });

  it.each([
    ["\r\n and lone \r", "One\r\nTwo\rThree", [0, 0, 0]],
    ["seven hashes", "####### Not a heading", [0]],
    ["a bare hash", "#\nText", [0, 0]],
    ["blank lines in a row", "One\n\n\n\nTwo", [0, 1]],
  ])("splits %s", (_name, script, indexes) => {
    const lines = splitScript(script);
    expect(lines.map((line) => line.paragraphIndex)).toEqual(indexes);
    expect(lines.every((line) => line.kind === "text")).toBe(true);
  });

  it("takes words apart without accents, apostrophes or punctuation", () => {
    expect(wordTokens("Café’s déjà-vu, it's 42!")).toEqual(["cafes", "deja", "vu", "its", "42"]);
  });
});

describe("checklist items", () => {
  it("drops a leading list marker from the item but not from the line", () => {
    const lines = splitScript("1) Open the app");
    expect(lines[0].text).toBe("1) Open the app");
    expect(checklistItems(lines, "auto").map((item) => [item.text, item.anchorKey])).toEqual([["Open the app", lines[0].key]]);
  });

  it("joins the lines of a paragraph into one item keyed on its own", () => {
    const lines = splitScript("- First point\n* second\n\n• Third");
    const items = checklistItems(lines, "auto");
    expect(items.map((item) => [item.text, item.anchorKey, item.kind])).toEqual([
      ["First point second", lines[0].key, "text"],
      ["Third", lines[2].key, "text"],
    ]);
    expect(items.every((item) => item.key.startsWith("p"))).toBe(true);
    expect(items[0].wordCount).toBe(3);
  });

  it("keeps the first 300 items", () => {
    const lines = splitScript(Array.from({ length: 320 }, (_, index) => `Line ${index}`).join("\n"));
    const items = checklistItems(lines, "lines");
    expect(items).toHaveLength(300);
    expect(items[299].text).toBe("Line 299");
  });
});

describe("settings", () => {
  it.each([
    [{ wordsPerMinute: 300 }, "wordsPerMinute", 260],
    [{ wordsPerMinute: 10 }, "wordsPerMinute", 60],
    [{ wordsPerMinute: "200" }, "wordsPerMinute", 140],
    [{ wordsPerMinute: Number.NaN }, "wordsPerMinute", 140],
    [{ fontSize: 19.4 }, "fontSize", 19],
    [{ lineHeight: 1.234 }, "lineHeight", 1.23],
    [{ markerPosition: 0.9 }, "markerPosition", 0.6],
    [{ opacity: 0.555 }, "opacity", 0.56],
    [{ theme: "neon" }, "theme", "dark"],
    [{ theme: "contrast" }, "theme", "contrast"],
    [{ mirror: "yes" }, "mirror", false],
    [{ focusMode: false }, "focusMode", false],
    [{ splitMode: "words" }, "splitMode", "auto"],
  ])("normalizes %j", (given, member, expected) => {
    expect(normalizeSettings(given)[member as keyof typeof defaultSettings]).toBe(expected);
  });

  it.each([null, 7, "text", [1, 2]])("reads %j as the defaults", (given) => {
    expect(normalizeSettings(given)).toEqual(defaultSettings);
  });
});

describe("stored state", () => {
  it.each([null, "", "{not json", "null", "[]", '"text"'])("reads %j as defaults and no script", (text) => {
    expect(parseTeleprompterState(text)).toEqual({ settings: defaultSettings, script: "" });
  });

  it("normalizes the settings and cuts the script to 50,000 characters", () => {
    const state = parseTeleprompterState(JSON.stringify({ settings: { wordsPerMinute: 300 }, script: "x".repeat(50_010) }));
    expect(state.settings.wordsPerMinute).toBe(260);
    expect(state.script).toHaveLength(50_000);
    expect(parseTeleprompterState(JSON.stringify({ script: 5 })).script).toBe("");
  });
});

describe("reading time", () => {
  it("reads 140 words at 140 words a minute in one minute", () => {
    const ms = readingTimeMs(140, 140);
    expect(ms).toBe(60_000);
    expect(formatReadingTime(ms)).toBe("1m 00s");
    expect(formatTimeLeft(ms)).toBe("1:00 left");
  });

  it.each([
    [0, 140, 0],
    [10, 0, 0],
    [-5, 140, 0],
    [7, 140, 3000],
  ])("%d words at %d wpm take %d ms", (words, wpm, ms) => {
    expect(readingTimeMs(words, wpm)).toBe(ms);
  });

  it.each([
    [45_400, "45s", "0:45 left"],
    [59_600, "1m 00s", "1:00 left"],
    [125_000, "2m 05s", "2:05 left"],
  ])("writes %d ms as %s and %s", (ms, reading, left) => {
    expect(formatReadingTime(ms)).toBe(reading);
    expect(formatTimeLeft(ms)).toBe(left);
  });

  it("scales what is left with the position", () => {
    expect(remainingMs(60_000, 0, 0)).toBe(60_000);
    expect(remainingMs(60_000, 300, 1200)).toBe(45_000);
    expect(remainingMs(60_000, 5000, 1200)).toBe(0);
  });
});

describe("scrolling", () => {
  it("applies at most 100 ms of a long frame", () => {
    expect(advance(0, 200, 16, 1000)).toBeCloseTo(3.2);
    expect(advance(0, 200, 5000, 1000)).toBe(20);
    expect(advance(995, 200, 100, 1000)).toBe(1000);
  });

  it("passes the whole script in its reading time", () => {
    const speed = scrollSpeed(1200, 140, 140);
    expect((1200 / speed) * 1000).toBeCloseTo(readingTimeMs(140, 140));
    expect(scrollSpeed(0, 140, 140)).toBe(0);
    expect(scrollSpeed(1200, 0, 140)).toBe(0);
  });

  it("puts the first line at the marker and lets the last reach it", () => {
    expect(contentPadding(333, 0.3)).toEqual({ top: 100, bottom: 233 });
  });

  it("counts lines at or above the marker, 2 px early", () => {
    expect(reachedLineCount([0, 50, 100], 0)).toBe(1);
    expect(reachedLineCount([0, 50, 100], 48)).toBe(2);
    expect(reachedLineCount([0, 50, 100], 47.9)).toBe(1);
  });

  it("fades focus mode within 0..100 %", () => {
    expect(focusMask(0.3)).toContain("#000 20%, #000 52%");
    expect(focusMask(0.1)).toContain("#000 0%, #000 32%");
  });
});

describe("project script", () => {
  const lines = splitScript("# Intro\nHello there\n\nSecond line");
  const items = checklistItems(lines, "lines");
  const itemKeys = new Set(items.map((item) => item.key));

  it("is not made from a script that is blank", () => {
    expect(buildProjectScript({ script: " \n\t", splitMode: "auto", tickedKeys: [], itemKeys, cues: new Map() })).toBeNull();
  });

  it("keeps current ticked keys in tick order and cue times in reach order", () => {
    const take = new Take();
    take.start(1000);
    take.cue(lines[1].key, 1200.4);
    take.cue(lines[0].key, 1500);
    take.cue(lines[1].key, 9000);
    take.cues.set("Not a key", 10);
    take.cues.set(lines[2].key, Number.NaN);
    const record = buildProjectScript({
      script: "# Intro\nHello there\n\nSecond line",
      splitMode: "lines",
      tickedKeys: [lines[2].key, "lgone-0", lines[0].key, lines[2].key],
      itemKeys,
      cues: take.cues,
    });
    expect(record).toEqual({
      text: "# Intro\nHello there\n\nSecond line",
      splitMode: "lines",
      checkedKeys: [lines[2].key, lines[0].key],
      cueTimes: [
        { key: lines[1].key, ms: 200 },
        { key: lines[0].key, ms: 500 },
      ],
    });
  });

  it("keeps at most 2,000 cue times and names an unknown split mode auto", () => {
    const cues = new Map(Array.from({ length: 2100 }, (_, index) => [`l${index}-0`, index] as const));
    const record = buildProjectScript({ script: "Hi", splitMode: "words", tickedKeys: [], itemKeys, cues });
    expect(record?.cueTimes).toHaveLength(maxCueTimes);
    expect(record?.splitMode).toBe("auto");
  });
});

describe("take", () => {
  it("counts paused time into cue times and keeps the first reach only", () => {
    const take = new Take();
    take.start(1000);
    take.pause(2000);
    take.resume(5000);
    take.cue("lone-0", 6000);
    take.cue("lone-0", 7000);
    expect(take.pausedMs).toBe(3000);
    expect(take.cues.get("lone-0")).toBe(5000);
  });
});
