// A cloud that lies, stalls or floods: every cloud command of the program against a body that
// drips two bytes a second, a request taken and never answered, a reply nested 100,000 deep, a
// huge reply and a redirect to another address of this computer. Each must answer in bounded time
// (the deadlines are shortened for the test) with a sentence, the program stays up and the person
// signed in, no project is left half imported, and nothing is written outside the program's folders.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import type { RunningHost } from "./support/host";
import { makeRecording } from "./support/media";
import { invokeOrRefusal } from "./support/pageInvoke";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";
import { signInFrom, startCloudHost, stopCloudSuite } from "./support/signInHost";

let standin: RunningStandin;
let host: RunningHost;
let scratch: string;
let page: Page;
let videoId: string;
let openedFile: string;
// A published recording already shared while the cloud was well (so that its sync and its
// thumbnail talk to the cloud), one never shared, and a screenshot.
let shared: RecordingProject;
let fresh: RecordingProject;
let screenshot: string;

// Short enough that a suite of every command against every fault takes a minute or two.
const callDeadlineMs = 2000;
const deadlines = { TOVRENIC_TEST_CALL_DEADLINE_MS: String(callDeadlineMs), TOVRENIC_TEST_STALL_LIMIT_MS: "2000" };
// A command's calls share its one deadline: against a cloud that drips or never answers, a command
// answers within it, whatever number of calls it would have made.
const oneDeadlineFaults = new Set(["a body that drips two bytes a second", "a request taken and never answered"]);
const answerSlackMs = 1500;

const faults: Record<string, Record<string, unknown>> = {
  "a body that drips two bytes a second": { dripBytesPerSecond: 2, bodyBytes: 100_000 },
  "a request taken and never answered": { stall: true },
  "a reply nested 100,000 deep": { deepBody: 100_000 },
  "a huge reply": { hugeBody: 64 * 1024 * 1024 },
  "a redirect to another address of this computer": { redirectTo: "control" },
};

// The routes the faults answer: every function call and web-app POST, the session read, and storage.
const routes = [
  { method: "POST", path: "/api/*" },
  { method: "GET", path: "/api/auth/get-session" },
  { method: "GET", path: "/api/storage/*" },
  { method: "HEAD", path: "/api/storage/*" },
  { method: "GET", path: "/p/*" },
  { method: "PUT", path: "/storage/*" },
];

const commands: Array<{ name: string; args: () => object }> = [
  { name: "refresh_account", args: () => ({}) },
  { name: "list_cloud_videos", args: () => ({}) },
  { name: "import_cloud_video", args: () => ({ videoId }) },
  { name: "cloud_video_settings", args: () => ({ id: videoId }) },
  { name: "cloud_screenshot_image", args: () => ({ screenshotId: "abcdef0123456789" }) },
  { name: "sop_site_status", args: () => ({}) },
  { name: "doc_cloud_call", args: () => ({ call: "list", args: {} }) },
  { name: "bug_cloud_call", args: () => ({ call: "formats", args: {} }) },
  { name: "media_cloud_call", args: () => ({ call: "list", args: {} }) },
  { name: "upload_published", args: () => ({ options: { id: fresh.id, makePublic: false } }) },
  { name: "upload_published", args: () => ({ options: { id: shared.id, makePublic: true } }) },
  { name: "sync_project", args: () => ({ options: { id: shared.id, overwrite: false } }) },
  { name: "upload_cloud_thumbnail", args: () => ({ id: shared.id }) },
  { name: "upload_screenshot", args: () => ({ path: screenshot, width: 32, height: 24 }) },
];

// A published render of the recording, as publishing leaves it.
function published(home: string, title: string): RecordingProject {
  const recording = writeRecordingProject(home, { title, seconds: 1 });
  copyFileSync(join(recording.folder, "screen.mp4"), join(recording.folder, "published.mp4"));
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=320x240", "-frames:v", "1", join(recording.folder, "thumbnail.png")]);
  const project = recording.record();
  project.files.thumbnail = "thumbnail.png";
  project.published = {
    file: "published.mp4",
    mimeType: "video/mp4",
    editRevision: 0,
    durationMs: 1000,
    sizeBytes: statSync(join(recording.folder, "published.mp4")).size,
    createdAt: Date.now(),
    audioRanges: [{ startMs: 0, endMs: 1000 }],
  };
  writeFileSync(join(recording.folder, "project.json"), JSON.stringify(project, null, 2));
  return recording;
}

