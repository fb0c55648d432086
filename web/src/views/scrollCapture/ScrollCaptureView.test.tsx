import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { ScrollCaptureView } from "./ScrollCaptureView";
import { scrollCaptureName } from "./scrollProgress";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge("scroll-capture");
});

afterEach(() => {
  cleanup();
  removeBridge();
});

async function shown() {
  render(<ScrollCaptureView />);
  await waitFor(() => expect(native.listeners("scroll-capture-progress")).toBe(1));
}

const progress = (members: object) =>
  act(() =>
    native.deliver("scroll-capture-progress", { height: 0, width: 0, status: "scrolling", auto: false, message: null, ...members }),
  );

const line = () => screen.getByRole("status");
const done = () => screen.getByRole("button", { name: /Done/ }) as HTMLButtonElement;

describe("scrolling capture controls", () => {
  it("asks for scrolling and keeps Done off before anything is stitched", async () => {
    await shown();
    expect(line().textContent).toBe("Scroll inside the outline");
    expect(done().disabled).toBe(true);
    expect(document.body.style.background).toBe("transparent");
  });

  it.each([
    ["scrolling", null, "Capturing… keep scrolling", false],
    ["idle", null, "Scroll down to add more", false],
    ["lost", null, "Too fast: scroll back up a bit", true],
    ["full", null, "Longest size reached. Press Done", false],
    ["end", null, "Reached the end", false],
    ["error", null, "The capture stopped", true],
    ["error", "The display is gone.", "The display is gone.", true],
    ["something-new", null, "", false],
  ])("status %s with message %j reads %j", async (status, message, text, amber) => {
    await shown();
    progress({ status, message, height: 10, width: 10 });
    expect(line().textContent).toBe(text);
    expect(line().classList.contains("scroll-warn")).toBe(amber);
  });

  it("shows the stitched size with digit grouping and enables Done", async () => {
    await shown();
    progress({ width: 1280, height: 15000 });
    expect(screen.getByText("1,280 × 15,000 px")).toBeTruthy();
    expect(done().disabled).toBe(false);
  });

  it("switches auto-scroll to the opposite of the last progress and shows a refusal", async () => {
    await shown();
    progress({ height: 100, width: 100, auto: true });
    fireEvent.click(screen.getByRole("button", { name: /Stop/ }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Auto-scroll/ })).toBeTruthy());
    expect(native.calls.filter((c) => c.name === "set_scroll_auto").map((c) => c.payload)).toEqual([{ enabled: false }]);

    native.answer("set_scroll_auto", { reject: "No scrolling capture is running" });
    fireEvent.click(screen.getByRole("button", { name: /Auto-scroll/ }));
    await waitFor(() => expect(line().textContent).toBe("No scrolling capture is running"));
    expect(line().classList.contains("scroll-warn")).toBe(true);
  });

  it.each([
    [
      "The scrolling capture could not be saved: Permission denied. The picture is kept: press Done to try again, or ✕ to throw it away.",
      false,
    ],
    ["Nothing was captured", true],
    ["No scrolling capture is running", true],
  ])("saves under a dated name; after the failure %j Done is off: %j", async (failure, off) => {
    native.answer("finish_scroll_capture", { reject: failure });
    await shown();
    progress({ width: 800, height: 2400 });
    fireEvent.click(done());
    await waitFor(() => expect(line().textContent).toBe(failure));
    expect(line().classList.contains("scroll-warn")).toBe(true);
    expect(done().disabled).toBe(off);
    const [call] = native.calls.filter((c) => c.name === "finish_scroll_capture");
    expect((call.payload as { name: string }).name).toMatch(
      /^Tovrenic Scrolling Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d$/,
    );
  });

  it("keeps Done off while the capture is being saved", async () => {
    native.answer("finish_scroll_capture", () => new Promise(() => {}));
    await shown();
    progress({ width: 800, height: 2400 });
    fireEvent.click(done());
    await waitFor(() => expect(done().disabled).toBe(true));
  });

  it("cancels without showing a failure", async () => {
    native.answer("cancel_scroll_capture", { reject: "gone" });
    await shown();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(native.calls.some((c) => c.name === "cancel_scroll_capture")).toBe(true));
    expect(line().textContent).toBe("Scroll inside the outline");
  });

  it("names a capture by its local date and time with padded fields", () => {
    expect(scrollCaptureName(new Date(2026, 2, 7, 9, 5, 2))).toBe("Tovrenic Scrolling Screenshot 2026-03-07 at 09.05.02");
  });
});
