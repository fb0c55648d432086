// Cloud videos reach this computer in Chromium against the stand-in cloud: a program started with a
// tovrenic://edit/ link for a video that lives only in the cloud downloads it and opens it in the
// editor, the library's "From Tovrenic" tab lists the cloud library and imports from it, and the
// editor's "Update on Tovrenic" meets an edit made on the web and overwrites it when told to.
import { copyFileSync, mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import type { RunningHost } from "./support/host";
import { makeRecording, probe } from "./support/media";

import { projectFolder } from "./support/recordingProject";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";
import { until } from "./support/until";

let standin: RunningStandin;
let host: RunningHost;
let scratch: string;
let linkedVideo: string;
let listedVideo: string;

async function storedClip(file: string): Promise<string> {
  const response = await fetch(
    `${standin.addresses.control}/files?contentType=video%2Fmp4&path=${encodeURIComponent(file)}`,
    { method: "POST", body: "" },
  );
  if (!response.ok) throw new Error(`the stand-in did not store ${file}: ${await response.text()}`);
  return ((await response.json()) as { storageId: string }).storageId;
}

async function seedVideo(title: string, storageId: string): Promise<string> {
  const rows = await standin.control("POST", "tables/videos", {
    title,
    storageId,
    mimeType: "video/mp4",
    durationMs: 2000,
    width: 320,
    height: 240,
    editRevision: 4,
    visibility: "private",
    createdAt: Date.now(),
    transcript: { segments: [{ start: 0, end: 1500, text: "From the cloud" }], wordTiming: "segment" },
    transcriptStatus: "done",
  });
  return (Array.isArray(rows) ? rows[0] : rows)._id;
}

// The main window's page with another view, which signs in without taking the pending link.
async function signIn(openedFile: string): Promise<void> {
  const helper = await host.open("main", { fragment: "#countdown?n=3" });
  await helper.locator("main[data-view]").waitFor();
  await signInFrom(helper, openedFile);
  await helper.close();
}

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-cloud-import-e2e-"));
  const clip = join(scratch, "clip.mp4");
  makeRecording(clip, 2);
  linkedVideo = await seedVideo("Roadmap walkthrough", await storedClip(clip));
  listedVideo = await seedVideo("Onboarding tour", await storedClip(clip));
  const started = await startCloudHost(standin, scratch, false, [`tovrenic://edit/${linkedVideo}`]);
  host = started.host;
  await signIn(started.openedFile);
}, 90_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("cloud videos on this computer", () => {
  let page: Page;
  let importedId = "";

  test("a desktop link to a cloud-only video downloads it and opens it in the editor", async () => {
    page = await host.open("main");
    await page.getByText("Downloaded “Roadmap walkthrough”").waitFor({ timeout: 60_000 });
    const editor = page.getByRole("region", { name: "Editor" });
    await editor.waitFor();
    await expect(editor.getByRole("heading", { name: "Roadmap walkthrough" }).count()).resolves.toBe(1);

    const projectId = await editor.getAttribute("data-project-id");
    const folder = projectFolder(host.home, projectId!);
    const record = JSON.parse(readFileSync(join(folder, "project.json"), "utf8"));
    expect(record.status).toBe("ready");
    expect(record.origin).toMatchObject({ kind: "cloud", videoId: linkedVideo, server: standin.web, webRevision: 4 });
    expect(Number(probe(join(folder, record.files.screen)).format.duration)).toBeCloseTo(2, 0);
    expect(JSON.parse(readFileSync(join(folder, "transcript.json"), "utf8")).segments[0].text).toBe("From the cloud");
  }, 90_000);

  test("the From Tovrenic tab lists the cloud library and imports a video from it", async () => {
    await page.getByRole("button", { name: "Library" }).click();
    await page.getByRole("button", { name: "From Tovrenic" }).click();
    const tab = page.getByRole("region", { name: "Import from Tovrenic" });
    const row = tab.locator(`[data-video-id="${listedVideo}"]`);
    await row.waitFor();
    await expect(row.textContent()).resolves.toContain("· has transcript");
    await expect(tab.locator(`[data-video-id="${linkedVideo}"]`).count()).resolves.toBe(1);

    await row.getByRole("button", { name: "Import" }).click();
    const editor = page.getByRole("region", { name: "Editor" });
    await editor.getByRole("heading", { name: "Onboarding tour" }).waitFor({ timeout: 60_000 });
    const projectId = await editor.getAttribute("data-project-id");
    const record = JSON.parse(readFileSync(join(projectFolder(host.home, projectId!), "project.json"), "utf8"));
    expect(record.origin).toMatchObject({ kind: "cloud", videoId: listedVideo });
    importedId = projectId!;
  }, 90_000);

  test("Update on Tovrenic stops at an edit made on the web and overwrites it when told to", async () => {
    const folder = projectFolder(host.home, importedId);
    const projectFile = join(folder, "project.json");
    await until(() => JSON.parse(readFileSync(projectFile, "utf8")).editRevision >= 1, "saving the first edit");
    // A published render, as Publish leaves it.
    const record = JSON.parse(readFileSync(projectFile, "utf8"));
    copyFileSync(join(folder, record.files.screen), join(folder, "published.mp4"));
    record.published = {
      file: "published.mp4",
      mimeType: "video/mp4",
      editRevision: record.editRevision,
      durationMs: 2000,
      sizeBytes: statSync(join(folder, "published.mp4")).size,
      createdAt: Date.now(),
    };
    writeFileSync(projectFile, JSON.stringify(record, null, 2));
    // Someone edits the video in the web application meanwhile.
    const { token } = await standin.control("POST", "token", {});
    const edited = await fetch(`${standin.convex}/api/mutation`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ path: "videoEditing:saveEdit", args: { videoId: listedVideo, editState: { fromWeb: true } }, format: "json" }),
    });
    expect(((await edited.json()) as { value: { editRevision: number } }).value.editRevision).toBe(5);

    await page.reload();
    await page.locator(`li[data-project-id="${importedId}"]`).getByRole("button", { name: "Open", exact: true }).click();
    const editor = page.getByRole("region", { name: "Editor" });
    await editor.waitFor();
    await editor.getByRole("button", { name: /Update on Tovrenic/ }).first().click();
    const dialog = page.getByRole("dialog", { name: "Update on Tovrenic" });
    const before = readFileSync(projectFile, "utf8");
    await dialog.getByRole("button", { name: "Update on Tovrenic", exact: true }).click();
    await dialog.getByText("This video was edited on Tovrenic after you downloaded it. Choose what to keep.").waitFor({ timeout: 60_000 });
    expect(readFileSync(projectFile, "utf8")).toBe(before);
    expect((await standin.received()).filter((request) => request.fn === "desktopSync:apply")).toHaveLength(0);

    await dialog.getByRole("button", { name: "Overwrite the web version" }).click();
    await dialog.getByText("Tovrenic has your latest edit.").waitFor({ timeout: 60_000 });
    const video = (await standin.table("videos")).find((row) => row._id === listedVideo);
    expect(video.editRevision).toBe(6);
    expect(video.editState).not.toEqual({ fromWeb: true });
    expect(JSON.parse(readFileSync(projectFile, "utf8")).origin.webRevision).toBe(6);
  }, 120_000);
});
