// One transcription from start to "done" in the desktop host's web view, as a person runs one:
// the Transcripts screen's Transcribe button on a recording with sound. The model is downloaded
// the way a user's is, from a model host that serves the tests' tiny model under a catalogue row
// whose size and digest are that file's, and checked against them before it is used. A WebM
// recording goes through the page's own decoder in the web view before the job starts.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { buildDir } from "./support/host";
import { projectFolder, writeReadyProject, writeRecordingProject, type RecordingProject } from "./support/recordingProject";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const modelFile = "ggml-tiny-test.bin";

// A "ready" screen recording in WebM (VP8 picture, stereo Opus sound) of `seconds` of test
// picture and tone, as the recorder writes one in the web view.
function writeWebmProject(home: string, title: string, seconds: number): RecordingProject {
  const id = "7e1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const folder = projectFolder(home, id);
  mkdirSync(folder, { recursive: true });
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", String(seconds),
    "-c:v", "libvpx", "-b:v", "300k",
    "-c:a", "libopus", "-ac", "2",
    join(folder, "screen.webm"),
  ]);
  // The project states no length.
  return writeReadyProject(folder, { id, title, screen: "screen.webm", durationMs: 0 });
}

describe.skipIf(!hasDisplay)("a transcription in the desktop host", () => {
  let folder: string;
  let host: Server;
  const requested: string[] = [];
  let desktop: RunningDesktop;
  let recording: RecordingProject;
  let webm: RecordingProject;

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), "tovrenic-models-"));
    const model = join(folder, modelFile);
    execFileSync(join(buildDir, "tovrenic_write_tiny_whisper_model"), [model]);
    const bytes = readFileSync(model);
    host = createServer((request, response) => {
      requested.push(request.url ?? "");
      if (request.url !== `/models/${modelFile}`) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length }).end(bytes);
    });
    await new Promise<void>((resolve) => host.listen(0, "127.0.0.1", resolve));
    const source = join(folder, "model-source.json");
    writeFileSync(
      source,
      JSON.stringify({
        baseUrl: `http://127.0.0.1:${(host.address() as AddressInfo).port}/models`,
        models: [{ id: "base", file: modelFile, sha256: createHash("sha256").update(bytes).digest("hex"), sizeBytes: statSync(model).size }],
      }),
    );
    desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
      prepare(home) {
        // A short recording with sound, made before the program starts.
        recording = writeRecordingProject(home, { title: "Spoken notes", seconds: 2 });
        // A recording the web view made: WebM, which only the page's own decoder reads.
        webm = writeWebmProject(home, "Web notes", 3);
        // Opening it must not start a transcription on its own: the test presses Transcribe.
        const settings = join(home, ".config", "com.tovrenic.desktop");
        execFileSync("mkdir", ["-p", settings]);
        writeFileSync(join(settings, "transcription.json"), JSON.stringify({ model: "base", autoTranscribe: false }, null, 2));
        return { TOVRENIC_MODEL_SOURCE: source };
      },
    });
    await desktop.waitForWindow("main");
    await desktop.waitFor("main", `${bridgeReady} && document.querySelector("main") !== null`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await desktop?.stop();
    await new Promise((resolve) => host?.close(resolve));
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // The Transcripts screen of the main window.
  async function openTranscripts(): Promise<void> {
    await desktop.show("main");
    await desktop.waitFor("main", `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Transcripts")`, 30_000);
    await desktop.evaluate("main", `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Transcripts").click(); return true`);
  }

  // The page's expression for the Transcripts screen's row of the recording titled `title`.
  const rowOf = (title: string) =>
    `[...document.querySelectorAll(".transcripts-row")].find((r) => r.querySelector("strong")?.textContent === ${JSON.stringify(title)})`;

  // Presses the row's Transcribe once it shows no transcript, and answers how the job ended:
  // "ready: " or "failed: " and the row's text.
  async function transcribe(row: string): Promise<string> {
    await desktop.waitFor("main", `return ${row}?.dataset.status === "none"`, 30_000);
    await desktop.evaluate("main", `[...${row}.querySelectorAll("button")].find((b) => b.textContent.trim() === "Transcribe").click(); return true`);
    return desktop.waitFor<string>(
      "main",
      `const r = ${row}; return r && (r.dataset.status === "ready" || r.dataset.status === "failed") ? r.dataset.status + ": " + r.textContent : ""`,
      120_000,
    );
  }

  test("Transcribe downloads the model, checks it and ends with the transcript's words", { timeout: 150_000 }, async () => {
    await openTranscripts();
    const status = await transcribe(rowOf("Spoken notes"));
    expect(status).toMatch(/^ready: .*2 words/);
    expect(requested).toEqual([`/models/${modelFile}`]);

    const transcript = JSON.parse(readFileSync(join(recording.folder, "transcript.json"), "utf8"));
    expect(transcript.segments.map((segment: { text: string }) => segment.text.trim())).toEqual(["Hello world"]);
    expect(transcript.words.map((word: { text: string }) => word.text.trim())).toEqual(["Hello", "world"]);
    expect(recording.record().transcript).toMatchObject({ status: "done", wordCount: 2 });
    const models = join(desktop.home, ".local", "share", "com.tovrenic.desktop", "models");
    expect(existsSync(join(models, modelFile))).toBe(true);
    expect(existsSync(join(models, `${modelFile}.part`))).toBe(false);
  });

  // The native loader cannot read WebM: the page decodes the sound with the web view's own audio
  // decoder, hands the 16 kHz samples over with the project's id, and only then starts the job,
  // which reads them once.
  test("a WebM recording is decoded by the page and transcribed from its samples", { timeout: 150_000 }, async () => {
    const row = rowOf("Web notes");
    // On the Transcripts screen already when the test before it ran.
    if (!(await desktop.evaluate("main", `return Boolean(${row})`))) await openTranscripts();
    const status = await transcribe(row);
    expect(status).toMatch(/^ready: /);

    // The project states no length, so the transcript's is that of the samples the page sent:
    // three seconds, give or take the codec's priming.
    const transcript = JSON.parse(readFileSync(join(webm.folder, "transcript.json"), "utf8"));
    expect(transcript.durationMs).toBeGreaterThan(2900);
    expect(transcript.durationMs).toBeLessThan(3100);
    expect(webm.record().transcript).toMatchObject({ status: "done" });
    // The samples served this one job and are gone.
    expect(readdirSync(webm.folder)).not.toContain("transcript-audio.f32");
  });
});
