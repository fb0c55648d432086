import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { answerAgentMessage } from "./agent";
import { callTool, levelsAt } from "./agentTesting";
import { forgetAvailability } from "./backend";

let native: ScriptedBridge;
const all = levelsAt;

const video = (id: string, extra: object) => ({
  id,
  title: id,
  status: "ready",
  mode: "screen",
  durationMs: 1000,
  files: { screen: `/lib/${id}/screen.mp4` },
  editRevision: 2,
  createdAt: 0,
  sizeBytes: 0,
  ...extra,
});
const shot = (fileName: string, extra: object) => ({
  fileName,
  path: `/shots/${fileName}`,
  title: fileName,
  width: 10,
  height: 10,
  sizeBytes: 0,
  createdAt: 0,
  edited: false,
  shareUrl: null,
  ...extra,
});

let projects: Record<string, unknown>[];
let shots: Record<string, unknown>[];

beforeEach(() => {
  forgetAvailability();
  native = installScriptedBridge();
  projects = [
    video("alpha", { createdAt: 3, sizeBytes: 500, title: "Demo 2" }),
    video("beta", { createdAt: 2, sizeBytes: 900, title: "Demo 10", cloud: { videoId: "c1", shareUrl: "https://s/v/c1", editRevision: 2 } }),
    video("live", { createdAt: 9, status: "recording", sizeBytes: 99_999 }),
  ];
  shots = [shot("Shot 1.png", { createdAt: 5, sizeBytes: 2000, shareUrl: "https://s/i/1" })];
  native.answer("account", { value: { signedIn: true } });
  native.answer("get_settings", { value: { webUrl: "" } });
  native.answer("list_projects", () => projects);
  native.answer("list_screenshots", () => shots);
  native.answer("get_project", (payload) => {
    const found = projects.find((project) => project.id === (payload as { id: string }).id);
    if (!found) throw "Unknown project";
    return found;
  });
});

afterEach(() => removeBridge());

const call = callTool;

const ids = (entries: { videoId?: string; screenshotId?: string }[]) => entries.map((entry) => entry.videoId ?? entry.screenshotId);

