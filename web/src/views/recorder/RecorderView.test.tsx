import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { RecorderView } from "./RecorderView";
import { QuestionHost } from "../../shell/QuestionHost";
import { answerQuestions } from "../../testing/questions";
import { loadPlatformInfo } from "../../shell/platform";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";

const notInThisBuild = "This is not available in this build yet.";
const displays = [
  { id: 1, x: 0, y: 0, width: 1920, height: 1080, isMain: true, isBuiltin: false, hasPointer: false },
  { id: 2, x: 1920, y: 0, width: 1280, height: 720, isMain: false, isBuiltin: false, hasPointer: true },
];

let native: ScriptedBridge;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2025, 2, 4, 10, 11, 12) });
  native = installScriptedBridge("recorder");
  native.answer("screen_permission", { value: true });
  native.answer("list_displays", { value: displays });
  native.answer("list_microphones", { value: [{ id: "mic-1", name: "USB Mic", isDefault: true }] });
  native.answer("keystroke_settings", { value: { settings: { capture: "off" }, permission: true } });
  native.answer("recording_state", { value: null });
  native.answer("list_windows", { value: [] });
  localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 0, screenshot: 0 }));
});

afterEach(() => {
  cleanup();
  removeBridge();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const calls = (name: string) => native.calls.filter((c) => c.name === name).map((c) => c.payload);
const emitted = (event: string) => native.emitted.filter((e) => e.event === event);

async function showBar() {
  render(
    <>
      <RecorderView />
      <QuestionHost />
    </>,
  );
  await settle();
}

function storeBar(prefs: object) {
  localStorage.setItem("tovrenic-recorder-bar", JSON.stringify(prefs));
}

function recordingRuns(elapsedMs = 5000) {
  native.answer("recording_state", { value: { projectId: "p1", elapsedMs, paused: false } });
}

function stubCamera() {
  const stop = vi.fn();
  vi.stubGlobal("navigator", {
    ...navigator,
    mediaDevices: {
      getUserMedia: vi.fn(async () => ({ getTracks: () => [{ stop }] })),
      enumerateDevices: vi.fn(async () => [{ kind: "videoinput", deviceId: "cam-1", label: "Web Camera" }]),
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    },
  });
}

describe("the recording countdown", () => {
  it("shows each second, then starts 120 ms after the countdown window is gone", async () => {
    localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 3, screenshot: 0 }));
    native.answer("start_recording", { value: { id: "p1", title: "Screen recording" } });
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: /Record in Studio Mode/ }));
    await settle();
    expect(calls("show_countdown")).toEqual([{ source: { kind: "display", displayId: 2 }, seconds: 3 }]);
    expect(screen.getByTitle("Cancel the countdown").textContent).toBe("3");
    await settle(1000);
    await settle(1000);
    expect(emitted("countdown-value")).toEqual([
      { label: "countdown", event: "countdown-value", payload: 2 },
      { label: "countdown", event: "countdown-value", payload: 1 },
    ]);
    expect(calls("hide_countdown")).toEqual([]);
    await settle(1000);
    expect(calls("hide_countdown")).toHaveLength(1);
    await settle(119);
    expect(calls("start_recording")).toEqual([]);
    await settle(1);
    expect(calls("start_recording")).toHaveLength(1);
    expect(screen.getByTestId("compact-bar")).toBeTruthy();
  });

  it("is cancelled by the record shortcut instead of starting", async () => {
    localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 3, screenshot: 0 }));
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: /Record Video/ }));
    await settle(1000);
    act(() => native.deliver("global-shortcut", { action: "record", immediate: true }));
    await settle(5000);
    expect(calls("hide_countdown")).toHaveLength(1);
    expect(calls("start_recording")).toEqual([]);
    expect(emitted("countdown-value")).toHaveLength(1);
  });
});

