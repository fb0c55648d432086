import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { SopPillView } from "./SopPillView";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge("sop-pill");
});

afterEach(() => {
  cleanup();
  removeBridge();
});

const state = (members: Record<string, unknown>) => ({
  phase: "capturing",
  stepCount: 0,
  events: [],
  accessibility: true,
  typing: true,
  inputMonitoring: true,
  error: null,
  ...members,
});

const clickOn = (tMs: number, label: string) => ({
  tMs,
  type: "click",
  point: { x: tMs, y: 5 },
  target: { label, role: "button" },
  at: tMs,
});

async function openPill(first: Record<string, unknown>) {
  native.answer("sop_capture_state", { value: state(first) });
  render(<SopPillView />);
  await waitFor(() => expect(native.listeners("sop-capture-state")).toBe(1));
  await screen.findByText(/Capturing SOP|Paused|Saving SOP…|could not start/);
}

const names = (name: string) => native.calls.filter((call) => call.name === name);

describe("the guide capture pill", () => {
  it("moves its window when pressed outside its buttons, never from a button", async () => {
    await openPill({});
    fireEvent.mouseDown(screen.getByText("0 steps"), { button: 0 });
    expect(names("framework:window.start_dragging")).toHaveLength(1);
    fireEvent.mouseDown(screen.getByRole("button", { name: "Delete last step" }), { button: 0 });
    fireEvent.mouseDown(screen.getByText("0 steps"), { button: 2 });
    expect(names("framework:window.start_dragging")).toHaveLength(1);
  });

  it("moves its window from its error too, never from its buttons", async () => {
    await openPill({ phase: "idle", error: "No display to capture" });
    fireEvent.mouseDown(screen.getByRole("alert"), { button: 0 });
    expect(names("framework:window.start_dragging")).toHaveLength(1);
    fireEvent.mouseDown(screen.getByRole("button", { name: "Try again" }), { button: 0 });
    expect(names("framework:window.start_dragging")).toHaveLength(1);
  });

  it.each([
    ["the shortcut as set", { enabled: true, captureSop: "Cmd+Shift+KeyG" }, "Finish and review the steps (Ctrl+Shift+G)"],
    ["no shortcut set", { enabled: true, captureSop: null }, "Finish and review the steps"],
    ["shortcuts turned off", { enabled: false, captureSop: "Cmd+Shift+KeyG" }, "Finish and review the steps"],
    ["the default when unread", undefined, "Finish and review the steps (Ctrl+Alt+Shift+8)"],
  ])("names %s on Done's tooltip", async (_, settings, tooltip) => {
    if (settings) native.answer("get_shortcuts", { value: { settings, errors: {} } });
    await openPill({});
    await waitFor(() => expect(screen.getByRole("button", { name: "Done" }).title).toBe(tooltip));
  });

  it.each([
    ["#sop-pill", "Click through the task. Each click is a step.", ""],
    [
      "#sop-pill?session=wayland",
      "Wayland: only clicks in X11 programs are steps.",
      "On this Wayland desktop only clicks in X11 programs become steps: Wayland keeps the clicks in other programs from Tovrenic.",
    ],
  ])("at %s first says which clicks become steps", async (fragment, text, tooltip) => {
    window.location.hash = fragment;
    try {
      await openPill({});
      const line = screen.getByText(text, { exact: false });
      expect(line.textContent).toBe(`0 steps ${text}`);
      expect(line.title).toBe(tooltip);
    } finally {
      window.location.hash = "";
    }
  });

  it("shows the count and the last step, and follows every state", async () => {
    await openPill({});
    expect(screen.getByText("0 steps")).toBeTruthy();
    expect(screen.getByText("Click through the task. Each click is a step.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Delete last step" }) as HTMLButtonElement).disabled).toBe(true);

    act(() => native.deliver("sop-capture-state", state({ stepCount: 1, events: [clickOn(0, "Save")] })));
    expect(screen.getByText("1 step")).toBeTruthy();
    expect(screen.getByText("Save").tagName).toBe("STRONG");

    act(() =>
      native.deliver("sop-capture-state", state({ phase: "paused", stepCount: 2, events: [clickOn(0, "Save"), clickOn(2000, "Open")] })),
    );
    expect(screen.getByText("Paused")).toBeTruthy();
    expect(screen.getByText("2 steps")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    await waitFor(() => expect(names("pause_sop_capture").map((call) => call.payload)).toEqual([{ paused: false }]));
  });

  it("discards at once without steps and asks first with some", async () => {
    await openPill({});
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    await waitFor(() => expect(names("discard_sop_capture")).toHaveLength(1));

    act(() => native.deliver("sop-capture-state", state({ stepCount: 1, events: [clickOn(0, "Save")] })));
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(names("discard_sop_capture")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    fireEvent.click(screen.getByRole("button", { name: "Discard 1 step" }));
    await waitFor(() => expect(names("discard_sop_capture")).toHaveLength(2));
  });

  it("shows a failed command in red until the next action", async () => {
    native.answer("delete_last_sop_step", { reject: "No SOP is being captured" });
    await openPill({ stepCount: 1, events: [clickOn(0, "Save")] });
    fireEvent.click(screen.getByRole("button", { name: "Delete last step" }));
    expect((await screen.findByText("No SOP is being captured")).className).toBe("sop-pill-failure");
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    await waitFor(() => expect(screen.queryByText("No SOP is being captured")).toBeNull());
  });

  it("offers to try again after a failed start", async () => {
    await openPill({ phase: "idle", error: "Stop the recording before capturing a SOP" });
    expect(screen.getByText("Capture SOP could not start")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Stop the recording before capturing a SOP");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(names("start_sop_capture").map((call) => call.payload)).toEqual([{ withoutAccessibility: false }]));
    fireEvent.click(screen.getAllByRole("button", { name: "Close" })[0]);
    await waitFor(() => expect(names("discard_sop_capture")).toHaveLength(1));
  });

  it("disables everything but discarding while it saves", async () => {
    await openPill({ phase: "finishing", stepCount: 1, events: [clickOn(0, "Save")] });
    expect(screen.getByText("Saving SOP…")).toBeTruthy();
    for (const name of ["Pause", "Delete last step", "Discard"])
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: /Done/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});
