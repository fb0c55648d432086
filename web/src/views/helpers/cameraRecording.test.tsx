import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { requestCamera, type CameraCommand } from "../recorder/cameraLayer";
import { CameraChunkWriter, cameraResendSliceBytes, type CameraSink } from "./cameraChunkWriter";
import { CameraPreviewView } from "./CameraPreviewView";
import { CameraRecorder } from "./cameraRecording";
import { dropLiveCameraStream, liveCameraStream, setLiveCameraStream } from "./liveCamera";

const MiB = 1024 * 1024;

/** A sink that records what reached the project; `failAppend` picks appends (by number, from 1) to fail. */
function recordingSink(failAppend: (n: number) => boolean = () => false, failFinish = 0) {
  const appends: { name: string; offset: number; size: number; bytes: Blob }[] = [];
  const finishes: { name: string; size: number }[] = [];
  let appendCount = 0;
  let finishFailures = failFinish;
  const sink: CameraSink = {
    async append(chunk, name, offset) {
      appendCount += 1;
      if (failAppend(appendCount)) throw "The camera recording is missing bytes 0 to 10";
      appends.push({ name, offset, size: chunk.size, bytes: chunk });
      return offset + chunk.size;
    },
    async finish(name, size) {
      if (finishFailures-- > 0) throw "The camera recording is incomplete (0 of 1 bytes saved)";
      finishes.push({ name, size });
      return { id: "p1", files: { camera: name } } as never;
    },
  };
  return { sink, appends, finishes };
}

const chunk = (size: number, type = "video/webm;codecs=vp9", fill = 1) =>
  new Blob([new Uint8Array(size).fill(fill)], { type });