// The files of the projects and the screenshot: none may go whatever the cloud does.
function keptFiles(): string[] {
  return [
    ...[shared, fresh].flatMap((recording) => ["project.json", "screen.mp4", "published.mp4", "thumbnail.png"].map((name) => join(recording.folder, name))),
    screenshot,
  ];
}

// Every file under a folder, as paths relative to it.
function filesUnder(folder: string): string[] {
  const found: string[] = [];
  const walk = (at: string) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const path = join(at, entry.name);
      if (entry.isDirectory()) walk(path);
      else found.push(relative(folder, path));
    }
  };
  walk(folder);
  return found;
}

function projectStatuses(): string[] {
  return filesUnder(host.home)
    .filter((path) => path.endsWith("project.json"))
    .map((path) => JSON.parse(readFileSync(join(host.home, path), "utf8")).status as string);
}

function sentenceOf(rejected: unknown): string {
  if (typeof rejected === "string") return rejected;
  if (rejected && typeof rejected === "object" && "message" in rejected) return String((rejected as { message: unknown }).message);
  return JSON.stringify(rejected);
}

beforeAll(async () => {
  standin = await startCloudStandin();
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-hostile-cloud-e2e-"));
  const clip = join(scratch, "clip.mp4");
  makeRecording(clip, 1);
  const stored = await fetch(`${standin.addresses.control}/files?contentType=video%2Fmp4&path=${encodeURIComponent(clip)}`, {
    method: "POST",
    body: "",
  });
  const storageId = ((await stored.json()) as { storageId: string }).storageId;
  const rows = await standin.control("POST", "tables/videos", { title: "Hostile", storageId, mimeType: "video/mp4", durationMs: 1000 });
  videoId = (Array.isArray(rows) ? rows[0] : rows)._id;
  const started = await startCloudHost(standin, scratch, false, [], deadlines);
  host = started.host;
  openedFile = started.openedFile;
  page = await host.open("main");
  await page.locator("main[data-view]").waitFor();
  await signInFrom(page, started.openedFile);

  shared = published(host.home, "Shared before");
  fresh = published(host.home, "Never shared");
  const shots = join(host.home, "Videos", "Tovrenic", "Screenshots");
  mkdirSync(shots, { recursive: true });
  screenshot = join(shots, "Board.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x24", "-frames:v", "1", screenshot]);
  await page.reload();
  await page.locator("main[data-view]").waitFor();
  const first = await invokeOrRefusal(page, "upload_published", { options: { id: shared.id, makePublic: false } });
  expect(first?.rejected, "the first share, with the cloud well").toBeUndefined();
  expect(shared.record().cloud?.videoId).toBeTruthy();
}, 120_000);

afterAll(() => stopCloudSuite({ host, standin, scratch }));