describe("Enter in the record view", () => {
  it.each([
    [{}, true, "Tovrenic Recording 2025-03-04 at 10.11.12"],
    [{ altKey: true }, true, "Tovrenic GIF 2025-03-04 at 10.11.12"],
    [{ ctrlKey: true }, false, "Screen recording"],
  ])("Enter with %j starts quick %s titled %s", async (modifiers, quick, title) => {
    await showBar();
    fireEvent.keyDown(window, { key: "Enter", ...modifiers });
    await settle(200);
    const [sent] = calls("start_recording") as { options: { quick: boolean; title: string } }[];
    expect(sent.options.quick).toBe(quick);
    expect(sent.options.title).toBe(title);
  });

  it("does nothing with Shift held or while typing in a field", async () => {
    await showBar();
    fireEvent.keyDown(window, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(screen.getByLabelText("Microphone"), { key: "Enter" });
    await settle(200);
    expect(calls("start_recording")).toEqual([]);
  });
});

describe("recording a chosen area", () => {
  it.each([
    ["Enter on the bar", () => fireEvent.keyDown(window, { key: "Enter" })],
    ["the picker's own confirmation", () => undefined],
  ])("records the area picked with Area once it is confirmed by %s", async (_name, press) => {
    await showBar();
    fireEvent.click(screen.getByRole("radio", { name: "Area" }));
    await settle();
    expect(calls("open_area_picker")).toHaveLength(1);
    press();
    await settle();
    act(() => native.deliver("area-selected", { displayId: 1, x: 10, y: 20, width: 300, height: 200 }));
    await settle(200);
    const [sent] = calls("start_recording") as { options: { source: { kind: string } } }[];
    expect(sent?.options.source).toMatchObject({ kind: "area" });
  });
});

/** The camera bubble answers each request with `reply` for its action; null leaves it unanswered. */
function cameraAnswers(reply: (action: string) => { ok: boolean; error?: string } | null) {
  const record = native.emitTo.bind(native);
  native.emitTo = async (label, event, payload) => {
    await record(label, event, payload);
    if (event !== "camera-record") return;
    const { requestId, command } = payload as { requestId: string; command: { action: string } };
    const answer = reply(command.action);
    if (answer) queueMicrotask(() => native.deliver("camera-record-reply", { requestId, ...answer }));
  };
}

describe("the window picker", () => {
  it.each([
    ["screenshot", "button", "screenshot"],
    ["record", "radio", "record"],
  ])("opened from the %s view says what it is for", async (mode, role, purpose) => {
    localStorage.setItem("tovrenic-default-mode", mode);
    await showBar();
    fireEvent.click(screen.getByRole(role, { name: "Window" }));
    await settle();
    expect(calls("open_window_picker")).toEqual([{ purpose }]);
  });
});

describe("choosing a camera", () => {
  function cameras(list: { deviceId: string; label: string }[], opening: () => Promise<unknown>) {
    vi.stubGlobal("navigator", {
      ...navigator,
      mediaDevices: {
        getUserMedia: vi.fn(opening),
        enumerateDevices: vi.fn(async () => list.map((camera) => ({ kind: "videoinput", ...camera }))),
        addEventListener: vi.fn(),
        removeEventListener: vi.fn(),
      },
    });
  }
  const menu = () => screen.getByRole("combobox", { name: "Camera" }) as HTMLSelectElement;

  it("asks for no camera while the bar is hidden, and lists and opens the chosen one once it is shown", async () => {
    cameras([{ deviceId: "cam-1", label: "Web Camera" }], async () => ({ getTracks: () => [] }));
    storeBar({ cameraId: "cam-1" });
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await showBar();
    expect(navigator.mediaDevices.enumerateDevices).not.toHaveBeenCalled();
    expect(navigator.mediaDevices.getUserMedia).not.toHaveBeenCalled();
    expect(calls("list_microphones")).toHaveLength(1);

    visibility.mockReturnValue("visible");
    act(() => native.deliver("recorder-shown", { mode: "record" }));
    await settle();
    expect(navigator.mediaDevices.enumerateDevices).toHaveBeenCalled();
    expect(calls("show_camera_preview")).toEqual([{ deviceId: "cam-1" }]);
    expect(menu().value).toBe("cam-1");
  });

  it("offers no default camera when none is connected", async () => {
    cameras([], async () => ({ getTracks: () => [] }));
    await showBar();
    expect([...menu().options].map((option) => [option.textContent, option.disabled])).toEqual([
      ["No camera", false],
      ["No camera is connected", true],
    ]);
    expect(menu().selectedIndex).toBe(0);
  });

  it.each([
    ["NotReadableError", "The camera could not start: another program may be using it."],
    ["NotAllowedError", "The camera could not start: using the camera was not allowed."],
    ["NotFoundError", "The camera could not start: no camera is connected."],
    ["TypeError", "The camera could not start: Device busy."],
  ])("says why the camera could not start after a %s", async (name, shown) => {
    cameras([{ deviceId: "cam-1", label: "Web Camera" }], async () => {
      throw Object.assign(new Error("Device busy"), { name });
    });
    await showBar();
    fireEvent.change(menu(), { target: { value: "cam-1" } });
    await settle();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(calls("show_camera_preview")).toEqual([]);
    expect(menu().value).not.toBe("cam-1");
  });
});

describe("the camera layer", () => {
  beforeEach(() => {
    stubCamera();
    storeBar({ cameraId: "cam-1" });
    native.answer("start_recording", { value: { id: "p1", title: "Screen recording" } });
  });

  it("re-sends the start every 400 ms and drops the layer when the bubble never answers in 6 s", async () => {
    await showBar();
    expect(calls("show_camera_preview")).toEqual([{ deviceId: "cam-1" }]);
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
    await settle(200);
    const starts = () => emitted("camera-record");
    expect(starts()).toHaveLength(1);
    expect(starts()[0].label).toBe("camera-preview");
    expect(starts()[0].payload).toMatchObject({ command: { action: "start", projectId: "p1" } });
    await settle(400);
    expect(starts()).toHaveLength(2);
    await settle(400);
    expect(starts()).toHaveLength(3);
    const ids = new Set(starts().map((e) => (e.payload as { requestId: string }).requestId));
    expect(ids.size).toBe(1);
    expect(calls("drop_camera_layer")).toEqual([]);
    await settle(5200);
    expect(calls("drop_camera_layer")).toEqual([{ id: "p1", reason: "The camera preview did not answer" }]);
    const sent = starts().length;
    await settle(2000);
    expect(starts()).toHaveLength(sent);
    expect(screen.getByText("The camera preview did not answer")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop recording" })).toHaveProperty("disabled", false);
  });

  it("stops re-sending once the bubble answers and keeps the layer", async () => {
    await showBar();
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
    await settle(200);
    await settle(400);
    const [request] = emitted("camera-record");
    act(() =>
      native.deliver("camera-record-reply", { requestId: (request.payload as { requestId: string }).requestId, ok: true }),
    );
    await settle(3000);
    expect(emitted("camera-record")).toHaveLength(2);
    expect(calls("drop_camera_layer")).toEqual([]);
  });

  it("tells the camera bubble about pause and resume without waiting for its answer and keeps the layer", async () => {
    cameraAnswers((action) => (action === "start" ? { ok: true } : null));
    await showBar();
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
    await settle(200);
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    await settle();
    expect(calls("pause_recording")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Resume" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    await settle(7000);
    expect(calls("resume_recording")).toHaveLength(1);
    const actions = emitted("camera-record").map((e) => (e.payload as { command: { action: string } }).command.action);
    expect(new Set(actions)).toEqual(new Set(["start", "pause", "resume"]));
    expect(calls("drop_camera_layer")).toEqual([]);
  });
});

describe("stopping with the camera layer", () => {
  beforeEach(() => {
    stubCamera();
    storeBar({ cameraId: "cam-1" });
    native.answer("start_recording", { value: { id: "p1", title: "Screen recording" } });
    native.answer("stop_recording", { value: { id: "p1", title: "Screen recording", files: {} } });
    native.answer("get_project", { value: { id: "p1", title: "Screen recording", files: { camera: "camera.webm" } } });
  });

  it.each([
    [{ ok: true }, [{ id: "p1" }], []],
    [{ ok: false }, [], [{ id: "p1", reason: "The camera recording could not be saved" }]],
    [{ ok: false, error: "The camera recorded no video" }, [], [{ id: "p1", reason: "The camera recorded no video" }]],
  ])("a camera answer %j reads the project again %j or drops the layer %j", async (answer, reads, drops) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    cameraAnswers((action) => (action === "stop" ? answer : { ok: true }));
    await showBar();
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
    await settle(200);
    fireEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await settle();
    expect(emitted("camera-record").map((e) => (e.payload as { command: { action: string } }).command.action)).toEqual([
      "start",
      "stop",
    ]);
    expect(calls("get_project")).toEqual(reads);
    expect(calls("drop_camera_layer")).toEqual(drops);
    expect(warn.mock.calls).toEqual(drops.map(({ reason }) => [`[recorder] camera layer dropped: ${reason}`]));
    expect(calls("show_project_card")).toEqual([{ projectId: "p1" }]);
  });
});

describe("a capture that breaks during the recording", () => {
  const problem = "Screen capture stopped: That window is no longer open.";

  it.each([
    ["the running recording", "p1", true],
    ["another project", "p0", false],
  ])("a problem of %s is shown on the bar: %s", async (_, projectId, shown) => {
    recordingRuns();
    await showBar();
    act(() => native.deliver("recording-capture-problem", { projectId, message: problem }));
    await settle(30_000);
    expect(screen.queryByText(problem) !== null).toBe(shown);
  });

  it("shown while a recording started elsewhere runs, the bar offers to stop it", async () => {
    await showBar();
    expect(screen.queryByRole("button", { name: "Stop recording" })).toBeNull();
    recordingRuns();
    act(() => native.deliver("recorder-shown", { mode: "record" }));
    await settle();
    expect(screen.getByRole("button", { name: "Stop recording" })).toBeTruthy();
  });

  it("stays until the recording stops, then goes", async () => {
    recordingRuns();
    native.answer("stop_recording", { value: { id: "p1", title: "Screen recording", files: {} } });
    native.answer("get_project", { value: { id: "p1", title: "Screen recording", files: {} } });
    await showBar();
    act(() => native.deliver("recording-capture-problem", { projectId: "p1", message: problem }));
    await settle(30_000);
    expect(screen.getByText(problem)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await settle();
    expect(screen.queryByText(problem)).toBeNull();
  });
});

describe("a start that waits on the desktop's screen-sharing dialog", () => {
  const waiting = "Waiting for the desktop's screen-sharing dialog: choose what to share there to start recording.";

  function startHeld() {
    let settleStart: (outcome: { value?: unknown; reject?: unknown }) => void = () => {};
    native.answer("start_recording", () => new Promise((resolve, reject) => {
      settleStart = (outcome) => ("reject" in outcome ? reject(outcome.reject) : resolve(outcome.value));
    }));
    return (outcome: { value?: unknown; reject?: unknown }) => settleStart(outcome);
  }

  it("says so with Cancel, which ends the start without a message", async () => {
    const settleStart = startHeld();
    native.answer("cancel_recording_start", () => {
      settleStart({ reject: "Recording was cancelled before it started." });
      return true;
    });
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: /Record in Studio Mode/ }));
    await settle(200);
    expect(screen.queryByText(waiting)).toBeNull();
    act(() => native.deliver("recording-start-awaits-dialog", { projectId: "p1" }));
    await settle(60_000);
    expect(screen.getByText(waiting)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(calls("cancel_recording_start")).toEqual([{}]);
    expect(screen.queryByText(waiting)).toBeNull();
    expect(screen.queryByText("Recording was cancelled before it started.")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("goes once the dialog is answered and the recording runs", async () => {
    const settleStart = startHeld();
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: /Record in Studio Mode/ }));
    await settle(200);
    act(() => native.deliver("recording-start-awaits-dialog", { projectId: "p1" }));
    await settle();
    expect(screen.getByText(waiting)).toBeTruthy();
    settleStart({ value: { id: "p1", title: "Screen recording" } });
    await settle();
    expect(screen.queryByText(waiting)).toBeNull();
    expect(screen.getByRole("button", { name: "Stop recording" })).toBeTruthy();
  });
});

describe("discarding a recording", () => {
  beforeEach(() => {
    recordingRuns();
  });

  it("asks in the bar and shows the idle bar when discard_recording succeeded", async () => {
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Discard recording" }));
    await settle();
    const question = screen.getByRole("alertdialog", { name: "Discard this recording? It will not be saved." });
    expect(calls("discard_recording")).toEqual([]);
    fireEvent.click(within(question).getByRole("button", { name: "Discard" }));
    await settle();
    expect(calls("discard_recording")).toHaveLength(1);
    expect(screen.queryByTestId("compact-bar")).toBeNull();
  });

  it("shows the error and keeps recording when discard_recording failed", async () => {
    answerQuestions(true);
    native.answer("discard_recording", { reject: "Could not remove the recording." });
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Discard recording" }));
    await settle();
    expect(screen.getByTestId("compact-bar")).toBeTruthy();
    expect(screen.getByText("Could not remove the recording.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop recording" })).toHaveProperty("disabled", false);
  });

  it("shows the error and the idle bar when the failed discard ended the recording all the same", async () => {
    answerQuestions(true);
    native.answer("discard_recording", { reject: "Could not remove the recording." });
    await showBar();
    native.answer("recording_state", { value: null });
    fireEvent.click(screen.getByRole("button", { name: "Discard recording" }));
    await settle();
    expect(screen.getByText("Could not remove the recording.")).toBeTruthy();
    expect(screen.queryByTestId("compact-bar")).toBeNull();
  });

  it("asks first and keeps the recording when the question is declined", async () => {
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Discard recording" }));
    await settle();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Keep recording" }));
    await settle();
    expect(calls("discard_recording")).toEqual([]);
    expect(screen.getByTestId("compact-bar")).toBeTruthy();
  });
});

