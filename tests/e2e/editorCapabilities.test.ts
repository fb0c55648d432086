// What the editor and the library put within reach, driven in Chromium through the browser host:
// export choices, saving to a chosen folder, the edit backup, captions from a transcript, and
// imports with a camera layer and a title, also by dropping files.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { makeRecording, probe, streamOf } from "./support/media";
import { projectFolder, writeRecordingProject, type RecordingProject } from "./support/recordingProject";

let host: RunningHost;
let work: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tovrenic-editor-capabilities-"));
  host = await startHost();
}, 60_000);

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openEditor(recording: RecordingProject): Promise<Page> {
  const page = await host.open("main");
  await page.locator(`li[data-project-id="${recording.id}"]`).getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("region", { name: "Editor" }).waitFor();
  await expect.poll(() => recording.record().editRevision).toBe(1);
  await page.getByRole("button", { name: "Export…" }).click();
  return page;
}

const choose = (page: Page, name: string, value: string) => page.getByRole("combobox", { name, exact: true }).selectOption(value);

function projectsTitled(title: string): Record<string, any>[] {
  const library = join(host.home, "Videos", "Tovrenic");
  return readdirSync(library)
    .filter((name) => name.endsWith(".tovrenic"))
    .map((name) => JSON.parse(readFileSync(join(library, name, "project.json"), "utf8")))
    .filter((record) => record.title === title);
}

describe("the editor's export", () => {
  test("the chosen quality, resolution and frame rate decide the published file", async () => {
    const recording = writeRecordingProject(host.home, { title: "Export choices", seconds: 2 });
    const page = await openEditor(recording);
    const publishWith = async (quality: string, resolution: string, frameRate: string) => {
      await choose(page, "Quality", quality);
      await choose(page, "Resolution", resolution);
      await choose(page, "Frame rate", frameRate);
      await page.getByRole("button", { name: "Publish", exact: true }).click();
      await page.getByText("Publishing…", { exact: true }).waitFor();
      await page.getByText("Published video is ready", { exact: true }).waitFor({ timeout: 60_000 });
      expect(recording.record().publishStatus).toBe("ready");
      const file = join(recording.folder, recording.record().published.file);
      return { size: statSync(file).size, video: streamOf(probe(file), "video") as Record<string, any> };
    };
    const small = await publishWith("small", "720p", "24");
    expect(small.video).toMatchObject({ width: 960, height: 720, r_frame_rate: "24/1" });
    const large = await publishWith("high", "1080p", "60");
    expect(large.video).toMatchObject({ width: 1440, height: 1080, r_frame_rate: "60/1" });
    expect(large.size).toBeGreaterThan(small.size * 2);
    await page.close();
  }, 150_000);

  test("Save to folder writes into the folder the user chose, and the backup is saved where the Save dialog says", async () => {
    const recording = writeRecordingProject(host.home, { title: "Folder export", seconds: 1 });
    const page = await openEditor(recording);
    const folder = mkdtempSync(join(work, "chosen-"));
    await host.answerDialog(folder);
    await page.getByRole("button", { name: "Save to folder…" }).click();
    await page.getByText(/^Saved in the folder you chose/).waitFor({ timeout: 60_000 });
    const files = readdirSync(folder);
    expect(files).toEqual(["Folder-export.mp4"]);
    expect(streamOf(probe(join(folder, files[0])), "video").codec_name).toBe("h264");
    await page.getByRole("list", { name: "Exports" }).getByText("Folder-export.mp4").waitFor();

    // The backup goes through the Save dialog; the notice names the file written.
    const backupPath = join(folder, "Folder-export.kestavo.json");
    await host.answerDialog(backupPath);
    await page.getByRole("button", { name: "Download edit backup" }).click();
    await page.getByText(`Saved the edit backup to ${backupPath}`, { exact: true }).waitFor({ timeout: 30_000 });
    const text = readFileSync(backupPath, "utf8");
    expect(JSON.parse(text)).toMatchObject({
      schema: "kestavo.project",
      version: 1,
      video: { title: "Folder export", mode: "screen", durationMs: 1000 },
      assets: { original: "Folder-export-original.mp4" },
      edits: { editState: { version: 3 }, zoomEffects: [] },
    });
    await page.close();
  }, 120_000);
});

describe("an export's progress", () => {
  test("shows a percentage, and Cancel stops the export without a file", async () => {
    // Long enough that the render is still going when the click lands on a slow machine.
    const recording = writeRecordingProject(host.home, { title: "Cancelled export", seconds: 40 });
    const page = await openEditor(recording);
    await page.getByRole("button", { name: "Export to project" }).click();
    await page.getByText(/^Exporting… [1-9]\d?%$/).first().waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Cancel", exact: true }).click();
    const notice = page.locator(".editor-notice");
    await notice.getByText("The export was cancelled.", { exact: true }).waitFor({ timeout: 30_000 }).catch(async (failure) => {
      throw new Error(`The notice says "${await notice.textContent().catch(() => "")}" (${failure})`);
    });
    const exports = join(recording.folder, "exports");
    expect(existsSync(exports) ? readdirSync(exports) : []).toEqual([]);
    // Nor what had been sent of it.
    expect(readdirSync(recording.folder).filter((name) => name.endsWith(".part"))).toEqual([]);
    await page.close();
  }, 90_000);
});

