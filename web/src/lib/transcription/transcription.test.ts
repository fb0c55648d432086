import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { engineLabel } from "./labels";
import { progressText } from "./progressText";
import { rowStatus, visibleRows } from "./rows";
import { mixToMono, startTranscription, type AudioDecoder } from "./startTranscription";
import { editorTranscript } from "./transcriptModel";
import type { TranscriptFile, TranscriptionProgress } from "./types";

const progress = (stage: string, fraction: number | null, message: string | null = null) =>
  ({ projectId: "p", stage, fraction, message }) as TranscriptionProgress;

describe("progress text", () => {
  it.each([
    [null, "Transcribing on this computer…"],
    [progress("queued", null), "Waiting for another transcription to finish…"],
    [progress("model", 0.426, "Downloading the Fast model"), "Downloading the Fast model 43%"],
    [progress("model", null), "Downloading the transcription model"],
    [progress("audio", null, "Reading the audio"), "Reading the audio…"],
    [progress("transcribing", null, "Loading the model"), "Loading the model…"],
    [progress("transcribing", 1.7), "Transcribing on this computer 100%"],
    [progress("done", 1), "Transcript ready"],
    [progress("error", null, "Transcription was stopped."), "Transcription was stopped."],
    [progress("error", null), "Transcription failed"],
  ])("%j reads %s", (record, text) => {
    expect(progressText(record)).toBe(text);
  });
});

const file = (overrides: Partial<TranscriptFile>): TranscriptFile => ({
  schema: "tovrenic.desktop.transcript",
  version: 1,
  engine: "whisper-base",
  language: "en",
  wordTiming: "word",
  durationMs: 5000,
  segments: [{ start: 0, end: 2000, text: " Hello world " }],
  words: [],
  createdAt: 1,
  ...overrides,
});

describe("transcript in the editor", () => {
  it("follows the project's state without a transcript", () => {
    expect(editorTranscript({ status: "pending" }, null, 0).status).toBe("pending");
    expect(editorTranscript({ status: "error" }, null, 0).failure).toBe("Transcription could not be completed.");
    expect(editorTranscript({ status: "error", error: "No speech" }, file({ segments: [] }), 0).failure).toBe(
      "No speech",
    );
    expect(editorTranscript(null, null, 0).status).toBe("none");
  });

  it("cleans, orders and un-overlaps the words", () => {
    const model = editorTranscript(
      { status: "done" },
      file({
        words: [
          { start: 900.4, end: 1500, text: " world " },
          { start: 0, end: 1200, text: "Hello" },
          { start: 1600, end: 9000, text: "again" },
          { start: 100, end: 200, text: "   " },
          { start: Number.NaN, end: 200, text: "bad" },
        ],
      }),
      3000,
    );
    expect(model.segments).toEqual([{ start: 0, end: 2000, text: "Hello world" }]);
    expect(model.words).toEqual([
      { start: 0, end: 900, text: "Hello" },
      { start: 900, end: 1500, text: "world" },
      { start: 1600, end: 3000, text: "again" },
    ]);
    expect(model.wordTiming).toBe("word");
  });

  it("estimates word times when the file has no word timing", () => {
    const model = editorTranscript({ status: "done" }, file({ wordTiming: "estimated", words: [] }), 0);
    expect(model.status).toBe("done");
    expect(model.wordTiming).toBe("estimated");
  });
});

describe("labels and rows", () => {
  const models = [{ id: "base", label: "Fast", description: "", sizeBytes: 1, downloaded: true }];
  it("names the engine", () => {
    expect(engineLabel("tovrenic", models)).toBe("From Tovrenic");
    expect(engineLabel("whisper-base", models)).toBe("Transcribed on this computer (Whisper Fast)");
    expect(engineLabel("whisper-medium", models)).toBe("Transcribed on this computer (Whisper medium)");
  });

  it("lists ready recordings, newest first, by search and filter", () => {
    const projects = [
      { id: "a", title: "Demo one", status: "ready", createdAt: 1, transcript: { status: "done" } },
      { id: "b", title: "Other", status: "ready", createdAt: 3, transcript: { status: "error" } },
      { id: "c", title: "demo two", status: "ready", createdAt: 2, transcript: null },
      { id: "d", title: "Demo recording", status: "recording", createdAt: 4 },
    ];
    expect(visibleRows(projects, "DEMO", "all").map((p) => p.id)).toEqual(["c", "a"]);
    expect(visibleRows(projects, "", "not-transcribed").map((p) => p.id)).toEqual(["b", "c"]);
    expect(visibleRows(projects, "", "ready").map((p) => p.id)).toEqual(["a"]);
    expect(rowStatus({ status: "pending" })).toBe("running");
  });
});

describe("starting a transcription", () => {
  let scripted: ScriptedBridge;
  beforeEach(() => {
    scripted = installScriptedBridge();
    scripted.answer("start_transcription", { value: { id: "p", transcript: { status: "pending" } } });
  });
  afterEach(() => {
    removeBridge();
    vi.unstubAllGlobals();
  });

  it("decodes a WebM recording in the page from its screen file and sends the samples", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      return new Response(new Uint8Array([1, 2, 3]));
    });
    const decoder: AudioDecoder = { decode: async () => [new Float32Array([0.5, 1, 0.25]), new Float32Array([0.5, 0])] };
    const seen: TranscriptionProgress[] = [];

    const project = { id: "p", dir: "/v/p.tovrenic", files: { screen: "screen.webm", camera: "camera.webm" } };
    const reply = await startTranscription(project, (record) => seen.push(record), decoder);

    expect(fetched).toEqual([scripted.convertFileSrc("/v/p.tovrenic/screen.webm")]);
    expect(seen.map((record) => record.message)).toEqual(["Reading the audio"]);
    const write = scripted.calls.find((call) => call.name === "write_transcription_audio");
    expect(write?.headers).toEqual({ "x-project-id": "p" });
    expect(Array.from(new Float32Array(write?.payload as ArrayBuffer))).toEqual([0.5, 0.5]);
    expect(scripted.calls.at(-1)?.name).toBe("start_transcription");
    expect(reply).toEqual({ id: "p", transcript: { status: "pending" } });
  });

  it("leaves an MP4 recording to the native side", async () => {
    await startTranscription({ id: "p", files: { screen: "screen.mp4", camera: "camera.webm" } });
    expect(scripted.calls.map((call) => call.name)).toEqual(["start_transcription"]);
  });

  it("says when the page cannot read or decode the audio", async () => {
    vi.stubGlobal("fetch", async () => new Response("", { status: 404 }));
    const project = { id: "p", dir: "/v", files: { screen: "s.webm" } };
    await expect(startTranscription(project)).rejects.toBe("Could not read the video (404)");
    vi.stubGlobal("fetch", async () => new Response(new Uint8Array([1])));
    const failing: AudioDecoder = { decode: () => Promise.reject(new Error("bad")) };
    await expect(startTranscription(project, () => {}, failing)).rejects.toBe(
      "This video's audio could not be decoded on this computer.",
    );
    expect(scripted.calls.some((call) => call.name === "start_transcription")).toBe(false);
  });

  it("averages channels over the shortest one", () => {
    expect(Array.from(mixToMono([new Float32Array([1, 1, 1]), new Float32Array([0, 0.5])]))).toEqual([0.5, 0.75]);
  });
});
