import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { loadView, RootView } from "./RootView";
import { installScriptedBridge, removeBridge } from "../testing/scriptedBridge";

beforeEach(() => {
  installScriptedBridge();
});

afterEach(() => {
  cleanup();
  removeBridge();
  window.location.hash = "";
});

describe("RootView", () => {
  it.each([
    ["", "main"],
    ["#", "main"],
    ["#settings", "main"],
    ["#editor/abc", "main"],
    ["#Recorder", "main"],
    ["#recorder", "recorder"],
    ["#recorder?mode=screenshot", "recorder"],
    ["#area-picker", "area-picker"],
    ["#area-picker?display=7", "area-picker"],
    ["#camera-preview?device=abc", "camera-preview"],
    ["#window-picker", "window-picker"],
    ["#recording-mask?hole=1,2,3,4", "recording-mask"],
    ["#recording-mask-2", "recording-mask"],
    ["#countdown", "countdown"],
    ["#countdown?n=3", "countdown"],
    ["#countdown-anything", "countdown"],
    ["#scroll-capture", "scroll-capture"],
    ["#teleprompter", "teleprompter"],
    ["#screenshot-editor?path=%2Ftmp%2Fa.png", "screenshot-editor"],
    ["#text-toast", "text-toast"],
    ["#capture-stack", "capture-stack"],
    ["#sop-pill", "sop-pill"],
  ])("fragment %j shows the %s view", async (fragment, view) => {
    window.location.hash = fragment;
    const { container } = render(<RootView view={await loadView(fragment)} />);
    expect(container.querySelector("main")?.dataset.view).toBe(view);
  });

  it("names the view that a window loaded", async () => {
    window.location.hash = "#teleprompter";
    const { getByRole } = render(<RootView view={await loadView(window.location.hash)} />);
    expect(getByRole("heading").textContent).toBe("Teleprompter");
  });
});