describe("stopping with the teleprompter on", () => {
  beforeEach(() => {
    recordingRuns();
    storeBar({ prompter: true });
    native.answer("stop_recording", { value: { id: "p1", title: "Screen recording" } });
  });

  it("waits up to 2 s for the teleprompter to save its script", async () => {
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await settle();
    expect(emitted("teleprompter-save")).toEqual([
      { label: "teleprompter", event: "teleprompter-save", payload: { projectId: "p1" } },
    ]);
    await settle(1999);
    expect(calls("show_project_card")).toEqual([]);
    await settle(1);
    expect(calls("hide_recorder")).toHaveLength(1);
    expect(calls("show_project_card")).toEqual([{ projectId: "p1" }]);
  });

  it("goes on as soon as the teleprompter has saved this project", async () => {
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await settle();
    act(() => native.deliver("teleprompter-saved", { projectId: "other" }));
    await settle(100);
    expect(calls("show_project_card")).toEqual([]);
    act(() => native.deliver("teleprompter-saved", { projectId: "p1" }));
    await settle();
    expect(calls("show_project_card")).toEqual([{ projectId: "p1" }]);
  });
});

describe("the screenshot toolbar and its shortcuts", () => {
  it("counts 5 s for the self-timer shortcut when the screenshot timer is 0", async () => {
    native.answer("take_screenshot", { reject: notInThisBuild });
    await showBar();
    act(() => native.deliver("global-shortcut", { action: "self-timer", immediate: true }));
    await settle();
    expect(calls("show_countdown")).toEqual([{ source: { kind: "display", displayId: 2 }, seconds: 5 }]);
    await settle(5120);
    expect(calls("take_screenshot")).toEqual([
      { source: { kind: "display", displayId: 2 }, name: "Tovrenic Screenshot 2025-03-04 at 10.11.17" },
    ]);
    await settle();
    expect(screen.getByText(notInThisBuild)).toBeTruthy();
  });

  it("arms the full-screen capture on the first press and captures on the second", async () => {
    await showBar();
    act(() => native.deliver("global-shortcut", { action: "capture-screen", immediate: false }));
    await settle();
    expect(screen.getByText("Fullscreen", { selector: "strong" })).toBeTruthy();
    expect(screen.getByText("Display 2 · 1280 × 720", { selector: "span" })).toBeTruthy();
    expect(calls("take_screenshot")).toEqual([]);
    act(() => native.deliver("global-shortcut", { action: "capture-screen" }));
    await settle();
    expect(calls("take_screenshot")).toHaveLength(1);
  });

  it("opens the area picker remembering the last area when none is stored", async () => {
    await showBar();
    act(() => native.deliver("global-shortcut", { action: "capture-previous-area", immediate: false }));
    await settle();
    expect(calls("open_area_picker")).toEqual([{ current: null, purpose: "screenshot", remembered: true }]);
    act(() => native.deliver("area-selected", { displayId: 1, x: 10, y: 20, width: 300, height: 200 }));
    await settle();
    expect(calls("take_screenshot")).toMatchObject([{ source: { kind: "area", displayId: 1, x: 10, y: 20, width: 300, height: 200 } }]);
    expect(JSON.parse(localStorage.getItem("tovrenic-recorder-bar")!).area).toEqual({
      displayId: 1,
      x: 10,
      y: 20,
      width: 300,
      height: 200,
    });
  });

  it.each([
    ["no area is stored it picks one as Area does", {}, [{ current: null, purpose: "screenshot", remembered: true }], []],
    [
      "an area is stored it captures that area at once",
      { area: { displayId: 1, x: 10, y: 20, width: 300, height: 200 } },
      [],
      [{ source: { kind: "area", displayId: 1, x: 10, y: 20, width: 300, height: 200 }, name: "Tovrenic Screenshot 2025-03-04 at 10.11.12" }],
    ],
  ])("Capture the same area again: when %s", async (_, prefs, pickers, shots) => {
    storeBar(prefs);
    localStorage.setItem("tovrenic-default-mode", "screenshot");
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Capture the same area again" }));
    await settle();
    expect(calls("open_area_picker")).toEqual(pickers);
    expect(calls("take_screenshot")).toEqual(shots);
  });

  it("closes the bar when an armed action's picker is cancelled", async () => {
    await showBar();
    act(() => native.deliver("global-shortcut", { action: "capture-area", immediate: false }));
    await settle();
    act(() => native.deliver("area-cancelled", null));
    await settle();
    expect(calls("hide_recorder")).toHaveLength(1);
  });

  it.each([
    ["OCR", "capture_text"],
    ["SOP", "start_sop_capture"],
    ["Scrolling", "open_area_picker"],
  ])("shows the reply of %s when its capture is not in this build", async (button, command) => {
    native.answer(command, { reject: notInThisBuild });
    localStorage.setItem("tovrenic-last-view", "screenshot");
    localStorage.setItem("tovrenic-default-mode", "last");
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: button }));
    await settle();
    expect(screen.getByText(notInThisBuild)).toBeTruthy();
    await settle(7000);
    expect(screen.queryByText(notInThisBuild)).toBeNull();
  });
});