describe("deleting", () => {
  test("a project deleted while its publish is finishing stays deleted", async () => {
    const recording = writeRecordingProject(host.home, { title: "Deleted while publishing", seconds: 2 });
    const page = await openEditor(recording);
    await page.getByRole("button", { name: "Publish", exact: true }).click();
    await page.getByText("Publishing…", { exact: true }).waitFor();
    await expect.poll(() => recording.record().publishStatus).toBe("rendering");
    await page.evaluate((id) => (window as any).__TOVRENIC__.invoke("delete_project", { id }), recording.id);
    await page.getByText("This project no longer exists", { exact: true }).waitFor({ timeout: 60_000 }).catch(async (failure) => {
      const notice = await page.locator(".editor-notice").textContent().catch(() => null);
      const busy = await page.getByText("Publishing…", { exact: true }).isVisible().catch(() => false);
      throw new Error(`The notice says ${JSON.stringify(notice)}, ${busy ? "still publishing" : "the publish ended"} (${failure})`);
    });
    expect(existsSync(recording.folder)).toBe(false);
    const listed = (await page.evaluate(() => (window as any).__TOVRENIC__.invoke("list_projects", {}))) as { id: string }[];
    expect(listed.map((project) => project.id)).not.toContain(recording.id);
    await page.close();
  }, 90_000);
});

describe("captions", () => {
  test("a finished transcript becomes the caption track", async () => {
    const recording = writeRecordingProject(host.home, { title: "Captioned", seconds: 2 });
    const record = recording.record();
    record.transcript = { status: "done", engine: "whisper", language: "en", error: null, wordCount: 4, updatedAt: Date.now() };
    writeFileSync(join(recording.folder, "project.json"), JSON.stringify(record, null, 2));
    const timed = (start: number, end: number, text: string) => ({ start, end, text });
    writeFileSync(
      join(recording.folder, "transcript.json"),
      JSON.stringify({
        schema: "tovrenic.desktop.transcript",
        version: 1,
        engine: "whisper",
        language: "en",
        wordTiming: "word",
        durationMs: 2000,
        segments: [timed(0, 900, "Hello there"), timed(1000, 1900, "second line")],
        words: [timed(0, 400, "Hello"), timed(450, 900, "there"), timed(1000, 1400, "second"), timed(1450, 1900, "line")],
        createdAt: Date.now(),
      }),
    );
    const page = await openEditor(recording);
    await page.getByRole("tab", { name: "Captions" }).click();
    await page.getByRole("button", { name: "Make captions from the transcript" }).click();
    await page.getByText("Made 2 captions from the transcript.").waitFor();
    expect(await page.getByRole("textbox", { name: "Caption 2 text" }).inputValue()).toBe("second line");
    const track = JSON.parse(readFileSync(join(recording.folder, "captions.json"), "utf8"));
    expect(track.cues.map((cue: { text: string; words: unknown[] }) => [cue.text, cue.words.length])).toEqual([
      ["Hello there", 2],
      ["second line", 2],
    ]);
    await page.close();
  }, 60_000);
});

describe("importing", () => {
  test("an import with a camera layer and a title gives a project with both", async () => {
    const screen = join(work, "talk.mp4");
    const camera = join(work, "talk-cam.mp4");
    makeRecording(screen, 1);
    makeRecording(camera, 1);
    const page = await host.open("main");
    await host.answerDialog(screen);
    await page.getByRole("button", { name: "Import video" }).click();
    const dialog = page.getByRole("dialog", { name: "Import a video" });
    // Where the import stood when its dialog did not come: the button reads "Importing…" while the
    // file is being chosen, and an error shows in the library.
    await dialog.waitFor({ timeout: 30_000 }).catch(async (failure) => {
      const library = await page.getByRole("region", { name: "Library" }).innerText().catch(() => "");
      throw new Error(`No import dialog (${failure}); the library read: ${library.slice(0, 500)}`);
    });
    expect(await dialog.getByRole("textbox", { name: "Title" }).inputValue()).toBe("talk");
    await host.answerDialog(camera);
    await dialog.getByRole("button", { name: "Add camera layer…" }).click();
    await dialog.getByTitle(camera).waitFor();
    await dialog.getByRole("textbox", { name: "Title" }).fill("Quarterly talk");
    await dialog.getByRole("button", { name: "Import", exact: true }).click();
    await dialog.waitFor({ state: "detached", timeout: 30_000 });
    const [record] = projectsTitled("Quarterly talk");
    expect(record).toMatchObject({
      mode: "screen_camera",
      status: "ready",
      files: { screen: "screen.mp4", camera: "camera.mp4" },
      origin: { kind: "file", name: "talk.mp4" },
    });
    const folder = projectFolder(host.home, record.id);
    expect(statSync(join(folder, "camera.mp4")).size).toBe(statSync(camera).size);
    await page.close();
  }, 60_000);

  test("a file dropped on the library imports", async () => {
    const dropped = join(work, "Dropped demo.mov");
    makeRecording(dropped, 1);
    const page = await host.open("main");
    const library = page.getByRole("region", { name: "Library" });
    await library.waitFor();
    const data = await page.evaluateHandle((uri) => {
      const transfer = new DataTransfer();
      transfer.setData("text/uri-list", uri);
      return transfer;
    }, `file://${encodeURI(dropped)}`);
    await library.dispatchEvent("drop", { dataTransfer: data });
    const dialog = page.getByRole("dialog", { name: "Import a video" });
    expect(await dialog.getByRole("textbox", { name: "Title" }).inputValue()).toBe("Dropped demo");
    await dialog.getByRole("button", { name: "Import", exact: true }).click();
    await dialog.waitFor({ state: "detached", timeout: 30_000 });
    const [record] = projectsTitled("Dropped demo");
    expect(record).toMatchObject({ mode: "screen", status: "ready", files: { screen: "screen.mov" } });
    await page.getByRole("heading", { name: "Dropped demo" }).waitFor();
    await page.close();
  }, 60_000);
});