async function bytesOf(blob: Blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

describe("CameraChunkWriter", () => {
  it("streams each chunk at the running offset and finishes with the total", async () => {
    const { sink, appends, finishes } = recordingSink();
    const writer = new CameraChunkWriter(sink, "video/webm");
    for (const size of [3, 0, 5, 7]) writer.push(chunk(size));
    const project = await writer.finish();
    expect(appends.map(({ name, offset, size }) => [name, offset, size])).toEqual([
      ["camera.webm", 0, 3],
      ["camera.webm", 3, 5],
      ["camera.webm", 8, 7],
    ]);
    expect(finishes).toEqual([{ name: "camera.webm", size: 15 }]);
    expect(project).toMatchObject({ files: { camera: "camera.webm" } });
  });

  it.each([
    ["video/mp4;codecs=avc1", "video/webm", "camera.mp4"],
    ["video/x-matroska;codecs=avc1", "video/mp4", "camera.webm"],
    ["", "video/mp4", "camera.mp4"],
    ["", "video/webm", "camera.webm"],
  ])("a first chunk of type %j with fallback %j is written as %s", async (type, fallback, name) => {
    const { sink, finishes } = recordingSink();
    const writer = new CameraChunkWriter(sink, fallback);
    writer.push(chunk(4, type));
    writer.push(chunk(4, "video/mp4"));
    await writer.finish();
    expect(finishes).toEqual([{ name, size: 8 }]);
  });

  it("runs one append at a time, in order", async () => {
    const started: number[] = [];
    const release: (() => void)[] = [];
    const sink: CameraSink = {
      append: (_chunk, _name, offset) => {
        started.push(offset);
        return new Promise((resolve) => release.push(() => resolve(null)));
      },
      finish: async () => ({}) as never,
    };
    const writer = new CameraChunkWriter(sink, "video/webm");
    writer.push(chunk(10));
    writer.push(chunk(20));
    writer.push(chunk(30));
    await vi.waitFor(() => expect(started).toEqual([0]));
    release.shift()!();
    await vi.waitFor(() => expect(started).toEqual([0, 10]));
    release.shift()!();
    await vi.waitFor(() => expect(started).toEqual([0, 10, 30]));
    release.shift()!();
    await writer.finish();
  });

  it("stops streaming after a failed append and sends the whole file again in 4 MiB slices", async () => {
    const { sink, appends, finishes } = recordingSink((n) => n === 3);
    const writer = new CameraChunkWriter(sink, "video/webm");
    for (let i = 0; i < 5; i += 1) writer.push(chunk(2 * MiB, "video/webm", i + 1));
    await writer.finish();
    const streamed = appends.slice(0, 2).map(({ offset, size }) => [offset, size]);
    expect(streamed).toEqual([
      [0, 2 * MiB],
      [2 * MiB, 2 * MiB],
    ]);
    const resent = appends.slice(2);
    expect(resent.map(({ offset, size }) => [offset, size])).toEqual([
      [0, cameraResendSliceBytes],
      [cameraResendSliceBytes, cameraResendSliceBytes],
      [2 * cameraResendSliceBytes, 10 * MiB - 2 * cameraResendSliceBytes],
    ]);
    const whole = await bytesOf(new Blob(resent.map((a) => a.bytes)));
    for (let i = 0; i < 5; i += 1) expect(whole[i * 2 * MiB]).toBe(i + 1);
    expect(finishes).toEqual([{ name: "camera.webm", size: 10 * MiB }]);
  });

  it("sends the whole file again when the finish of an unbroken stream failed", async () => {
    const { sink, appends, finishes } = recordingSink(() => false, 1);
    const writer = new CameraChunkWriter(sink, "video/webm");
    writer.push(chunk(6));
    writer.push(chunk(4));
    await writer.finish();
    expect(appends.map(({ offset, size }) => [offset, size])).toEqual([
      [0, 6],
      [6, 4],
      [0, 10],
    ]);
    expect(finishes).toEqual([{ name: "camera.webm", size: 10 }]);
  });

  it("fails when the file sent again is refused, and finishes nothing when nothing was recorded", async () => {
    const broken = new CameraChunkWriter(recordingSink((n) => n > 1).sink, "video/webm");
    broken.push(chunk(6));
    broken.push(chunk(6));
    await expect(broken.finish()).rejects.toBe("The camera recording is missing bytes 0 to 10");
    const { sink, finishes } = recordingSink();
    const empty = new CameraChunkWriter(sink, "video/webm");
    empty.push(chunk(0));
    expect(await empty.finish()).toBeNull();
    expect(finishes).toEqual([]);
  });
});

class FakeTrack {
  enabled = true;
  stop = vi.fn(() => (this.readyState = "ended"));
  constructor(public readyState: "live" | "ended" = "live") {}
}

class FakeStream {
  readonly tracks: FakeTrack[];
  readonly copies: FakeStream[] = [];
  constructor(state: "live" | "ended" = "live") {
    this.tracks = [new FakeTrack(state)];
  }
  getVideoTracks = () => this.tracks;
  getTracks = () => this.tracks;
  clone = () => {
    const copy = new FakeStream();
    this.copies.push(copy);
    return copy;
  };
}

class FakeMediaRecorder extends EventTarget {
  static instances: FakeMediaRecorder[] = [];
  static supported: string[] = ["video/webm;codecs=vp9", "video/webm"];
  static isTypeSupported = (type: string) => FakeMediaRecorder.supported.includes(type);
  /** Whether stop() ends with a stop event, as a working recorder's does. */
  static firesStop = true;
  state: "inactive" | "recording" = "inactive";
  mimeType: string;
  timeslice: number | undefined;
  /** Data handed over when stopped. */
  last: Blob | null = null;
  constructor(
    public stream: FakeStream,
    public options?: { mimeType?: string; videoBitsPerSecond?: number },
  ) {
    super();
    this.mimeType = options?.mimeType ?? "video/x-default";
    FakeMediaRecorder.instances.push(this);
  }
  start(timeslice?: number) {
    this.state = "recording";
    this.timeslice = timeslice;
  }
  stop() {
    this.state = "inactive";
    if (this.last) this.hand(this.last);
    if (FakeMediaRecorder.firesStop) queueMicrotask(() => this.dispatchEvent(new Event("stop")));
  }
  hand(data: Blob) {
    this.dispatchEvent(Object.assign(new Event("dataavailable"), { data }));
  }
}

function refusingRecorder(failure: unknown) {
  return class {
    static isTypeSupported = () => true;
    constructor() {
      throw failure;
    }
  };
}

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge("camera-preview");
  FakeMediaRecorder.instances = [];
  FakeMediaRecorder.supported = ["video/webm;codecs=vp9", "video/webm"];
  FakeMediaRecorder.firesStop = true;
  vi.stubGlobal("MediaRecorder", FakeMediaRecorder);
});