describe("the record shortcut", () => {
  const press = (immediate: boolean) => act(() => native.deliver("global-shortcut", { action: "record", immediate }));
  const started = () => calls("start_recording") as { options: { quick: boolean; title: string } }[];

  beforeEach(() => native.answer("start_recording", { value: { id: "p1", title: "Screen recording" } }));

  it("shows the bar in the record view and starts the selected mode at once", async () => {
    localStorage.setItem("tovrenic-default-mode", "screenshot");
    localStorage.setItem("tovrenic-last-record-mode", "gif");
    await showBar();
    press(true);
    await settle(200);
    expect(calls("show_recorder")).toEqual([{ mode: "record" }]);
    expect(started()).toMatchObject([{ options: { quick: true, title: "Tovrenic GIF 2025-03-04 at 10.11.12" } }]);
    expect(screen.getByTestId("compact-bar")).toBeTruthy();
  });

  it("arms on a press that is not immediate and starts the selected mode on the next", async () => {
    await showBar();
    press(false);
    await settle(200);
    expect(started()).toEqual([]);
    expect(screen.getByRole("button", { name: /Record in Studio Mode/ }).querySelector("kbd")?.textContent).toBe("Enter");
    press(false);
    await settle(200);
    expect(started()).toMatchObject([{ options: { quick: false, title: "Screen recording" } }]);
  });

  it("stops a running recording", async () => {
    recordingRuns();
    native.answer("stop_recording", { value: { id: "p1", title: "Screen recording" } });
    await showBar();
    press(true);
    await settle();
    expect(calls("stop_recording")).toHaveLength(1);
    expect(started()).toEqual([]);
    expect(calls("show_project_card")).toEqual([{ projectId: "p1" }]);
  });
});

