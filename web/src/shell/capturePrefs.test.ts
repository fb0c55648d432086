import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resendMirroredPref, setMirroredPref, stopCapturePrefsMirror, syncCapturePrefs } from "./capturePrefs";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../testing/scriptedBridge";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
});

afterEach(() => {
  stopCapturePrefsMirror();
  removeBridge();
  localStorage.clear();
  vi.useRealTimers();
});

const updates = () => native.calls.filter((c) => c.name === "update_capture_prefs").map((c) => c.payload);
const area = { displayId: 1, x: 10, y: 20, width: 640, height: 360 };

describe("syncCapturePrefs", () => {
  it("sends up what only the page holds, with a valid last area, on a first start", async () => {
    localStorage.setItem("tovrenic-last-view", "screenshot");
    localStorage.setItem("tovrenic-area-last", JSON.stringify({ area: { ...area, pixelWidth: 1280 }, scale: 2 }));
    localStorage.setItem("unrelated", "x");
    native.answer("get_capture_prefs", { value: { storage: {}, saved: false } });
    await syncCapturePrefs();
    expect(updates()).toEqual([
      {
        patch: {
          storage: {
            "tovrenic-area-last": JSON.stringify({ area: { ...area, pixelWidth: 1280 }, scale: 2 }),
            "tovrenic-last-view": "screenshot",
          },
          area,
        },
      },
    ]);
    expect(localStorage.getItem("tovrenic-last-view")).toBe("screenshot");
  });

  it("lets the native value win and sends nothing for it", async () => {
    localStorage.setItem("tovrenic-default-mode", "record");
    native.answer("get_capture_prefs", {
      value: { storage: { "tovrenic-default-mode": "screenshot", "tovrenic-self-timer": "{\"record\":3}" }, saved: true },
    });
    await syncCapturePrefs();
    expect(localStorage.getItem("tovrenic-default-mode")).toBe("screenshot");
    expect(localStorage.getItem("tovrenic-self-timer")).toBe("{\"record\":3}");
    expect(updates()).toEqual([]);
  });

  it("seeds no area from a stored area with a non-numeric width", async () => {
    localStorage.setItem("tovrenic-area-last", JSON.stringify({ area: { ...area, width: "640" } }));
    native.answer("get_capture_prefs", { value: { storage: { "tovrenic-area-last": localStorage.getItem("tovrenic-area-last") }, saved: false } });
    await syncCapturePrefs();
    expect(updates()).toEqual([]);
  });

  it("mirrors nothing in a window that may not read the preferences", async () => {
    vi.useFakeTimers();
    native.answer("get_capture_prefs", { reject: "Command get_capture_prefs not allowed by ACL" });
    await syncCapturePrefs();
    setMirroredPref("tovrenic-last-view", "record");
    await vi.advanceTimersByTimeAsync(1000);
    expect(localStorage.getItem("tovrenic-last-view")).toBe("record");
    expect(updates()).toEqual([]);
  });

  it("batches changes of 150 ms into one update carrying each key's last value", async () => {
    vi.useFakeTimers();
    native.answer("get_capture_prefs", { value: { storage: {}, saved: true } });
    await syncCapturePrefs();
    setMirroredPref("tovrenic-last-view", "record");
    setMirroredPref("tovrenic-last-view", "screenshot");
    await vi.advanceTimersByTimeAsync(100);
    setMirroredPref("tovrenic-last-view", "record");
    await vi.advanceTimersByTimeAsync(49);
    expect(updates()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(updates()).toEqual([{ patch: { storage: { "tovrenic-last-view": "record" } } }]);
  });

  it("sends the changes other windows make, null for a removed key", async () => {
    vi.useFakeTimers();
    native.answer("get_capture_prefs", { value: { storage: {}, saved: true } });
    await syncCapturePrefs();
    window.dispatchEvent(new StorageEvent("storage", { key: "tovrenic-recorder-bar", newValue: null }));
    window.dispatchEvent(new StorageEvent("storage", { key: "other-key", newValue: "x" }));
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    await vi.advanceTimersByTimeAsync(150);
    expect(updates()).toEqual([{ patch: { storage: { "tovrenic-recorder-bar": null } } }]);
  });

  it("copies and sends nothing when the reply holds no storage object, yet mirrors later changes", async () => {
    vi.useFakeTimers();
    localStorage.setItem("tovrenic-last-view", "record");
    localStorage.setItem("tovrenic-area-last", JSON.stringify({ area }));
    native.answer("get_capture_prefs", { value: { storage: null, saved: false } });
    await syncCapturePrefs();
    await vi.advanceTimersByTimeAsync(500);
    expect(updates()).toEqual([]);
    setMirroredPref("tovrenic-last-view", "screenshot");
    await vi.advanceTimersByTimeAsync(150);
    expect(updates()).toEqual([{ patch: { storage: { "tovrenic-last-view": "screenshot" } } }]);
  });

  it("does not send a write made before the reconciliation, which the native value then replaces", async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    native.answer("get_capture_prefs", () => new Promise((resolve) => (answer = resolve)));
    const sync = syncCapturePrefs();
    setMirroredPref("tovrenic-default-mode", "record");
    answer({ storage: { "tovrenic-default-mode": "screenshot" }, saved: true });
    await sync;
    await vi.advanceTimersByTimeAsync(500);
    expect(localStorage.getItem("tovrenic-default-mode")).toBe("screenshot");
    expect(updates()).toEqual([]);
  });

  it("resends a key a view wrote by its own means, and null once it is gone", async () => {
    vi.useFakeTimers();
    native.answer("get_capture_prefs", { value: { storage: {}, saved: true } });
    await syncCapturePrefs();
    localStorage.setItem("tovrenic-self-timer", "{\"record\":5}");
    resendMirroredPref("tovrenic-self-timer");
    await vi.advanceTimersByTimeAsync(150);
    localStorage.removeItem("tovrenic-self-timer");
    resendMirroredPref("tovrenic-self-timer");
    await vi.advanceTimersByTimeAsync(150);
    expect(updates()).toEqual([
      { patch: { storage: { "tovrenic-self-timer": "{\"record\":5}" } } },
      { patch: { storage: { "tovrenic-self-timer": null } } },
    ]);
  });
});
