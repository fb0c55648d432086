import { afterEach, describe, expect, it } from "vitest";
import {
  defaultPlatformInfo,
  featureAvailable,
  loadPlatformInfo,
  notAvailableText,
  platformFromAnswer,
  platformInfo,
  usesCtrlKeys,
} from "./platform";
import { installScriptedBridge, removeBridge } from "../testing/scriptedBridge";

afterEach(removeBridge);

const allOn = defaultPlatformInfo.features;

describe("the platform record", () => {
  it.each([
    ["the Linux answer", { os: "linux", features: allOn }, { os: "linux", features: allOn }],
    [
      "a partial feature list over the defaults",
      { os: "windows", features: { scrollCapture: false } },
      { os: "windows", features: { ...allOn, scrollCapture: false } },
    ],
    [
      "a Wayland session",
      { os: "linux", features: allOn, session: "wayland" },
      { os: "linux", features: allOn, session: "wayland" },
    ],
    [
      "a Wayland session whose portal shares windows",
      { os: "linux", features: allOn, session: "wayland", shortcuts: "xwayland", windows: "portal" },
      { os: "linux", features: allOn, session: "wayland", shortcuts: "xwayland", windows: "portal" },
    ],
    [
      "a window source it does not know",
      { os: "linux", features: allOn, session: "wayland", windows: "pipewire" },
      { os: "linux", features: allOn, session: "wayland" },
    ],
    ["a session it does not know", { os: "linux", features: allOn, session: "mir" }, { os: "linux", features: allOn }],
    ["an answer without features", { os: "linux" }, defaultPlatformInfo],
    ["an unknown system", { os: "beos", features: {} }, defaultPlatformInfo],
    ["no answer", null, defaultPlatformInfo],
    ["a text", "linux", defaultPlatformInfo],
  ])("takes %s", (_, answer, expected) => {
    expect(platformFromAnswer(answer)).toEqual(expected);
  });

  it("keeps every feature and macOS when platform_info fails", async () => {
    installScriptedBridge().answer("platform_info", { reject: "Command platform_info not allowed by ACL" });
    const info = await loadPlatformInfo();
    expect(info).toEqual({ os: "macos", features: allOn });
    expect(platformInfo()).toBe(info);
  });

  it("is asked once with an empty arguments object", async () => {
    const native = installScriptedBridge();
    native.answer("platform_info", { value: { os: "linux", features: { ...allOn, keystrokes: false } } });
    await loadPlatformInfo();
    expect(native.calls).toEqual([{ name: "platform_info", payload: {} }]);
    expect(featureAvailable("keystrokes")).toBe(false);
    expect(featureAvailable("recording")).toBe(true);
  });

  it.each([
    ["linux", "Not available on Linux yet", true],
    ["windows", "Not available on Windows yet", true],
    ["macos", "Not available on macOS yet", false],
  ] as const)("on %s says %j", (os, text, ctrl) => {
    const info = { os, features: allOn };
    expect(notAvailableText(info)).toBe(text);
    expect(usesCtrlKeys(info)).toBe(ctrl);
  });
});
