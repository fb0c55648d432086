// Sharing a published recording from the editor in Chromium against the stand-in cloud: the
// upload reaches storage byte for byte, the video carries the title and the local transcript in
// word chunks, the link is on the clipboard and in project.json, the Share settings tab changes
// the video, and failures leave project.json as it was; screenshots and exports are shared too.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import type { RunningHost } from "./support/host";
import { invokeOrRefusal } from "./support/pageInvoke";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";
import { until } from "./support/until";

let standin: RunningStandin;
let host: RunningHost;
let page: Page;
let scratch: string;
let recording: RecordingProject;
const title = "Quarterly review";
const projectText = () => readFileSync(join(recording.folder, "project.json"), "utf8");

const invoke = (name: string, payload: object = {}): Promise<any> => invokeOrRefusal(page, name, payload);

async function clipboardText(): Promise<string | null> {
  return ((await (await fetch(host.control + "clipboard")).json()) as { text: string | null }).text;
}

// Waits until the check holds; outside a test, where expect.poll cannot run.
function sha256(file: string): string {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}

// A published render of the recording and a transcript of 4,500 words, as publishing and
// transcription leave them.
function publishAndTranscribe(): void {
  const published = join(recording.folder, "published.mp4");
  copyFileSync(join(recording.folder, "screen.mp4"), published);
  const project = recording.record();
  project.published = {
    file: "published.mp4",
    mimeType: "video/mp4",
    editRevision: 1,
    durationMs: 3000,
    sizeBytes: statSync(published).size,
    createdAt: Date.now(),
    audioRanges: [{ startMs: 0, endMs: 3000 }],
  };
  writeFileSync(join(recording.folder, "project.json"), JSON.stringify(project, null, 2));
  const words = Array.from({ length: 4500 }, (_, i) => ({ start: i % 2900, end: (i % 2900) + 1, text: `word${i}` }));
  const transcript = {
    schema: "tovrenic.desktop.transcript",
    version: 1,
    engine: "whisper",
    language: "en",
    wordTiming: "word",
    durationMs: 3000,
    segments: [{ start: 0, end: 3000, text: "Every word of the review" }],
    words,
    createdAt: Date.now(),
  };
  writeFileSync(join(recording.folder, "transcript.json"), JSON.stringify(transcript));
}

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-sharing-e2e-"));
  const started = await startCloudHost(standin, scratch, false);
  host = started.host;
  page = await host.open("main");
  await page.locator("main[data-view='main']").waitFor();
  await signInFrom(page, started.openedFile);

  recording = writeRecordingProject(host.home, { title, seconds: 3 });
  await page.reload();
  await page.locator(`li[data-project-id="${recording.id}"]`).getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("region", { name: "Editor" }).waitFor();
  await until(() => recording.record().editRevision === 1, "saving the first edit");
  publishAndTranscribe();
  await page.reload();
  await page.locator(`li[data-project-id="${recording.id}"]`).getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("region", { name: "Editor" }).waitFor();
}, 60_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("sharing a published recording", () => {
  test("Share uploads the render with its transcript, copies the link and records the cloud copy", async () => {
    await page.getByRole("button", { name: "Share", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Share on Tovrenic" });
    await dialog.getByRole("button", { name: "Upload to Tovrenic" }).click();
    await dialog.getByText("Shared on Tovrenic").waitFor({ timeout: 60_000 });

    const [video] = await standin.table("videos");
    expect(video.title).toBe(title);
    expect(video.visibility).toBe("public");
    expect(video.transcript.wordChunks.map((chunk: unknown[]) => chunk.length)).toEqual([2000, 2000, 500]);
    const storage = await standin.table("storage");
    expect(storage.find((object) => object.storageId === video.storageId)?.sha256).toBe(
      sha256(join(recording.folder, "published.mp4")),
    );

    const link = `${standin.web}/v/${video.shareToken}`;
    await expect.poll(clipboardText).toBe(link);
    await expect(dialog.getByLabel("Share link", { exact: true }).inputValue()).resolves.toBe(link);
    expect(recording.record().cloud).toMatchObject({ videoId: video._id, shareUrl: link, server: standin.web, webRevision: 0 });
    expect(existsSync(join(recording.folder, "transcript-audio.m4a"))).toBe(false);
    await dialog.getByRole("button", { name: "Close" }).click();
  });

  test("the Share settings tab changes the video's visibility and password", async () => {
    await page.getByRole("tab", { name: "Share settings" }).click();
    const panel = page.getByRole("region", { name: "Share settings" });
    const publicLink = panel.getByRole("checkbox", { name: "Public link" });
    await expect.poll(() => publicLink.isChecked(), { timeout: 15_000 }).toBe(true);
    await publicLink.click();
    await expect.poll(async () => (await standin.table("videos"))[0].visibility).toBe("private");

    await panel.getByLabel("New password").fill("open sesame");
    await panel.getByRole("button", { name: "Set password" }).click();
    await panel.getByText("Viewers need a password.").waitFor();
    expect((await standin.table("videos"))[0].hasPassword).toBe(true);
  });

  test("the button link is stored as a URL parser serialises it", async () => {
    const links = ["https://Example.COM", "HTTPS://EXAMPLE.com/Path/Page", "http://example.com:80/a", " https://example.com/a?b=c#d "];
    for (const link of links) {
      const state = await invoke("update_cloud_video", { id: recording.id, change: { kind: "cta", cta: { label: "Go", url: link } } });
      expect(state.settings.cta).toEqual({ label: "Go", url: new URL(link.trim()).href });
    }
  });

  test("a failing public link leaves project.json as it was", async () => {
    await standin.script({ fn: "videoShares:setVisibility", errorMessage: "Public links are switched off", times: 1 });
    const before = projectText();
    const videos = (await standin.table("videos")).length;
    expect(await invoke("upload_published", { options: { id: recording.id, makePublic: true } })).toEqual({
      rejected: "Public links are switched off",
    });
    expect(projectText()).toBe(before);
    expect((await standin.table("videos")).length).toBe(videos + 1);
  });

  test("a copy from another organization is refused before storage is touched", async () => {
    const project = recording.record();
    project.cloud = { ...project.cloud, orgId: "org_other", orgName: "Other Org" };
    writeFileSync(join(recording.folder, "project.json"), JSON.stringify(project, null, 2));
    await standin.control("POST", "requests/clear");
    expect(await invoke("upload_published", { options: { id: recording.id, makePublic: true } })).toEqual({
      rejected: "This recording was uploaded to Other Org. Switch to it to update it.",
    });
    const received = await standin.received();
    expect(received.filter((request) => request.origin === "storage" || String(request.fn ?? "").startsWith("multipart"))).toEqual([]);
  });
});

describe("sharing screenshots and exports", () => {
  const shots = () => join(host.home, "Videos", "Tovrenic", "Screenshots");
  const png = (file: string) =>
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x24", "-frames:v", "1", file]);

  test("a shared screenshot gets its link on the clipboard, beside the file and in the listing", async () => {
    mkdirSync(shots(), { recursive: true });
    const file = join(shots(), "Team Notes.png");
    png(file);
    const reply = await invoke("upload_screenshot", { path: file, width: 32, height: 24 });
    const [row] = await standin.table("screenshots");
    expect(row.title).toBe("Team Notes");
    const link = `${standin.web}/s/${row.shareToken}`;
    expect(reply).toEqual({ shareUrl: link });
    expect(await clipboardText()).toBe(link);
    expect(JSON.parse(readFileSync(join(shots(), "Team Notes.share.json"), "utf8")).shareUrl).toBe(link);
    const listed = (await invoke("list_screenshots")) as { fileName: string; shareUrl: string | null }[];
    expect(listed.find((entry) => entry.fileName === "Team Notes.png")?.shareUrl).toBe(link);
  });

  test("a saved cloud screenshot keeps only a link of this site with 24 to 64 hex digits", async () => {
    const bytes = [...readFileSync(join(shots(), "Team Notes.png"))];
    const save = (link: string) =>
      page.evaluate(
        async ([body, shareUrl]) =>
          (window as any).__TOVRENIC__.invoke("save_cloud_screenshot", new Uint8Array(body), {
            headers: { "x-title": "From%20the%20web", "x-share-url": encodeURIComponent(shareUrl) },
          }),
        [bytes, link] as const,
      );
    const cases: [string, boolean][] = [
      [`${standin.web}/s/${"a".repeat(24)}`, true],
      [`${standin.web}/s/${"a".repeat(23)}`, false],
      [`${standin.web}/s/${"a".repeat(65)}`, false],
    ];
    for (const [link, kept] of cases) {
      const entry = (await save(link)) as { shareUrl: string | null };
      expect(entry.shareUrl).toBe(kept ? link : null);
    }
  });

  test("an export upload runs its stages and refuses names and formats it does not take", async () => {
    // The copy belongs to this account again, so the export is derived from it.
    const project = recording.record();
    delete project.cloud.orgId;
    delete project.cloud.orgName;
    writeFileSync(join(recording.folder, "project.json"), JSON.stringify(project, null, 2));
    const exports = join(recording.folder, "exports");
    mkdirSync(exports, { recursive: true });
    copyFileSync(join(recording.folder, "published.mp4"), join(exports, "Clip-16x9.MP4"));
    const options = { id: recording.id, fileName: "Clip-16x9.MP4", title: "Clip", aspect: "16:9", durationMs: 3000, mimeType: "video/mp4" };
    const run = (extra: Record<string, unknown>) =>
      page.evaluate(async (args) => {
        const bridge = (window as any).__TOVRENIC__;
        const stages: string[] = [];
        const stop = await bridge.listen("upload-progress", (event: { payload: { stage: string } }) => {
          if (stages.at(-1) !== event.payload.stage) stages.push(event.payload.stage);
        });
        try {
          const reply = await bridge.invoke("upload_export", { options: args });
          // Events travel beside the replies: the last stage may arrive just after the reply.
          while (stages.at(-1) !== "done") await new Promise((resolve) => setTimeout(resolve, 20));
          return { reply, stages };
        } catch (error) {
          return { rejected: error, stages };
        } finally {
          stop();
        }
      }, { ...options, ...extra });

    const uploaded = await run({});
    expect(uploaded.stages).toEqual(["signing-in", "video", "creating", "done"]);
    const video = (await standin.table("videos")).find((row) => row._id === uploaded.reply.videoId);
    expect(video).toMatchObject({ derivedFromVideoId: recording.record().cloud.videoId, derivedAspect: "16:9" });

    const refused: [Record<string, unknown>, string][] = [
      [{ fileName: ".clip.mp4" }, "That export file name is not allowed"],
      [{ fileName: "clip..mp4" }, "That export file name is not allowed"],
      [{ fileName: "my clip.mp4" }, "That export file name is not allowed"],
      [{ fileName: "clip.gif" }, "That export file name is not allowed"],
      [{ fileName: `${"a".repeat(157)}.mp4` }, "That export file name is not allowed"],
      [{ aspect: " 16:9" }, "Unknown export format"],
    ];
    for (const [extra, text] of refused) {
      const outcome = await run(extra);
      expect(outcome).toEqual({ rejected: text, stages: [] });
    }
  });
});
