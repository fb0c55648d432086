import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { desktopApi } from "./desktopApi";
import commandList from "../../../src/config/command-list.json";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../testing/scriptedBridge";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
});

afterEach(() => {
  removeBridge();
  localStorage.clear();
});

const area = { displayId: 2, x: 10, y: 20, width: 300, height: 200 };
const current = { version: 3, tracks: [], trim: { startMs: 0 } };

describe("desktopApi sends each command its arguments", () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ["no arguments", () => desktopApi.listProjects(), "list_projects", {}],
    ["no arguments (app shell)", () => desktopApi.platformInfo(), "platform_info", {}],
    ["showMain without a project", () => desktopApi.showMain(), "show_main", { projectId: null }],
    ["showMain with a project", () => desktopApi.showMain("p1"), "show_main", { projectId: "p1" }],
    ["showRecorder without a mode", () => desktopApi.showRecorder(), "show_recorder", { mode: null }],
    ["showTeleprompter without focus", () => desktopApi.showTeleprompter(), "show_teleprompter", { focus: false }],
    ["showCountdown", () => desktopApi.showCountdown(undefined, 3), "show_countdown", { source: null, seconds: 3 }],
    [
      "openAreaPicker with no area and empty options",
      () => desktopApi.openAreaPicker(undefined, {}),
      "open_area_picker",
      { current: null, purpose: null },
    ],
    [
      "openAreaPicker asking for the remembered area",
      () => desktopApi.openAreaPicker(area, { purpose: "text", remembered: true }),
      "open_area_picker",
      { current: area, purpose: "text", remembered: true },
    ],
    [
      "openAreaPicker with remembered false",
      () => desktopApi.openAreaPicker(null, { remembered: false }),
      "open_area_picker",
      { current: null, purpose: null },
    ],
    [
      "areaSelected keeps the area's members",
      () => desktopApi.areaSelected({ x: 1.5, y: 2.25, width: 30.5, height: 40, label: "a" }),
      "area_selected",
      { x: 1.5, y: 2.25, width: 30.5, height: 40, label: "a", pixelWidth: null, pixelHeight: null },
    ],
    [
      "saveProjectEdits without revision",
      () => desktopApi.saveProjectEdits("p1", current, []),
      "save_project_edits",
      { id: "p1", editState: current, zoomEffects: [], baseRevision: null, overwrite: null },
    ],
    [
      "beginPublish for the recording",
      () => desktopApi.beginPublish("p1", 4),
      "begin_publish",
      { id: "p1", editRevision: 4, versionId: null },
    ],
    ["pickVideoFile without a title", () => desktopApi.pickVideoFile(), "pick_video_file", { title: null }],
    [
      "startSopCapture without the flag",
      () => desktopApi.startSopCapture(),
      "start_sop_capture",
      { withoutAccessibility: false },
    ],
    [
      "saveSopDocument without overwrite",
      () => desktopApi.saveSopDocument("s1", { steps: [] }),
      "save_sop_document",
      { id: "s1", document: { steps: [] }, baseRevision: null, overwrite: false },
    ],
    [
      "sopCloudSave without force",
      () => desktopApi.sopCloudSave("s1", {}),
      "sop_cloud_save",
      { id: "s1", document: {}, force: false, fingerprint: null },
    ],
    ["setActiveTenant personal", () => desktopApi.setActiveTenant(null), "set_active_tenant", { orgId: null }],
    ["docCloudCall without args", () => desktopApi.docCloudCall("listArticles"), "doc_cloud_call", { call: "listArticles", args: null }],
    [
      "uploadScreenshot without a size",
      () => desktopApi.uploadScreenshot("/a.png"),
      "upload_screenshot",
      { path: "/a.png", width: null, height: null },
    ],
  ])("%s", async (_, call, name, payload) => {
    await call();
    expect(native.calls).toEqual([{ name, payload }]);
  });
});