describe("the bar window", () => {
  it("asks for the bar's own size, and none while the bar has no size", async () => {
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect");
    box.mockReturnValue({ width: 0, height: 0 } as DOMRect);
    await showBar();
    expect(calls("set_recorder_size")).toEqual([]);
    box.mockReturnValue({ width: 368.2, height: 300 } as DOMRect);
    act(() => native.deliver("area-state", { area: null }));
    await settle();
    fireEvent.click(screen.getByRole("radio", { name: "Screenshot" }));
    await settle();
    expect(calls("set_recorder_size")).toEqual([{ width: 369, height: 300 }]);
  });

  it("falls back to a display source when the remembered window is gone", async () => {
    storeBar({ sourceKind: "window", window: { appName: "Files", title: "Home" } });
    native.answer("list_windows", { value: [{ id: 4, appName: "Editor", title: "a", width: 10, height: 10 }] });
    await showBar();
    expect(JSON.parse(localStorage.getItem("tovrenic-recorder-bar")!).sourceKind).toBe("display");
    expect(screen.getByRole("radio", { name: "Display" }).getAttribute("aria-checked")).toBe("true");
  });

  it("closes on toggle-recorder when idle and ignores it while recording", async () => {
    await showBar();
    act(() => native.deliver("global-shortcut", { action: "toggle-recorder", immediate: false }));
    await settle();
    expect(calls("hide_recorder")).toHaveLength(1);
    cleanup();
    native.calls.length = 0;
    recordingRuns();
    await showBar();
    act(() => native.deliver("global-shortcut", { action: "toggle-recorder", immediate: true }));
    await settle();
    expect(calls("hide_recorder")).toEqual([]);
  });
});

