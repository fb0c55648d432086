import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { normalizeEditState } from "../edit/normalize";
import {
  agentRenderRevision,
  publishForAgent,
  publishFromEditor,
  stallMessage,
  type AgentProject,
  type AgentPublishHost,
  type PublishApi,
  type Renderer,
} from "./publish";
import type { RenderRequest, RenderedVideo } from "./renderEditedVideo";

interface Call {
  name: string;
  args: unknown[];
}

function recordingApi(savedRevision = 8) {
  const calls: Call[] = [];
  const record = (name: string, reply: unknown = {}) => async (...args: unknown[]) => {
    calls.push({ name, args });
    return reply;
  };
  const api: PublishApi = {
    saveProjectEdits: record("save_project_edits", { editRevision: savedRevision, versions: [] }),
    saveVersionEdits: record("save_version_edits", { editRevision: 1, versions: [{ id: "v-1", editRevision: savedRevision + 1 }] }),
    beginPublish: record("begin_publish"),
    finishPublish: record("finish_publish", { published: true }),
    failPublish: record("fail_publish"),
  };
  return { api, calls, names: () => calls.map((call) => call.name) };
}

const video = (): RenderedVideo => ({
  blob: new Blob([new Uint8Array([1, 2, 3])], { type: "video/webm" }),
  format: "webm",
  mimeType: "video/webm",
  extension: "webm",
  encoder: "webcodecs",
  codecs: ["vp09.00.10.08", "opus"],
  sizeBytes: 3,
  frameRate: 30,
  durationMs: 1500,
});

const edit = () => normalizeEditState({ cuts: [{ id: "c1", startMs: 500, endMs: 1000 }] }, 2000, false);

const editorPublish = (versionId?: string) => ({
  projectId: "p1",
  versionId,
  baseRevision: 7,
  edit: edit(),
  zoomEffects: [],
  durationMs: 2000,
  sources: { screenUrl: "asset://screen.mp4" },
  format: "webm" as const,
  quality: "high" as const,
  resolution: "native" as const,
});

describe("publishing from the editor", () => {
  // A render that writes its file into the request's output as a muxer would, then says so.
  const streamingRender = (failing?: boolean): Renderer => async (request) => {
    request.output!.write(new Uint8Array([9, 9, 9, 9]), 4);
    request.output!.write(new Uint8Array([1, 2, 3, 4]), 0);
    if (failing) throw new Error("The encoder stopped.");
    const sent = await request.output!.close();
    const { blob: _whole, ...rest } = video();
    return { ...rest, sent, sizeBytes: sent.sizeBytes };
  };

  test.each([
    ["the program takes the file", undefined, undefined, ["write_render_part", "write_render_part", "finish_publish"]],
    ["the render fails", true, undefined, ["write_render_part", "drop_render_parts", "fail_publish"]],
    ["the program refuses the file", undefined, "The project changed while rendering.", ["write_render_part", "write_render_part", "finish_publish", "drop_render_parts", "fail_publish"]],
  ])("sends the file in parts where the program takes them: %s", async (_case, renderFails, refusal, expected) => {
    const { api, calls, names } = recordingApi(8);
    api.writeRenderPart = async (part, id, uploadId, offset) => void calls.push({ name: "write_render_part", args: [Array.from(part), id, uploadId, offset] });
    api.dropRenderParts = async (id, uploadId) => void calls.push({ name: "drop_render_parts", args: [id, uploadId] });
    if (refusal) {
      api.finishPublish = async (...args) => {
        calls.push({ name: "finish_publish", args });
        throw new Error(refusal);
      };
    }
    const outcome = publishFromEditor(api, editorPublish(), streamingRender(renderFails));
    if (renderFails || refusal) await expect(outcome).rejects.toThrow();
    else await outcome;

    expect(names().slice(2)).toEqual(expected);
    const uploadId = calls[2].args[2];
    expect(calls[2].args).toEqual([[9, 9, 9, 9], "p1", uploadId, 4]);
    if (!renderFails) expect(calls[3].args).toEqual([[1, 2, 3, 4], "p1", uploadId, 0]);
    const finish = calls.find((call) => call.name === "finish_publish");
    if (finish) expect(finish.args[0]).toEqual({ uploadId, sizeBytes: 8, type: "video/webm" });
    const drop = calls.find((call) => call.name === "drop_render_parts");
    if (drop) expect(drop.args).toEqual(["p1", uploadId]);
  });

  test("saves first and publishes the revision the save gave, with the kept sound ranges", async () => {
    const { api, calls, names } = recordingApi(8);
    const render = vi.fn<Renderer>(async () => video());
    await publishFromEditor(api, editorPublish(), render);
    expect(names()).toEqual(["save_project_edits", "begin_publish", "finish_publish"]);
    expect(calls[0].args[3]).toBe(7);
    expect(calls[1].args).toEqual(["p1", 8, null]);
    const [blob, id, revision, duration, ranges, versionId] = calls[2].args;
    expect([(blob as Blob).type, id, revision, duration, versionId]).toEqual(["video/webm", "p1", 8, 1500, null]);
    expect(ranges).toEqual([
      { startMs: 0, endMs: 500 },
      { startMs: 1000, endMs: 2000 },
    ]);
    expect(render.mock.calls[0][0]).toMatchObject({ format: "webm", durationMs: 2000 });
  });

  test("a version is saved and published as that version, a muted edit keeps no sound ranges", async () => {
    const { api, calls, names } = recordingApi(4);
    const publish = editorPublish("v-1");
    publish.edit.audio.muted = true;
    await publishFromEditor(api, publish, async () => video());
    expect(names()).toEqual(["save_version_edits", "begin_publish", "finish_publish"]);
    expect(calls[1].args).toEqual(["p1", 5, "v-1"]);
    expect(calls[2].args[4]).toEqual([]);
    expect(calls[2].args[5]).toBe("v-1");
  });

  test("a video whose recording sound could not be read is stored without sound ranges", async () => {
    const { api, calls } = recordingApi(8);
    await publishFromEditor(api, editorPublish(), async () => ({ ...video(), soundless: true }));
    expect(calls[2].name).toBe("finish_publish");
    expect(calls[2].args[4]).toEqual([]);
  });

  test("a failed render is recorded for the revision with its message", async () => {
    const { api, calls, names } = recordingApi(8);
    await expect(publishFromEditor(api, editorPublish(), async () => Promise.reject(new Error("No encoder.")))).rejects.toThrow("No encoder.");
    expect(names()).toEqual(["save_project_edits", "begin_publish", "fail_publish"]);
    expect(calls[2].args).toEqual(["p1", 8, "No encoder.", null]);
  });

  test("a video the program refuses to store is recorded as failed with its reason", async () => {
    const { api, calls, names } = recordingApi(8);
    const refusal = "The project changed while rendering. Publish again to include the latest edits.";
    api.finishPublish = async (...args) => {
      calls.push({ name: "finish_publish", args });
      // The bridge rejects with the command's error text.
      throw refusal;
    };
    await expect(publishFromEditor(api, editorPublish(), async () => video())).rejects.toThrow(refusal);
    expect(names()).toEqual(["save_project_edits", "begin_publish", "finish_publish", "fail_publish"]);
    expect(calls[3].args).toEqual(["p1", 8, refusal, null]);
  });

  test("a failure without text is recorded as the render failing", async () => {
    const { api, calls } = recordingApi(8);
    await expect(publishFromEditor(api, editorPublish(), async () => Promise.reject({}))).rejects.toThrow("The video could not be rendered");
    expect(calls[2].args[2]).toBe("The video could not be rendered");
  });
});