describe("desktopApi sends edit states in the current shape", () => {
  const older = { version: 2, textOverlays: [{ id: "t1", text: "Hi" }], trim: { startMs: 5 } };
  const sentState = (index = 0) => (native.calls[index].payload as { editState: { version: number; tracks: unknown[]; trim: unknown } }).editState;

  it("upgrades an older edit state before saving it", async () => {
    await desktopApi.saveProjectEdits("p1", older, [], 3, false);
    await desktopApi.saveVersionEdits("p1", "v-1", older, []);
    for (const index of [0, 1]) {
      expect(sentState(index).version).toBe(3);
      expect(Array.isArray(sentState(index).tracks)).toBe(true);
      expect(sentState(index).trim).toEqual({ startMs: 5 });
    }
  });

  it("upgrades each new version's edit state", async () => {
    await desktopApi.createVersions("p1", [{ id: "v-1", kind: "clip", editState: older }, { id: "v-2", kind: "version" }]);
    const [first, second] = (native.calls[0].payload as { versions: { editState?: { version: number } }[] }).versions;
    expect(first.editState?.version).toBe(3);
    expect(second).toEqual({ id: "v-2", kind: "version" });
  });

  it("sends a value that is not an object unchanged, for the native side to refuse", async () => {
    await desktopApi.saveProjectEdits("p1", "broken", []);
    expect(native.calls[0].payload).toMatchObject({ editState: "broken" });
  });
});

describe("desktopApi sends raw bodies with their headers", () => {
  const bytes = new Uint8Array([1, 2, 3]);

  async function sent() {
    expect(native.calls).toHaveLength(1);
    const [call] = native.calls;
    return { ...call, body: Array.from(new Uint8Array(call.payload as ArrayBuffer)) };
  }

  it("finishPublish rounds the duration, names the type and leaves out the main version", async () => {
    const video = new Blob([bytes]);
    await desktopApi.finishPublish(video, "p1", 7, 1234.5, [{ startMs: 0, endMs: 900 }], "main");
    const call = await sent();
    expect(call.name).toBe("finish_publish");
    expect(call.body).toEqual([1, 2, 3]);
    expect(call.headers).toEqual({
      "x-project-id": "p1",
      "x-edit-revision": "7",
      "x-duration-ms": "1235",
      "x-mime-type": "video/mp4",
      "x-audio-ranges": '[{"startMs":0,"endMs":900}]',
    });
  });

  it("finishPublish names another version and the video's own type", async () => {
    await desktopApi.finishPublish(new Blob([bytes], { type: "video/webm" }), "p1", 7, 10, [], "v-2");
    const call = await sent();
    expect(call.headers).toMatchObject({ "x-mime-type": "video/webm", "x-version-id": "v-2" });
  });

  it("percent-encodes the headers that carry free text and no others", async () => {
    await desktopApi.saveExportToFolder(bytes, "/home/zoë/Vidéos", "Ünïcode & 50%.mp4");
    expect((await sent()).headers).toEqual({
      "x-folder": "%2Fhome%2Fzo%C3%AB%2FVid%C3%A9os",
      "x-file-name": "%C3%9Cn%C3%AFcode%20%26%2050%25.mp4",
    });
  });

  it("exportScreenshot sends the format unchanged and the dialog flag as 1 or 0", async () => {
    await desktopApi.exportScreenshot(bytes, "shot 1.png", "png", false);
    expect((await sent()).headers).toEqual({ "x-file-name": "shot%201.png", "x-format": "png", "x-dialog": "0" });
  });

  it("saveCloudScreenshot leaves out the share address when none is given", async () => {
    await desktopApi.saveCloudScreenshot(bytes, "Sales / Q3");
    expect((await sent()).headers).toEqual({ "x-title": "Sales%20%2F%20Q3" });
  });

  it("sends numbers in headers as decimal text", async () => {
    await desktopApi.editorSopFrame(bytes, "s1", 1279.6, 719.4);
    expect((await sent()).headers).toEqual({ "x-sop-id": "s1", "x-width": "1280", "x-height": "719", "x-role": "image" });
  });

  it("sends exactly the range of a typed array, not its whole buffer", async () => {
    const buffer = new Uint8Array([9, 9, 4, 5, 6, 9]).buffer;
    await desktopApi.writeTranscriptionAudio(new Uint8Array(buffer, 2, 3), "p1");
    const call = await sent();
    expect(call.body).toEqual([4, 5, 6]);
    expect(call.headers).toEqual({ "x-project-id": "p1" });
  });

  it("recognizeTextBytes sends a blob with no headers", async () => {
    await desktopApi.recognizeTextBytes(new Blob([bytes]));
    const call = await sent();
    expect(call.body).toEqual([1, 2, 3]);
    expect(call.headers).toEqual({});
  });
});