describe("finishing quick and GIF recordings", () => {
  async function recordAndStop(keys: object) {
    native.answer("start_recording", (payload) => ({ id: "p1", title: (payload as { options: { title: string } }).options.title }));
    native.answer("stop_recording", { value: { id: "p1", title: "Tovrenic Recording 2025-03-04 at 10.11.12" } });
    await showBar();
    fireEvent.keyDown(window, { key: "Enter", ...keys });
    await settle(200);
    fireEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await settle();
  }

  it.each([
    [{}, "video"],
    [{ altKey: true }, "gif"],
  ])("Enter %j ends in a %s card for the file", async (keys, kind) => {
    native.answer("finish_quick_recording", { value: { path: "/lib/exports/a.mp4", fileName: "a.mp4", sizeBytes: 10, durationMs: 3000 } });
    await recordAndStop(keys);
    expect(calls("finish_quick_recording")).toEqual([{ id: "p1", name: "Tovrenic Recording 2025-03-04 at 10.11.12" }]);
    expect(calls("hide_recorder")).toHaveLength(1);
    expect(calls("show_recording_card")).toEqual([{ projectId: "p1", path: "/lib/exports/a.mp4", kind }]);
  });

  it("opens the project in the main window when the file could not be made", async () => {
    native.answer("finish_quick_recording", { reject: "Nothing was recorded outside the pauses" });
    await recordAndStop({});
    expect(calls("hide_recorder")).toHaveLength(1);
    expect(calls("show_main")).toEqual([{ projectId: "p1" }]);
    expect(calls("show_recording_card")).toEqual([]);
    expect(screen.getByText("Nothing was recorded outside the pauses")).toBeTruthy();
  });
});