describe("library tools", () => {
  it.each<[string, object, string[]]>([
    ["newest videos, without one still recording", {}, ["alpha", "beta"]],
    ["the single largest item of all", { type: "all", sort: "largest", limit: 1 }, ["Shot 1.png"]],
    ["names ordered by number value", { sort: "name" }, ["alpha", "beta"]],
    ["uploaded items of all", { type: "all", location: "uploaded" }, ["Shot 1.png", "beta"]],
    ["a query", { type: "all", query: "  demo 1 " }, ["beta"]],
  ])("lists %s", async (_, args, expected) => {
    expect(ids(await call("list_videos", args))).toEqual(expected);
  });

  it("describes a video's layers, rendition and cloud copy", async () => {
    projects[1]!.published = { editRevision: 2, durationMs: 900, sizeBytes: 10, mimeType: "video/mp4" };
    const [, beta] = await call("list_videos", {});
    expect(beta).toMatchObject({
      kind: "video",
      uploaded: true,
      transcriptStatus: "none",
      layers: { composite: true, screen: true, camera: false, audio: false, separateCameraLayer: false },
      published: { status: "ready", editRevision: 2, current: true, renderingRevision: null, error: null },
      cloud: { videoId: "c1", current: true },
    });
  });

  it.each<[string, string, object, string]>([
    ["a bad sort", "list_videos", { sort: "size" }, "sort must be one of newest, oldest, largest, smallest, name."],
    ["a big limit", "list_videos", { limit: 501 }, "limit must be a whole number from 1 to 500."],
    ["a query that is not text", "list_videos", { query: 3 }, "Invalid arguments for list_videos: query must be a string, not an integer."],
    ["a long title", "rename_video", { videoId: "alpha", title: "é".repeat(201) }, "Titles can be up to 200 characters (this one has 201)."],
    ["a blank title", "rename_video", { videoId: "alpha", title: "  " }, "Enter a title: 1–200 characters."],
    ["an unknown project", "rename_video", { videoId: "nope", title: "X" }, "Project not found: nope. list_videos lists the projects on this computer."],
    ["an unknown screenshot", "delete_screenshot", { screenshotId: "gone.png" }, "Screenshot not found: gone.png. list_screenshots lists the screenshots on this computer."],
    ["a bad visibility", "share_video", { videoId: "alpha", visibility: "friends" }, "visibility must be public or private"],
    [
      "sharing a version",
      "share_video",
      { videoId: "alpha", versionId: "v-abcdef", visibility: "public" },
      "A version gets its own link on Tovrenic: share the project (without versionId), then share the version from the Tovrenic editor or the web MCP server.",
    ],
    [
      "sharing before a render",
      "share_video",
      { videoId: "alpha", visibility: "public" },
      "Publish the video first: call request_export, wait until get_export_status shows it current, then share.",
    ],
  ])("refuses %s", async (_, name, args, text) => {
    expect(await call(name, args)).toEqual({ error: text });
    expect(native.calls.map((entry) => entry.name)).not.toContain("upload_published");
    expect(native.calls.map((entry) => entry.name)).not.toContain("rename_project");
  });

  it("renames only a changed title", async () => {
    native.answer("rename_project", { value: {} });
    expect(await call("rename_video", { videoId: "alpha", title: "Demo 2" })).toEqual({
      videoId: "alpha",
      title: "Demo 2",
      previousTitle: "Demo 2",
      changed: false,
    });
    expect(native.calls.some((entry) => entry.name === "rename_project")).toBe(false);
    expect(await call("rename_video", { videoId: "alpha", title: " Launch " })).toMatchObject({ title: "Launch", changed: true });
    expect(native.calls.find((entry) => entry.name === "rename_project")?.payload).toEqual({ id: "alpha", title: "Launch" });
  });

  it("renames a screenshot to its new id, and the old id no longer resolves", async () => {
    native.answer("rename_screenshot", () => {
      shots = [shot("Launch.png", { createdAt: 5 })];
      return shots[0];
    });
    expect(await call("rename_screenshot", { screenshotId: "Shot 1.png", title: "Launch" })).toMatchObject({
      screenshotId: "Launch.png",
      previousScreenshotId: "Shot 1.png",
      changed: true,
    });
    expect(await call("delete_screenshot", { screenshotId: "Shot 1.png" })).toMatchObject({ error: expect.stringMatching(/^Screenshot not found/) });
  });

  it("refuses a stale render and shares a current one", async () => {
    projects[0]!.published = { editRevision: 1 };
    expect(await call("share_video", { videoId: "alpha", visibility: "public" })).toEqual({
      error: "The published video is from revision 1 but the project is at revision 2. Call request_export to render the latest edit first.",
    });
    projects[0]!.published = { editRevision: 2 };
    native.answer("upload_published", { value: { cloud: { videoId: "c9", shareUrl: "https://s/v/c9" } } });
    expect(await call("share_video", { videoId: "alpha", visibility: "private" })).toEqual({
      videoId: "alpha",
      cloudVideoId: "c9",
      shareUrl: "https://s/v/c9",
      visibility: "private",
      alreadyShared: false,
    });
    expect(native.calls.find((entry) => entry.name === "upload_published")?.payload).toEqual({ options: { id: "alpha", makePublic: false } });
  });

  it("reads a video's kept ranges on the edited timeline and its transcript words", async () => {
    projects[0]!.durationMs = 10_000;
    projects[0]!.editState = { version: 2, trim: { startMs: 0, endMs: 8000 }, cuts: [{ id: "c", startMs: 2000, endMs: 3000 }] };
    projects[0]!.transcript = { status: "done" };
    native.answer("get_transcript", {
      value: {
        schema: "t",
        version: 1,
        engine: "w",
        language: "en",
        wordTiming: "word",
        durationMs: 10_000,
        segments: [{ start: 0, end: 900, text: " Hello there " }],
        words: [
          { start: 0, end: 400, text: "Hello" },
          { start: 450, end: 900, text: "there" },
        ],
        createdAt: 0,
      },
    });
    const got = await call("get_video", { videoId: "alpha" });
    expect(got).toMatchObject({
      videoId: "alpha",
      versionId: "main",
      versionName: "Main",
      versionCount: 1,
      durationMs: 10_000,
      editedDurationMs: 7000,
      editRevision: 2,
      transcript: { status: "done", wordTiming: "word", wordCount: 2 },
      graphicAssets: [],
    });
    expect(got.timeline.keptRanges).toEqual([
      { startMs: 0, endMs: 2000, editedStartMs: 0, editedEndMs: 2000 },
      { startMs: 3000, endMs: 8000, editedStartMs: 2000, editedEndMs: 7000 },
    ]);
  });

  it("hides screenshot tools from a token without screenshot access", async () => {
    const levels = { ...all("none"), library: "read" as const };
    const listed = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/list" }, levels)) as { result: { tools: { name: string }[] } };
    expect(listed.result.tools.map((entry) => entry.name)).toEqual(["list_videos", "media_list", "template_list"]);
  });
});
