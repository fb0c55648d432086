// The SubRip and WebVTT files the editor writes for one caption track, read by tools this program
// did not write: FFmpeg, Chromium's <track> and a WebVTT parser that follows the W3C rules. Each
// must show every cue with the text as it was typed.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { captionsToSubRip, captionsToWebVtt } from "../../web/src/lib/captions/captionText";
import type { CaptionCue } from "../../web/src/lib/captions/track";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { serveFolder, type StaticServer } from "./support/static-server";

const require = createRequire(import.meta.url);
// With the whole table of HTML character references the parser follows the W3C rules in full.
const htmlEntities = require("webvtt-parser/html-entities.json") as Record<string, string>;
const { WebVTTParser } = require("webvtt-parser") as {
  WebVTTParser: new (entities?: Record<string, string>) => { parse(input: string, mode?: string): { cues: ParsedCue[]; errors: { message: string; line: number }[] } };
};

interface ParsedNode {
  type: string;
  value?: string;
  children?: ParsedNode[];
}
interface ParsedCue {
  id: string;
  startTime: number;
  endTime: number;
  tree: ParsedNode;
}

// What was typed, and what a reader shows: blank lines cannot stand inside a cue, so they go.
const cases: { id: string; typed: string; shown: string }[] = [
  { id: "caption-1", typed: "a < b", shown: "a < b" },
  { id: "caption-2", typed: "Tom & Jerry <b>x</b>", shown: "Tom & Jerry <b>x</b>" },
  { id: "caption-3", typed: "before --> after", shown: "before --> after" },
  { id: "caption-4", typed: "-->", shown: "-->" },
  { id: "caption-5", typed: "first line\n\n   \nsecond line", shown: "first line\nsecond line" },
  { id: "caption-6", typed: "&amp; is typed, &lt; too; 5 > 3", shown: "&amp; is typed, &lt; too; 5 > 3" },
  // An identifier that would read as a cue's times is left out of the WebVTT file.
  { id: "00:00:01.000 --> 00:00:02.000", typed: "after a strange id", shown: "after a strange id" },
];

const cues: CaptionCue[] = cases.map((entry, index) => ({
  id: entry.id,
  startMs: 1000 + index * 1000,
  endMs: 1900 + index * 1000,
  text: entry.typed,
  words: [],
}));
const shown = cases.map((entry) => entry.shown);

let folder: string;
let server: StaticServer;
let browser: LaunchedBrowser;

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "tovrenic-captions-"));
  writeFileSync(join(folder, "track.srt"), captionsToSubRip(cues));
  writeFileSync(join(folder, "track.vtt"), captionsToWebVtt(cues));
  writeFileSync(
    join(folder, "index.html"),
    '<!doctype html><meta charset="utf-8"><video><track kind="captions" srclang="en" label="English" src="track.vtt" default></video>',
  );
  server = await serveFolder(folder);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

function textOf(node: ParsedNode): string {
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(textOf).join("");
}

// Cue texts of FFmpeg's SubRip output.
function subRipTexts(text: string): string[] {
  return text
    .replace(/\r\n/g, "\n")
    .trim()
    .split(/\n\n+/)
    .map((block) => block.split("\n").slice(2).join("\n"));
}

describe("caption files", () => {
  test("the W3C parser reads the WebVTT file without an error and shows the typed text", () => {
    const parsed = new WebVTTParser(htmlEntities).parse(captionsToWebVtt(cues));
    expect(parsed.errors).toEqual([]);
    expect(parsed.cues.map((cue) => textOf(cue.tree))).toEqual(shown);
    expect(parsed.cues.map((cue) => [cue.startTime, cue.endTime])).toEqual(cues.map((cue) => [cue.startMs / 1000, cue.endMs / 1000]));
    expect(parsed.cues.map((cue) => cue.id)).toEqual([...cases.slice(0, -1).map((entry) => entry.id), ""]);
  });

  test("FFmpeg reads the same cues from the SubRip and the WebVTT file", () => {
    const read = (file: string) => execFileSync("ffmpeg", ["-v", "error", "-i", join(folder, file), "-f", "srt", "-"], { encoding: "utf8" });
    const fromVtt = read("track.vtt");
    expect(subRipTexts(fromVtt)).toEqual(shown);
    expect(fromVtt).toBe(read("track.srt"));
  });

  test("Chromium's <track> shows the typed text of every cue", async () => {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => document.querySelector("track")!.readyState === HTMLTrackElement.LOADED);
    const read = await page.evaluate(() =>
      [...(document.querySelector("track")!.track.cues ?? [])].map((cue) => {
        const vtt = cue as VTTCue;
        return { id: vtt.id, text: vtt.getCueAsHTML().textContent, start: vtt.startTime, end: vtt.endTime };
      }),
    );
    expect(read.map((cue) => cue.text)).toEqual(shown);
    expect(read.map((cue) => [cue.start, cue.end])).toEqual(cues.map((cue) => [cue.startMs / 1000, cue.endMs / 1000]));
    expect(read.at(-1)!.id).toBe("");
    await page.close();
  });
});
