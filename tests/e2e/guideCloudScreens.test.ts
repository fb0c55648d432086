// The guide screens that reach the cloud, in Chromium against the stand-in: the review screen's
// Publish and Share dialogs change the cloud guide, "Add a video" uploads and shares a recording
// that is only on this computer before the guide refers to it, and the video editor's SOP tool
// adds the paused frame to a new cloud guide.
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import type { RunningHost } from "./support/host";
import { invokeOrRefusal } from "./support/pageInvoke";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";
import { until } from "./support/until";
import { answerQuestions } from "./support/questions";

let standin: RunningStandin;
let host: RunningHost;
let page: Page;
let scratch: string;
let openedFile: string;
let published: RecordingProject;
let short: RecordingProject;
const draftId = "3b7e91c2-5d4a-4f60-8e2b-7a1c9d0e4f35";
const draftFolder = () => join(host.home, "Videos", "Tovrenic", "sops", draftId);
const cloudLink = () => JSON.parse(readFileSync(join(draftFolder(), "cloud.json"), "utf8"));
const draftDocument = () => JSON.parse(readFileSync(join(draftFolder(), "sop.json"), "utf8"));

const invoke = (name: string, payload: object = {}): Promise<any> => invokeOrRefusal(page, name, payload);

// A small grey picture is enough for a step's screenshot here (8 × 6 pixels).
const picture = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000008000000060802000000716748ac0000000f49444154789c63988003300ca40400bcef51010d65f7040000000049454e44ae426082",
  "hex",
);

function writeDraft(): void {
  mkdirSync(join(draftFolder(), "assets"), { recursive: true });
  const now = Date.now();
  writeFileSync(
    join(draftFolder(), "capture.json"),
    JSON.stringify({ format: "tovrenic.sop-capture", version: 1, id: draftId, createdAt: now, updatedAt: now, status: "done", events: [] }),
  );
  writeFileSync(join(draftFolder(), "assets", "shot-1.png"), picture);
  writeFileSync(
    join(draftFolder(), "sop.json"),
    JSON.stringify({
      version: 1,
      title: "Send a refund",
      blocks: [{ id: "step-cccccccccccc", kind: "step", text: "Open **Refunds**", image: { assetId: "shot-1", width: 8, height: 6, viewMode: "full" } }],
    }),
  );
}

// A finished recording with its published render, as Publish leaves it.
function publish(project: RecordingProject, seconds: number): void {
  const file = join(project.folder, "published.mp4");
  copyFileSync(join(project.folder, "screen.mp4"), file);
  const record = project.record();
  record.published = { file: "published.mp4", mimeType: "video/mp4", editRevision: 0, durationMs: seconds * 1000, sizeBytes: statSync(file).size, createdAt: Date.now() };
  writeFileSync(join(project.folder, "project.json"), JSON.stringify(record, null, 2));
}

