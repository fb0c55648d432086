import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "@testing-library/react";
import { bootstrap, capturePrefsWait } from "./bootstrap";
import { stopCapturePrefsMirror } from "./capturePrefs";
import { installScriptedBridge, removeBridge } from "../testing/scriptedBridge";

afterEach(() => {
  stopCapturePrefsMirror();
  removeBridge();
  vi.useRealTimers();
  document.body.innerHTML = "";
  window.location.hash = "";
});

describe("bootstrap", () => {
  it("waits at most 500 ms for the capture preferences", async () => {
    vi.useFakeTimers();
    let settled = false;
    capturePrefsWait(new Promise(() => {})).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(499);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
  });

  it("goes on as soon as the preferences are restored, also when restoring fails", async () => {
    await expect(capturePrefsWait(Promise.resolve())).resolves.toBeUndefined();
    await expect(capturePrefsWait(Promise.reject(new Error("x")))).resolves.toBeUndefined();
  });

  it("renders the window's view after asking for the platform and the preferences", async () => {
    const native = installScriptedBridge("recorder");
    native.answer("platform_info", { value: { os: "linux", features: {} } });
    native.answer("get_capture_prefs", { value: { storage: {}, saved: true } });
    document.body.innerHTML = '<div id="root"></div>';
    window.location.hash = "#recorder";
    await act(() => bootstrap());
    expect(native.calls.slice(0, 2).map((c) => c.name).sort()).toEqual(["get_capture_prefs", "platform_info"]);
    expect(document.querySelector("main")?.dataset.view).toBe("recorder");
  });
});