afterEach(() => {
  cleanup();
  removeBridge();
  const live = liveCameraStream();
  if (live) dropLiveCameraStream(live);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function cameraOn(state: "live" | "ended" = "live") {
  const stream = new FakeStream(state);
  setLiveCameraStream(stream as unknown as MediaStream);
  return stream;
}

const start: CameraCommand = { action: "start", projectId: "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c48" };
let nextId = 0;
const ask = (camera: CameraRecorder, command: CameraCommand) => camera.answer(`request-${(nextId += 1)}`, command);

describe("the camera window's recording", () => {
  it("records a copy of the live stream in the first supported type at 4 Mbit/s in 1 s slices", async () => {
    const live = cameraOn();
    const camera = new CameraRecorder();
    expect(await ask(camera, start)).toEqual({ ok: true });
    const [recorder] = FakeMediaRecorder.instances;
    expect(recorder.stream).toBe(live.copies[0]);
    expect(recorder.options).toEqual({ mimeType: "video/webm;codecs=vp9", videoBitsPerSecond: 4_000_000 });
    expect(recorder.timeslice).toBe(1000);
  });

  it.each([
    [["video/mp4", "video/webm"], { mimeType: "video/mp4", videoBitsPerSecond: 4_000_000 }],
    [[], undefined],
  ])("with supported types %j it asks the recorder for %j", async (supported, options) => {
    FakeMediaRecorder.supported = supported;
    cameraOn();
    expect(await ask(new CameraRecorder(), start)).toEqual({ ok: true });
    expect(FakeMediaRecorder.instances[0].options).toEqual(options);
  });

  it("streams the chunks into the project and finishes the layer on stop", async () => {
    native.answer("append_camera_chunk", { value: 0 });
    native.answer("finish_camera_layer", { value: { id: "p1", files: { camera: "camera.mp4" } } });
    FakeMediaRecorder.supported = ["video/mp4;codecs=avc1"];
    const live = cameraOn();
    const camera = new CameraRecorder();
    await ask(camera, start);
    const [recorder] = FakeMediaRecorder.instances;
    recorder.hand(chunk(300, "video/mp4;codecs=avc1"));
    recorder.hand(chunk(200, "video/mp4;codecs=avc1"));
    recorder.last = chunk(50, "video/mp4;codecs=avc1");
    expect(await ask(camera, { action: "stop" })).toEqual({ ok: true });
    const appends = native.calls.filter((c) => c.name === "append_camera_chunk");
    expect(appends.map((c) => c.headers)).toEqual(
      [0, 300, 500].map((offset) => ({
        "x-project-id": start.projectId,
        "x-file-name": "camera.mp4",
        "x-offset": `${offset}`,
      })),
    );
    expect(native.calls.filter((c) => c.name === "finish_camera_layer").map((c) => c.payload)).toEqual([
      { id: start.projectId, name: "camera.mp4", size: 550 },
    ]);
    expect(live.copies[0].tracks[0].stop).toHaveBeenCalled();
    expect(live.tracks[0].stop).not.toHaveBeenCalled();
  });

  it("pauses and resumes by switching the recorded copy's video off and on", async () => {
    const live = cameraOn();
    const camera = new CameraRecorder();
    expect(await ask(camera, { action: "pause" })).toEqual({ ok: false });
    await ask(camera, start);
    const copied = live.copies[0].tracks[0];
    expect(await ask(camera, { action: "pause" })).toEqual({ ok: true });
    expect(copied.enabled).toBe(false);
    expect(live.tracks[0].enabled).toBe(true);
    expect(FakeMediaRecorder.instances[0].state).toBe("recording");
    expect(await ask(camera, { action: "resume" })).toEqual({ ok: true });
    expect(copied.enabled).toBe(true);
  });

  it("ends a running recording without keeping it when a new one starts, and on discard", async () => {
    cameraOn();
    const camera = new CameraRecorder();
    await ask(camera, start);
    FakeMediaRecorder.instances[0].hand(chunk(10));
    await ask(camera, start);
    expect(FakeMediaRecorder.instances.map((r) => r.state)).toEqual(["inactive", "recording"]);
    FakeMediaRecorder.instances[1].hand(chunk(10));
    expect(await ask(camera, { action: "discard" })).toEqual({ ok: true });
    expect(FakeMediaRecorder.instances[1].state).toBe("inactive");
    expect(native.calls.filter((c) => c.name === "finish_camera_layer")).toEqual([]);
    expect(await ask(camera, { action: "stop" })).toEqual({ ok: false, error: "The camera was not recording" });
  });

  it("waits at most 5 s for the recorder's stop event", async () => {
    vi.useFakeTimers();
    FakeMediaRecorder.firesStop = false;
    cameraOn();
    const camera = new CameraRecorder();
    await ask(camera, start);
    let answer: unknown = null;
    void ask(camera, { action: "stop" }).then((reply) => (answer = reply));
    await vi.advanceTimersByTimeAsync(4900);
    expect(answer).toBeNull();
    await vi.advanceTimersByTimeAsync(100);
    expect(answer).toEqual({ ok: false, error: "The camera recorded no video" });
  });

  it.each<[string, () => void, CameraCommand, { ok: boolean; error?: string }]>([
    ["no live stream", () => {}, start, { ok: false, error: "The camera is not on" }],
    ["an ended camera", () => cameraOn("ended"), start, { ok: false, error: "The camera is not on" }],
    [
      "no media recorder",
      () => {
        cameraOn();
        vi.stubGlobal("MediaRecorder", undefined);
      },
      start,
      { ok: false, error: "This computer cannot record the camera here" },
    ],
    [
      "a recorder that refuses with a message",
      () => {
        cameraOn();
        vi.stubGlobal("MediaRecorder", refusingRecorder(new Error("NotSupportedError: no encoder")));
      },
      start,
      { ok: false, error: "NotSupportedError: no encoder" },
    ],
    [
      "a recorder that refuses without one",
      () => {
        cameraOn();
        vi.stubGlobal("MediaRecorder", refusingRecorder({}));
      },
      start,
      { ok: false, error: "The camera could not record" },
    ],
    ["stop while idle", () => cameraOn(), { action: "stop" }, { ok: false, error: "The camera was not recording" }],
    [
      "discard while idle",
      () => cameraOn(),
      { action: "discard" },
      { ok: false, error: "The camera was not recording" },
    ],
  ])("%s: the answer says so", async (_name, prepare, command, expected) => {
    prepare();
    expect(await ask(new CameraRecorder(), command)).toEqual(expected);
  });

  it.each([
    ["no chunk at all", [] as Blob[], null, "The camera recorded no video"],
    ["only empty chunks", [chunk(0)], null, "The camera recorded no video"],
    ["a refused finish", [chunk(5)], { reject: "Unknown project" }, "Unknown project"],
    ["a finish that fails without a text", [chunk(5)], { reject: {} }, "The camera recording could not be saved"],
  ])("a stop after %s answers its failure", async (_name, chunks, finish, error) => {
    native.answer("append_camera_chunk", { value: 0 });
    if (finish) native.answer("finish_camera_layer", finish);
    cameraOn();
    const camera = new CameraRecorder();
    await ask(camera, start);
    for (const data of chunks) FakeMediaRecorder.instances[0].hand(data);
    expect(await ask(camera, { action: "stop" })).toEqual({ ok: false, error });
  });
});

describe("the exchange between the recorder bar and the camera window", () => {
  /** Routes events between the two windows' pages, which share this one test page. */
  function connectWindows(dropReply: (n: number) => boolean = () => false) {
    let replies = 0;
    native.emitTo = async (label, event, payload) => {
      native.emitted.push({ label, event, payload });
      if (event === "camera-record-reply" && dropReply((replies += 1))) return;
      queueMicrotask(() => native.deliver(event, payload));
    };
  }

  function openBubble() {
    const live = new FakeStream();
    vi.stubGlobal("navigator", { ...navigator, mediaDevices: { getUserMedia: vi.fn(async () => live) } });
    render(<CameraPreviewView />);
    return live;
  }

  beforeEach(() => vi.useFakeTimers());

  it("answers every copy of a request from its first run, so three starts record once", async () => {
    connectWindows((n) => n < 3);
    openBubble();
    await act(() => vi.advanceTimersByTimeAsync(0));
    const answer = requestCamera(start, 6000);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(await answer).toEqual({ ok: true });
    const requests = native.emitted.filter((e) => e.event === "camera-record");
    const replies = native.emitted.filter((e) => e.event === "camera-record-reply");
    expect(requests).toHaveLength(3);
    expect(replies).toHaveLength(3);
    expect(replies.every((e) => e.label === "recorder")).toBe(true);
    expect(new Set(replies.map((e) => JSON.stringify(e.payload))).size).toBe(1);
    expect(FakeMediaRecorder.instances).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(native.emitted.filter((e) => e.event === "camera-record")).toHaveLength(3);
  });

  it("asks the framework's window list whether the bubble is gone, and sends nothing to a closed one", async () => {
    connectWindows();
    let open = ["recorder", "camera-preview"];
    native.answer("framework:window.windows", () => open);
    openBubble();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(await requestCamera(start, 6000)).toEqual({ ok: true });
    // Closed by the window manager: the bar never closed it itself.
    open = ["recorder"];
    const sent = native.emitted.length;
    const stopped = await requestCamera({ action: "stop" }, 120000);
    expect(stopped).toEqual({ ok: false, closed: true, error: "The camera preview was closed during the recording" });
    expect(native.emitted.length).toBe(sent);
    // A start goes out whatever the list says, and a list that cannot be read closes nothing.
    native.answer("framework:window.windows", { reject: "The window list is unavailable" });
    const paused = requestCamera({ action: "pause" }, 6000);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(await paused).toEqual({ ok: true });
  });

  it("ends the recording without a finish when the bubble closes", async () => {
    connectWindows();
    openBubble();
    await act(() => vi.advanceTimersByTimeAsync(0));
    const started = requestCamera(start, 6000);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(await started).toEqual({ ok: true });
    FakeMediaRecorder.instances[0].hand(chunk(10));
    cleanup();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(FakeMediaRecorder.instances[0].state).toBe("inactive");
    expect(native.calls.filter((c) => c.name === "finish_camera_layer")).toEqual([]);
  });
});