const guide = async () => (await standin.table("sops")).find((row) => row._id === cloudLink().sopId);

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-guide-cloud-e2e-"));
  const started = await startCloudHost(standin, scratch, false);
  host = started.host;
  openedFile = started.openedFile;
  page = await host.open("main");
  await answerQuestions(page, () => true);
  await page.locator("main[data-view='main']").waitFor();
  await signInFrom(page, started.openedFile);
  writeDraft();
  published = writeRecordingProject(host.home, { title: "Refund walkthrough", seconds: 2 });
  publish(published, 2);
  short = writeRecordingProject(host.home, { title: "Short demo", seconds: 2 });
  await page.reload();
  await page.getByRole("button", { name: "Open Send a refund" }).click();
  await page.getByRole("region", { name: "Guide review" }).waitFor();
  await page.getByRole("button", { name: /^Upload to Tovrenic$/ }).click();
  await page.getByRole("button", { name: "Update on Tovrenic" }).waitFor({ timeout: 20_000 });
}, 90_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("publishing and sharing an uploaded guide", () => {
  test("Publish in the toolbar makes version 1 of the cloud guide", async () => {
    await page.getByText("Not published yet").waitFor({ timeout: 15_000 });
    await page.getByRole("button", { name: "Publish", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Publish v1" });
    await dialog.getByLabel("What changed? (optional)").fill("First version");
    await dialog.getByRole("button", { name: "Publish", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(async () => (await guide())?.publishedVersion).toBe(1);
    const row = await guide();
    expect(row.publishedRevision).toBe(cloudLink().revision);
    expect((await standin.table("sopVersions"))[0]).toMatchObject({ number: 1, changeNote: "First version" });
    await expect.poll(() => page.locator(".sop-cloud-status").textContent()).toBe("Published v1");
  });

  test("Share → Anyone with the link turns the link on and shows it", async () => {
    await page.getByRole("button", { name: "Share", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Share guide" });
    await dialog.getByText("People with access see the latest published version (v1).").waitFor();
    await dialog.getByRole("radio", { name: /^Anyone with the link No sign-in/ }).click();
    await expect.poll(async () => (await guide())?.access).toBe("link");
    const link = dialog.getByRole("textbox", { name: "Share link" });
    await link.waitFor();
    expect(await link.inputValue()).toBe(`${standin.web}/p/${(await guide()).shareToken}`);
    expect((await fetch(await link.inputValue())).status).toBe(200);
    await dialog.getByRole("button", { name: "Close" }).click();
  });
});

describe("videos of a guide", () => {
  test("Add a video with a recording only on this computer uploads and shares it, then adds the video block", async () => {
    await page.getByRole("button", { name: "Add a video from Tovrenic" }).click();
    const dialog = page.getByRole("dialog", { name: "Add a video" });
    await dialog.getByRole("button", { name: /Refund walkthrough/ }).click();
    await dialog.getByRole("button", { name: "Upload and add" }).click();
    await page.getByText("Video added to the top of the guide").waitFor({ timeout: 60_000 });
    const [video] = await standin.table("videos");
    expect(video).toMatchObject({ title: "Refund walkthrough", visibility: "public" });
    expect(published.record().cloud.videoId).toBe(video._id);
    await until(() => draftDocument().blocks[0]?.kind === "video", "saving the video block");
    expect(draftDocument().blocks[0]).toMatchObject({ kind: "video", video: { videoId: video._id, startMs: 0 }, caption: "Watch the video" });
    await page.getByText("Main video").waitFor();
    await page.getByText("Shared · viewers can watch").waitFor();
  });
});

describe("frames to a cloud guide", () => {
  test("Add frame at in the editor's SOP tool makes a cloud guide with one step image", async () => {
    await page.getByRole("button", { name: "Library" }).first().click();
    await page.locator(`li[data-project-id="${short.id}"]`).getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("region", { name: "Editor" }).waitFor();
    await page.locator("body").press("d");
    const panel = page.getByRole("region", { name: "Frames to SOP" });
    await panel.waitFor();
    await panel.getByRole("button", { name: /^Add frame at/ }).click();
    await page.getByText(/^Frame at 0:0\d added$/).waitFor({ timeout: 30_000 });
    const made = (await standin.table("sops")).find((row) => row.title === "Short demo guide");
    expect(made.videoBlocks).toHaveLength(1);
    expect(made.videoBlocks[0]).toMatchObject({ kind: "step" });
    const assets = (await standin.table("sopAssets")).filter((asset) => asset.sopId === made._id);
    expect(assets).toHaveLength(1);
    expect(made.videoBlocks[0].image.assetId).toBe(assets[0]._id);
  });

  test("Create SOP from this video drafts a guide from the picture's scenes and opens it", async () => {
    const panel = page.getByRole("region", { name: "Frames to SOP" });
    await panel.getByText("No clicks or narration: one step per scene change.", { exact: false }).waitFor();
    await panel.getByRole("button", { name: "Create SOP from this video" }).click();
    await page.getByText(/^Draft guide with \d+ steps? created$/).waitFor({ timeout: 30_000 });
    const drafted = (await standin.table("sops")).find((row) => row.title === "Short demo");
    expect(drafted.videoBlocks.length).toBeGreaterThan(0);
    expect(drafted.videoBlocks.every((block: any) => typeof block.image?.assetId === "string")).toBe(true);
    await until(() => readFileSync(openedFile, "utf8").includes(`/sops/${drafted._id}`), "opening the drafted guide");
  });
});