describe("a hostile cloud", () => {
  for (const [fault, reply] of Object.entries(faults)) {
    test(`every cloud command answers ${fault} with a sentence and the program goes on`, async () => {
      const before = new Set(filesUnder(host.home));
      const late: string[] = [];
      await standin.control("POST", "scripts/clear");
      for (const route of routes) await standin.script({ ...route, ...reply });
      for (const command of commands) {
        const started = Date.now();
        const answer = await invokeOrRefusal(page, command.name, command.args());
        const took = Date.now() - started;
        if (oneDeadlineFaults.has(fault) && took >= callDeadlineMs + answerSlackMs) late.push(`${command.name}: ${took} ms`);
        if (answer && typeof answer === "object" && "rejected" in answer) {
          const sentence = sentenceOf(answer.rejected);
          expect(sentence.length, `${command.name}: ${sentence}`).toBeGreaterThan(8);
          expect(sentence, command.name).not.toMatch(/undefined|\[object/);
        }
        // Still up, and still answering.
        expect((await invokeOrRefusal(page, "account", {})).signedIn, command.name).toBe(true);
      }
      await standin.control("POST", "scripts/clear");
      expect(late, "commands that outlived their deadline").toEqual([]);
      expect(projectStatuses().filter((status) => status !== "ready" && status !== "failed")).toEqual([]);
      for (const file of keptFiles()) expect(existsSync(file), file).toBe(true);
      // The shared recording keeps its link to the cloud video.
      expect(shared.record().cloud?.videoId).toBeTruthy();
      // New files only in the program's own folders: its settings, its data and its library.
      const added = filesUnder(host.home).filter((path) => !before.has(path));
      for (const path of added) expect(path, "a file outside the program's folders").toMatch(/^(\.config|\.local\/share|\.cache|Videos)\//);
      // Nothing of the control address ever became a file.
      for (const path of added) {
        if (statSync(join(host.home, path)).size < 1_000_000)
          expect(readFileSync(join(host.home, path), "utf8"), path).not.toContain('"partSizeBytes"');
      }
    }, 180_000);
  }

  // The web app's own replies: the backend token, the session and the feature probe.
  for (const [fault, reply] of Object.entries(faults)) {
    test(`the sign-in layer answers ${fault} from the web app with a sentence and the program goes on`, async () => {
      await standin.control("POST", "scripts/clear");
      for (const path of ["/api/auth/convex/token", "/api/auth/get-session", "/api/features"])
        await standin.script({ method: "GET", path, ...reply });
      const late: string[] = [];
      for (const command of [
        { name: "cloud_token", args: { force: true } },
        { name: "refresh_account", args: {} },
        { name: "list_cloud_videos", args: {} },
      ]) {
        const started = Date.now();
        const answer = await invokeOrRefusal(page, command.name, command.args);
        const took = Date.now() - started;
        if (oneDeadlineFaults.has(fault) && took >= callDeadlineMs + answerSlackMs) late.push(`${command.name}: ${took} ms`);
        if (answer && typeof answer === "object" && "rejected" in answer)
          expect(sentenceOf(answer.rejected).length, command.name).toBeGreaterThan(8);
        expect((await invokeOrRefusal(page, "account", {})).signedIn, `signed in after ${command.name}`).toBe(true);
      }
      await standin.control("POST", "scripts/clear");
      expect(late, "commands that outlived their deadline").toEqual([]);
      expect((await invokeOrRefusal(page, "account", {})).signedIn, "signed in once the web app is well").toBe(true);
    }, 120_000);
  }

  test("with the cloud well again, the video imports as a ready project", async () => {
    await standin.control("POST", "scripts/clear");
    if ((await invokeOrRefusal(page, "account", {})).signedIn !== true) await signInFrom(page, openedFile);
    const answer = await invokeOrRefusal(page, "import_cloud_video", { videoId });
    expect(answer?.rejected).toBeUndefined();
    expect(projectStatuses()).toContain("ready");
  }, 60_000);

  test("with the cloud well again, the recordings and the screenshot share and sync", async () => {
    await standin.control("POST", "scripts/clear");
    if ((await invokeOrRefusal(page, "account", {})).signedIn !== true) await signInFrom(page, openedFile);
    for (const command of [
      { name: "upload_published", args: { options: { id: fresh.id, makePublic: false } } },
      { name: "sync_project", args: { options: { id: shared.id, overwrite: true } } },
      { name: "upload_screenshot", args: { path: screenshot, width: 32, height: 24 } },
    ]) {
      const answer = await invokeOrRefusal(page, command.name, command.args);
      expect(answer?.rejected, `${command.name}: ${sentenceOf(answer?.rejected)}`).toBeUndefined();
    }
    expect(fresh.record().cloud?.videoId).toBeTruthy();
    expect(existsSync(join(host.home, "Videos", "Tovrenic", "Screenshots", "Board.share.json"))).toBe(true);
  }, 120_000);
});
