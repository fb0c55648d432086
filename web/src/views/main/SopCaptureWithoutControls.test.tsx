import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { QuestionHost } from "../../shell/QuestionHost";
import { SopCaptureWithoutControls } from "./SopCaptureWithoutControls";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge("main");
});

afterEach(() => {
  cleanup();
  removeBridge();
});

const noControls = "Could not show the SOP controls: the window could not be created.";
const state = (members: Record<string, unknown>) => ({ phase: "capturing", stepCount: 0, events: [], error: null, ...members });
const names = (name: string) => native.calls.filter((call) => call.name === name);

async function showWith(first: Record<string, unknown>) {
  native.answer("sop_capture_state", { value: state(first) });
  render(
    <>
      <SopCaptureWithoutControls />
      <QuestionHost />
    </>,
  );
  await waitFor(() => expect(native.listeners("sop-capture-state")).toBe(1));
  await waitFor(() => expect(names("sop_capture_state")).toHaveLength(1));
}

describe("a guide capture whose controls could not be shown", () => {
  it.each([
    ["a running capture without an error", { phase: "capturing" }],
    ["a capture that could not start", { phase: "idle", error: "No display to capture" }],
    ["a capture being saved", { phase: "finishing", error: noControls }],
  ])("shows nothing for %s", async (_, first) => {
    await showWith(first);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("says why in the main window and finishes the capture from there", async () => {
    await showWith({ stepCount: 2, error: noControls });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("An SOP capture is running (2 steps)");
    expect(alert.textContent).toContain(noControls);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names("finish_sop_capture")).toHaveLength(1));
    act(() => native.deliver("sop-capture-state", state({ phase: "finishing", stepCount: 2, error: noControls })));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("asks before discarding captured steps, and discards only on yes", async () => {
    await showWith({ stepCount: 1, error: noControls });
    fireEvent.click(await screen.findByRole("button", { name: "Discard" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(names("discard_sop_capture")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    const question = await screen.findByRole("alertdialog");
    expect(question.textContent).toContain("The step captured so far will be deleted.");
    fireEvent.click(within(question).getByRole("button", { name: "Discard" }));
    await waitFor(() => expect(names("discard_sop_capture")).toHaveLength(1));
  });

  it("appears when a running capture loses its controls, and tells a failed Done", async () => {
    await showWith({});
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => native.deliver("sop-capture-state", state({ phase: "paused", error: noControls })));
    native.answer("finish_sop_capture", { reject: "Could not save the SOP: the disk is full." });
    fireEvent.click(await screen.findByRole("button", { name: "Done" }));
    expect(await screen.findByText("Could not save the SOP: the disk is full.")).toBeTruthy();
  });
});
