// A screen recording with the camera on, through the program's browser host: the recorder bar and
// the camera bubble are opened in a Chromium with a fake camera; the bar asks the bubble to record,
// the bubble streams its recording into the project, and the stop leaves the camera file in place.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { probe, streamOf } from "./support/media";

let host: RunningHost;
let browser: LaunchedBrowser;

beforeAll(async () => {
  browser = await launchBrowser(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"]);
  // No self-timer, so the recording starts on the press.
  await browser.context.addInitScript(() =>
    localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 0, screenshot: 0 })),
  );
});

beforeEach(async () => {
  host = await startHost();
});

afterEach(async () => {
  for (const page of browser.context.pages()) await page.close();
  await host?.stop();
});

afterAll(async () => {
  await browser?.close();
  await closeBrowser();
});

// Recording types in the camera bubble's order of preference. This Chromium records MP4; one
// that records WebM only is stood in for by hiding its MP4 types from the bubble's page.
const cases = [
  { recorder: "the browser's own types", webmOnly: false },
  { recorder: "a recorder without MP4", webmOnly: true },
];

async function openWindow(label: string, before?: () => void): Promise<Page> {
  const found = await host.waitForWindow(label);
  const page = await browser.context.newPage();
  if (before) await page.addInitScript(before);
  await page.goto(found.url);
  await page.locator("main[data-view]").waitFor();
  return page;
}

function withoutMp4() {
  const supported = MediaRecorder.isTypeSupported.bind(MediaRecorder);
  MediaRecorder.isTypeSupported = (type: string) => !type.includes("mp4") && supported(type);
}

describe("a recording with the camera on", () => {
  const title = "made by $recorder ends with its camera file in the project";
  test.each(cases)(title, { timeout: 150_000 }, async ({ webmOnly }) => {
    const bar = await openWindow("recorder");
    await bar.locator("main[data-view=recorder]").waitFor();
    await bar.getByLabel("Camera").selectOption({ label: "Default camera" });
    const bubble = await openWindow("camera-preview", webmOnly ? withoutMp4 : undefined);
    await bubble.locator("video").waitFor();
    const videoWidth = () => bubble.locator("video").evaluate((video: HTMLVideoElement) => video.videoWidth);
    await expect.poll(videoWidth).toBeGreaterThan(0);
    const recordedType = await bubble.evaluate(() =>
      ["video/mp4;codecs=avc1", "video/mp4", "video/webm;codecs=vp9", "video/webm"].find((type) =>
        MediaRecorder.isTypeSupported(type),
      ),
    );
    const cameraName = recordedType?.includes("mp4") ? "camera.mp4" : "camera.webm";
    if (webmOnly) expect(cameraName).toBe("camera.webm");

    const chunks: number[] = [];
    bubble.on("request", (request) => {
      if (request.url().endsWith("/ipc/append_camera_chunk")) chunks.push(Number(request.headers()["x-offset"]));
    });
    await bar.getByRole("button", { name: /Record in Studio Mode/ }).click();
    await bar.getByTestId("compact-bar").waitFor({ timeout: 10_000 });
    const state = (await bar.evaluate(() => (window as any).__TOVRENIC__.invoke("recording_state"))) as {
      projectId: string;
    };
    const folder = join(host.home, "Videos", "Tovrenic", `${state.projectId}.tovrenic`);
    expect(JSON.parse(readFileSync(join(folder, "project.json"), "utf8")).mode).toBe("screen_camera");
    // The bubble streams its first chunk while the recording runs.
    await expect.poll(() => existsSync(join(folder, `${cameraName}.part`)), { timeout: 30_000 }).toBe(true);
    // Three one-second slices streamed: the camera has recorded for a few seconds, however busy the machine.
    await expect.poll(() => chunks.length, { timeout: 45_000 }).toBeGreaterThanOrEqual(3);
    await bar.getByRole("button", { name: "Stop recording" }).click();
    await expect.poll(async () => (await host.window("recorder"))?.visible, { timeout: 30_000 }).toBe(false);

    const project = JSON.parse(readFileSync(join(folder, "project.json"), "utf8"));
    expect(project).toMatchObject({ status: "ready", mode: "screen_camera", files: { camera: cameraName } });
    expect(project.cameraError).toBeUndefined();
    expect(readdirSync(folder).filter((name) => name.endsWith(".part"))).toEqual([]);
    // Streamed while recording, one chunk after another; none sent again.
    expect(chunks[0]).toBe(0);
    chunks.slice(1).forEach((offset, position) => expect(offset).toBeGreaterThan(chunks[position]));
    const camera = probe(join(folder, cameraName));
    expect(camera.format.format_name).toContain(cameraName === "camera.mp4" ? "mp4" : "webm");
    const picture = streamOf(camera, "video") as { width?: number; height?: number; nb_read_frames?: string };
    expect(picture.width).toBeGreaterThan(0);
    expect(Number(picture.nb_read_frames)).toBeGreaterThan(30);
    expect(camera.streams.some((stream) => stream.codec_type === "audio")).toBe(false);
  });
});
