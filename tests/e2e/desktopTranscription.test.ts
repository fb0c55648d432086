// One transcription from start to "done" in the desktop host's web view, as a person runs one:
// the Transcripts screen's Transcribe button on a recording with sound. The model is downloaded
// the way a user's is, from a model host that serves the tests' tiny model under a catalogue row
// whose size and digest are that file's, and checked against them before it is used.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { buildDir } from "./support/host";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const modelFile = "ggml-tiny-test.bin";

describe.skipIf(!hasDisplay)("a transcription in the desktop host", () => {
  let folder: string;
  let host: Server;
  const requested: string[] = [];
  let desktop: RunningDesktop;
  let recording: RecordingProject;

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

  test("Transcribe downloads the model, checks it and ends with the transcript's words", { timeout: 150_000 }, async () => {
    await desktop.show("main");
    await desktop.waitFor("main", `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Transcripts")`, 30_000);
    await desktop.evaluate("main", `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Transcripts").click(); return true`);
    const row = `[...document.querySelectorAll(".transcripts-row")].find((r) => r.querySelector("strong")?.textContent === "Spoken notes")`;
    await desktop.waitFor("main", `return ${row}?.dataset.status === "none"`, 30_000);
    await desktop.evaluate("main", `[...${row}.querySelectorAll("button")].find((b) => b.textContent.trim() === "Transcribe").click(); return true`);

    const status = await desktop.waitFor<string>(
      "main",
      `const r = ${row}; return r && (r.dataset.status === "ready" || r.dataset.status === "failed") ? r.dataset.status + ": " + r.textContent : ""`,
      120_000,
    );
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
});
