import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { CameraPreviewView } from "./CameraPreviewView";
import { CountdownView } from "./CountdownView";
import { liveCameraStream } from "./liveCamera";
import { RecordingMaskView } from "./RecordingMaskView";
import { WindowPickerView } from "./WindowPickerView";
import { loadPlatformInfo } from "../../shell/platform";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
});

afterEach(() => {
  cleanup();
  removeBridge();
  window.location.hash = "";
  document.documentElement.style.background = "";
  document.body.style.background = "";
  vi.unstubAllGlobals();
});

async function following(event: string) {
  await waitFor(() => expect(native.listeners(event)).toBe(1));
}

describe("countdown", () => {
  it("shows the number of its fragment in a timer", () => {
    window.location.hash = "#countdown?n=3";
    render(<CountdownView />);
    expect(screen.getByRole("timer", { name: "Recording starts in 3" }).textContent).toBe("3");
    expect(document.body.style.background).toBe("transparent");
    expect(document.documentElement.style.background).toBe("transparent");
  });

  it.each(["#countdown?n=0", "#countdown?n=abc", "#countdown", "#countdown?n=-2"])(
    "shows nothing for %s until a number arrives",
    async (fragment) => {
      window.location.hash = fragment;
      render(<CountdownView />);
      expect(screen.queryByRole("timer")).toBeNull();
      await following("countdown-value");
      act(() => native.deliver("countdown-value", 2));
      expect(screen.getByRole("timer").textContent).toBe("2");
    },
  );

  it("restarts the pop for a new number only", async () => {
    window.location.hash = "#countdown?n=3";
    render(<CountdownView />);
    await following("countdown-value");
    const first = screen.getByRole("timer");
    act(() => native.deliver("countdown-value", 3));
    expect(screen.getByRole("timer")).toBe(first);
    act(() => native.deliver("countdown-value", 2));
    expect(screen.getByRole("timer")).not.toBe(first);
    expect(screen.getByRole("timer").getAttribute("aria-label")).toBe("Recording starts in 2");
  });
});

describe("recording mask", () => {
  it("clears a box where the hole is", () => {
    window.location.hash = "#recording-mask?hole=10,20,300,200";
    const { container } = render(<RecordingMaskView />);
    const hole = container.querySelector<HTMLElement>(".mask-hole")!;
    expect([hole.style.left, hole.style.top, hole.style.width, hole.style.height]).toEqual(["10px", "20px", "300px", "200px"]);
    expect(container.querySelector(".mask-full")).toBeNull();
  });

  it.each(["hole=10,20,300", "hole=10,20,300,200,5", "hole=10,a,300,200", ""])("dims the whole window for %j", (query) => {
    window.location.hash = `#recording-mask?${query}`;
    const { container } = render(<RecordingMaskView />);
    expect(container.querySelector(".mask-hole")).toBeNull();
    expect(container.querySelector(".mask-full")).not.toBeNull();
  });

  it.each([
    ["hole=10,20,300,200&outline=1", "mask", "mask-hole mask-hole--outline"],
    ["outline=1", "mask mask-edge", null],
    ["outline=0", "mask mask-full", null],
    ["hole=10,20,300,200&outline=yes", "mask", "mask-hole"],
  ])("%j draws only the outline when asked to", (query, main, hole) => {
    window.location.hash = `#recording-mask?${query}`;
    const { container } = render(<RecordingMaskView />);
    expect(container.querySelector("main")!.className).toBe(main);
    expect(container.querySelector(".mask-hole")?.className ?? null).toBe(hole);
  });

  it("draws the outline as a band 2 to 4 units outside the hole, where the window is shaped", () => {
    window.location.hash = "#recording-mask?hole=10,20,300,200&outline=1";
    const { container } = render(<RecordingMaskView />);
    const ring = container.querySelector<HTMLElement>(".mask-hole--outline")!;
    expect([ring.style.left, ring.style.top, ring.style.width, ring.style.height]).toEqual(["6px", "16px", "308px", "208px"]);
  });
});