describe("desktopApi replies and failures", () => {
  it("resolves to the command's reply", async () => {
    native.answer("library_dir", { value: "/home/u/Videos/Tovrenic" });
    await expect(desktopApi.libraryDir()).resolves.toBe("/home/u/Videos/Tovrenic");
  });

  it("rejects with the command's error text", async () => {
    native.answer("rename_project", { reject: "Enter a title" });
    await expect(desktopApi.renameProject("p1", " ")).rejects.toBe("Enter a title");
  });

  it("rejects with a sentence when the page runs outside the program", async () => {
    removeBridge();
    await expect(desktopApi.listProjects()).rejects.toThrow("This page only works inside Tovrenic.");
  });
});

describe("desktopApi methods that send events", () => {
  it("setCountdownValue sends the number to the countdown window and ignores a failure", async () => {
    await desktopApi.setCountdownValue(2);
    expect(native.emitted).toEqual([{ label: "countdown", event: "countdown-value", payload: 2 }]);
    native.emitTo = async () => {
      throw "gone";
    };
    await expect(desktopApi.setCountdownValue(1)).resolves.toBeUndefined();
  });

  it("confirm, cancel and resize go to every window", async () => {
    await desktopApi.confirmAreaPicker();
    await desktopApi.cancelAreaPicker();
    await desktopApi.resizeOpenArea({ width: 1280, height: 720 });
    expect(native.emitted).toEqual([
      { label: null, event: "area-confirm", payload: {} },
      { label: null, event: "area-cancel", payload: {} },
      { label: null, event: "area-resize", payload: { width: 1280, height: 720 } },
    ]);
    expect(native.calls).toEqual([]);
  });

  it("setAreaSettings merges, stores and announces the area state", async () => {
    localStorage.setItem("tovrenic-area-settings", JSON.stringify({ ratio: "16:9", quick: true }));
    localStorage.setItem("tovrenic-area-last", JSON.stringify({ area, scale: 2 }));
    const state = await desktopApi.setAreaSettings({ ratio: "4:3" });
    expect(JSON.parse(localStorage.getItem("tovrenic-area-settings")!)).toEqual({ ratio: "4:3", quick: true });
    expect(state).toEqual({ ratio: "4:3", quick: true, area });
    expect(desktopApi.getAreaState()).toEqual(state);
    expect(native.emitted).toEqual([{ label: null, event: "area-state", payload: { ...state, source: "api" } }]);
  });
});

describe("desktopApi covers the command list", () => {
  const calledElsewhere = [
    "get_capture_prefs",
    "update_capture_prefs",
    "local_mcp_host_starting",
    "local_mcp_host_ready",
    "local_mcp_respond",
    "agent_save_edits",
    "agent_history",
    "agent_undo",
    "agent_restore",
    "auth_token_ready",
  ];

  it("has one method for every command the views call", async () => {
    const filler = [new Uint8Array(0), [], [], [], [], []];
    for (const method of Object.values(desktopApi) as ((...args: unknown[]) => unknown)[]) {
      await Promise.resolve()
        .then(() => method(...filler))
        .catch(() => {});
    }
    const called = new Set(native.calls.map((c) => c.name));
    const all = commandList.commands.map((c) => c.name);
    expect(all.filter((name) => !called.has(name)).sort()).toEqual([...calledElsewhere].sort());
    expect([...called].filter((name) => !all.includes(name))).toEqual([]);
  });
});