describe("the keystroke toggle", () => {
  it("turns on the level last used and asks for input access when it is missing", async () => {
    localStorage.setItem("tovrenic-last-key-capture", "all");
    native.answer("save_keystroke_settings", (payload) => ({ settings: (payload as { settings: object }).settings, permission: false }));
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Keystrokes off" }));
    await settle();
    expect(calls("save_keystroke_settings")).toEqual([{ settings: { capture: "all" } }]);
    expect(screen.getByRole("button", { name: "Keystrokes: all keys (shown in Studio Mode)" })).toBeTruthy();
    expect(screen.getByText("Allow Tovrenic under Input Monitoring to record keys")).toBeTruthy();
    expect(calls("open_privacy_settings")).toEqual([{ pane: "input" }]);
  });

  it("says on a Wayland desktop that typing in other programs is not seen, and asks for no access", async () => {
    native.answer("platform_info", { value: { os: "linux", features: {}, session: "wayland" } });
    await loadPlatformInfo();
    try {
      native.answer("save_keystroke_settings", (payload) => ({ settings: (payload as { settings: object }).settings, permission: false }));
      await showBar();
      fireEvent.click(screen.getByRole("button", { name: "Keystrokes off" }));
      await settle();
      expect(calls("save_keystroke_settings")).toEqual([{ settings: { capture: "shortcuts" } }]);
      expect(
        screen.getByText(
          "Wayland does not let a program observe typing in other programs, so keystrokes are not captured on this desktop.",
        ),
      ).toBeTruthy();
      expect(calls("open_privacy_settings")).toEqual([]);
    } finally {
      native.answer("platform_info", { reject: "gone" });
      await loadPlatformInfo();
    }
  });

  it("keeps the old level when saving fails", async () => {
    native.answer("save_keystroke_settings", { reject: "The disk is full." });
    await showBar();
    fireEvent.click(screen.getByRole("button", { name: "Keystrokes off" }));
    await settle();
    expect(screen.getByRole("button", { name: "Keystrokes off" })).toBeTruthy();
    expect(screen.getByText("Could not change keystroke recording")).toBeTruthy();
    expect(localStorage.getItem("tovrenic-last-key-capture")).toBe("shortcuts");
  });
});