class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

function fakeStream() {
  const track = new FakeTrack();
  return { track, stream: { getTracks: () => [track] } as unknown as MediaStream };
}

function fakeCamera() {
  const asked: MediaStreamConstraints[] = [];
  const pending: { resolve(stream: MediaStream): void; reject(error: unknown): void }[] = [];
  const getUserMedia = (constraints: MediaStreamConstraints) => {
    asked.push(constraints);
    return new Promise<MediaStream>((resolve, reject) => pending.push({ resolve, reject }));
  };
  vi.stubGlobal("navigator", { ...navigator, mediaDevices: { getUserMedia } });
  return { asked, pending };
}

describe("camera bubble", () => {
  it("says the camera is unavailable when the page has no camera", async () => {
    window.location.hash = "#camera-preview?device=";
    render(<CameraPreviewView />);
    expect(await screen.findByText("Camera unavailable")).toBeTruthy();
  });

  it("opens the camera of its fragment and shows it mirrored, muted and inline", async () => {
    const camera = fakeCamera();
    window.location.hash = "#camera-preview?device=cam%201";
    const { container } = render(<CameraPreviewView />);
    expect(camera.asked[0]).toEqual({
      audio: false,
      video: { deviceId: { exact: "cam 1" }, width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
    });
    const { stream } = fakeStream();
    await act(async () => camera.pending[0].resolve(stream));
    const video = container.querySelector("video")!;
    expect([video.muted, video.autoplay, video.playsInline]).toEqual([true, true, true]);
    expect((video as HTMLVideoElement & { srcObject: unknown }).srcObject).toBe(stream);
    expect(liveCameraStream()).toBe(stream);
  });

  it("switches cameras, stops the old one and drops a stream that comes too late", async () => {
    const camera = fakeCamera();
    window.location.hash = "#camera-preview?device=one";
    const view = render(<CameraPreviewView />);
    await following("camera-device");
    const first = fakeStream();
    await act(async () => camera.pending[0].resolve(first.stream));

    act(() => native.deliver("camera-device", "two"));
    expect(first.track.stopped).toBe(true);
    expect(liveCameraStream()).toBeNull();
    act(() => native.deliver("camera-device", null));
    expect(camera.asked.map((asked) => (asked.video as MediaTrackConstraints).deviceId)).toEqual([
      { exact: "one" },
      { exact: "two" },
      undefined,
    ]);
    const late = fakeStream();
    await act(async () => camera.pending[1].resolve(late.stream));
    expect(late.track.stopped).toBe(true);

    await act(async () => camera.pending[2].reject(new DOMException("busy", "NotReadableError")));
    expect(screen.getByText("Camera unavailable")).toBeTruthy();
    view.unmount();
  });

  it("drags the window from anywhere in the bubble", async () => {
    window.location.hash = "#camera-preview";
    const { container } = render(<CameraPreviewView />);
    fireEvent.mouseDown(container.querySelector(".camera-circle")!, { button: 0 });
    expect(native.calls.map((call) => call.name)).toContain("framework:window.start_dragging");
  });
});

describe("window picker", () => {
  const entry = { id: 42, appName: "Editor", title: "", width: 1280, height: 720, thumbnail: "/tmp/previews/42.png", pid: 7 };

  it.each([
    ["#window-picker", "Choose a window to record", "No windows to record. Open the app you want to record, then refresh."],
    ["#window-picker?purpose=screenshot", "Choose a window to capture", "No windows to capture. Open the app you want to capture, then refresh."],
  ])("at %s says what the window is chosen for", async (fragment, heading, empty) => {
    window.location.hash = fragment;
    native.answer("list_windows", { value: [] });
    render(<WindowPickerView />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(heading);
    expect((await screen.findByText(empty)).textContent).toBe(empty);
  });

  it("lists an untitled window with its size and thumbnail", async () => {
    native.answer("list_windows", { value: [entry] });
    render(<WindowPickerView />);
    const card = await screen.findByRole("button", { name: /Editor/ });
    expect(card.querySelector(".picker-app")!.textContent).toBe("Editor");
    expect(card.querySelector(".picker-title")!.textContent).toBe("Untitled window · 1280×720");
    expect(card.querySelector("img")!.getAttribute("src")).toBe(`asset://localhost/${encodeURIComponent(entry.thumbnail)}`);
  });

  it("sends the whole entry to every window, then closes itself", async () => {
    native.answer("list_windows", { value: [entry] });
    let emittedBeforeClose = -1;
    native.answer("framework:window.close", () => {
      emittedBeforeClose = native.emitted.length;
      return null;
    });
    render(<WindowPickerView />);
    fireEvent.click(await screen.findByRole("button", { name: /Editor/ }));
    await waitFor(() => expect(emittedBeforeClose).toBe(1));
    expect(native.emitted).toEqual([{ label: null, event: "window-selected", payload: entry }]);
  });

  it.each([
    ["Screen capture is not allowed.", "Screen capture is not allowed."],
    [undefined, "Could not list windows"],
  ])("shows a failure (%j) above the empty list and tries again on Refresh", async (reason, shown) => {
    native.answer("list_windows", { reject: reason });
    render(<WindowPickerView />);
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
    expect(screen.getByText("No windows to record. Open the app you want to record, then refresh.")).toBeTruthy();

    native.answer("list_windows", { value: [entry] });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByRole("button", { name: /Editor/ });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(native.calls.filter((call) => call.name === "list_windows")).toHaveLength(2);
  });

  describe("on a Wayland desktop", () => {
    const desktopCard = { name: /A window of another program/ };
    async function onWayland(windows: "portal" | "xwayland") {
      native.answer("platform_info", { value: { os: "linux", features: {}, session: "wayland", windows } });
      await loadPlatformInfo();
    }
    afterEach(async () => {
      native.answer("platform_info", { reject: "gone" });
      await loadPlatformInfo();
    });

    it("offers a window of another program, chosen in the desktop's dialog, where its portal shares windows", async () => {
      await onWayland("portal");
      native.answer("list_windows", { value: [] });
      render(<WindowPickerView />);
      const card = await screen.findByRole("button", desktopCard);
      expect(card.querySelector(".picker-title")!.textContent).toBe("Choose it in the desktop's own dialog, which lists every window");
      expect(screen.queryByText(/No windows to record/)).toBeNull();
      fireEvent.click(card);
      await waitFor(() => expect(native.emitted).toHaveLength(1));
      expect(native.emitted[0]).toMatchObject({ event: "window-selected", payload: { id: 0, chosenByDesktop: true } });
    });

    it("offers only the X11 windows where its portal shares whole displays", async () => {
      await onWayland("xwayland");
      native.answer("list_windows", { value: [entry] });
      render(<WindowPickerView />);
      await screen.findByRole("button", { name: /Editor/ });
      expect(screen.queryByRole("button", desktopCard)).toBeNull();
    });
  });

  it("closes itself without a choice on Escape", async () => {
    native.answer("list_windows", { value: [entry] });
    render(<WindowPickerView />);
    await screen.findByRole("button", { name: /Editor/ });
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(native.calls.map((call) => call.name)).toContain("framework:window.close"));
    expect(native.emitted).toEqual([]);
  });

  it("shows a spinner before the first answer and disables Refresh while loading", async () => {
    let answer: (value: unknown) => void = () => {};
    native.answer("list_windows", () => new Promise((resolve) => (answer = resolve)));
    render(<WindowPickerView />);
    expect(screen.getByRole("progressbar")).toBeTruthy();
    await waitFor(() => expect((screen.getByRole("button", { name: "Refresh" }) as HTMLButtonElement).disabled).toBe(true));
    await act(async () => answer([]));
    expect((screen.getByRole("button", { name: "Refresh" }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText(/No windows to record/)).toBeTruthy();
  });
});