describe("publishing for an agent", () => {
  const project: AgentProject = {
    id: "p1",
    title: "Demo",
    mode: "screen",
    dir: "/home/me/Videos/Tovrenic/p1",
    editRevision: 3,
    files: { screen: "screen.mp4" },
  };
  const notes: string[][] = [];
  const host: AgentPublishHost = {
    showMain: async () => null,
    notify: (title, description) => notes.push([title, description]),
    projectFileUrl: (_project, name) => `asset://${name}`,
    readJson: async () => [],
    getCaptionTrack: async () => null,
  };
  const publish = { project, editState: {}, zoomEffects: [], durationMs: 2000 };

  beforeEach(() => {
    notes.length = 0;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  test("a render without progress for 60 seconds ends in fail_publish with the stall message", async () => {
    const { api, calls, names } = recordingApi();
    let request: RenderRequest | undefined;
    const render: Renderer = (req) => {
      request = req;
      return new Promise(() => {});
    };
    const done = publishForAgent(api, host, publish, render);
    const outcome = expect(done).rejects.toThrow(stallMessage);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(names()).toEqual(["begin_publish"]);
    expect(agentRenderRevision("p1")).toBe(3);
    await vi.advanceTimersByTimeAsync(1_000);
    await outcome;
    expect(names()).toEqual(["begin_publish", "fail_publish"]);
    expect(calls[1].args).toEqual(["p1", 3, stallMessage, null]);
    expect(request).toMatchObject({ realTime: true, resolution: "native", sources: { screenUrl: "asset://screen.mp4" } });
    expect(request!.signal!.aborted).toBe(true);
    expect(agentRenderRevision("p1")).toBeUndefined();
    expect(notes[0]).toEqual(["Rendering for an AI agent", "Demo: keep this window visible until it finishes."]);
  });

  test("every progress report restarts the stall timer", async () => {
    const { api, names } = recordingApi();
    const render: Renderer = async (req) => {
      for (let step = 0; step < 4; step++) {
        await new Promise((resolve) => setTimeout(resolve, 45_000));
        req.onProgress?.(step / 4);
      }
      return video();
    };
    const done = publishForAgent(api, host, publish, render);
    await vi.advanceTimersByTimeAsync(4 * 45_000);
    await done;
    expect(names()).toEqual(["begin_publish", "finish_publish"]);
    expect(notes[1]).toEqual(["Published video is ready", "Demo"]);
  });

  test("the stall timer also ends a publish whose inputs never arrive", async () => {
    const { api, calls, names } = recordingApi();
    const render = vi.fn<Renderer>(async () => video());
    const silent = { ...host, getCaptionTrack: () => new Promise<never>(() => {}) };
    const done = publishForAgent(api, silent, publish, render);
    const outcome = expect(done).rejects.toThrow(stallMessage);
    await vi.advanceTimersByTimeAsync(60_000);
    await outcome;
    expect(names()).toEqual(["begin_publish", "fail_publish"]);
    expect(calls[1].args).toEqual(["p1", 3, stallMessage, null]);
    expect(render).not.toHaveBeenCalled();
    expect(agentRenderRevision("p1")).toBeUndefined();
  });

  test("a recording without a screen video fails the publish", async () => {
    const { api, calls } = recordingApi();
    const bare = { ...publish, project: { ...project, files: {} } };
    await expect(publishForAgent(api, host, bare, async () => video())).rejects.toThrow("This recording has no screen video");
    expect(calls.map((call) => call.name)).toEqual(["begin_publish", "fail_publish"]);
    expect(calls[1].args[2]).toBe("This recording has no screen video");
  });
});