describe("showing the bar", () => {
  it("opens the record view with the mode the native side asks for", async () => {
    localStorage.setItem("tovrenic-default-mode", "screenshot");
    await showBar();
    expect(screen.getByRole("radio", { name: "Screenshot" }).getAttribute("aria-checked")).toBe("true");
    act(() => native.deliver("recorder-shown", { mode: "gif" }));
    await settle();
    expect(screen.getByRole("button", { name: /Record GIF/ }).className).toContain("bar-mode-selected");
    expect(calls("screen_permission").length).toBeGreaterThanOrEqual(2);
  });
});

describe("features this build does not offer", () => {
  afterEach(async () => {
    native.answer("platform_info", { reject: "gone" });
    await loadPlatformInfo();
  });

  it("disables their controls and says so", async () => {
    native.answer("platform_info", { value: { os: "linux", features: { scrollCapture: false, recording: false } } });
    await loadPlatformInfo();
    localStorage.setItem("tovrenic-default-mode", "screenshot");
    await showBar();
    const scrolling = screen.getByRole("button", { name: "Scrolling" });
    expect(scrolling).toHaveProperty("disabled", true);
    expect(scrolling.getAttribute("title")).toBe("Not available on Linux yet");
    expect(screen.getByRole("button", { name: "Area" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("radio", { name: "Video" }));
    await settle();
    expect(screen.getByRole("heading", { name: "Screen recording" })).toBeTruthy();
    expect(screen.getByText("Not available on Linux yet")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Record Video/ })).toBeNull();
  });
});
