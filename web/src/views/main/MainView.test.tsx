import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MainView } from "./MainView";
import { clearToasts } from "../../shell/toast";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { answerEditableProject, projectSummary } from "../../testing/projects";

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  vi.restoreAllMocks();
});

// The main window over a library of one recording the editor can open (without a canvas or playback).
function showLibraryWithEditableProject(): ScriptedBridge {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  const native = installScriptedBridge();
  answerEditableProject(native);
  render(<MainView />);
  return native;
}

describe("MainView", () => {
  it("shows the settings the native side asks for over the open editor, which keeps its unsaved edit", async () => {
    const native = showLibraryWithEditableProject();
    fireEvent.click(await screen.findByRole("button", { name: "Open" }));
    await screen.findByRole("region", { name: "Editor" });
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    await waitFor(() => expect(native.listeners("open-settings")).toBe(1));

    act(() => native.deliver("open-settings", { section: "shortcuts" }));
    expect(screen.queryByRole("region", { name: "Editor" })).toBeNull();
    fireEvent.click((await screen.findAllByRole("button", { name: /Library/ }))[0]);
    await screen.findByRole("region", { name: "Editor" });
    expect(screen.getByRole("textbox", { name: "Cut 1 start" })).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Unsaved changes");
    // The whole window renders here, settings included, which takes a while on a busy machine.
  }, 20_000);

  it("shows the transcripts over the open editor, back to it when they close, and Library from the editor leads to the library", async () => {
    showLibraryWithEditableProject();
    fireEvent.click(await screen.findByRole("button", { name: "Open" }));
    await screen.findByRole("region", { name: "Editor" });
    const transcripts = screen.getByRole("button", { name: "Transcripts" });
    fireEvent.click(transcripts);
    await screen.findByText("On this computer");
    expect(screen.queryByRole("region", { name: "Editor" })).toBeNull();
    expect(transcripts.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(transcripts);
    await screen.findByRole("region", { name: "Editor" });
    expect(screen.queryByText("On this computer")).toBeNull();

    fireEvent.click(transcripts);
    fireEvent.click(transcripts);
    fireEvent.click(within(await screen.findByRole("region", { name: "Editor" })).getByRole("button", { name: /Library/ }));
    expect(await screen.findByRole("region", { name: "Library" })).toBeTruthy();
    expect(screen.queryByText("On this computer")).toBeNull();
    expect(transcripts.getAttribute("aria-pressed")).toBe("false");
  }, 20_000);

  it("leaves the transcripts for a recording the native side opens", async () => {
    const native = showLibraryWithEditableProject();
    await screen.findByRole("button", { name: "Open" });
    fireEvent.click(screen.getByRole("button", { name: "Transcripts" }));
    await screen.findByText("On this computer");
    await waitFor(() => expect(native.listeners("open-project")).toBeGreaterThan(0));
    act(() => native.deliver("open-project", { projectId: projectSummary().id }));
    await screen.findByRole("region", { name: "Editor" });
    expect(screen.queryByText("On this computer")).toBeNull();
  }, 20_000);

  it("opens the review of the guide draft the native side asks for, and goes back to the library", async () => {
    const native = installScriptedBridge();
    native.answer("list_projects", { value: [] });
    native.answer("get_sop_draft", {
      value: { capture: { events: [] }, document: { version: 1, title: "Pay an invoice", blocks: [] }, revision: 2, dir: "/d", assetsDir: "/d/assets" },
    });
    render(<MainView />);
    await screen.findByText("Drafts on this computer");
    await waitFor(() => expect(native.listeners("open-sop")).toBeGreaterThan(0));
    act(() => native.deliver("open-sop", { id: "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24" }));
    const title = (await screen.findByRole("textbox", { name: "SOP title" })) as HTMLInputElement;
    await waitFor(() => expect(title.value).toBe("Pay an invoice"));
    expect(native.calls.find((call) => call.name === "get_sop_draft")?.payload).toEqual({ id: "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24" });
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    expect(screen.queryByRole("region", { name: "Guide review" })).toBeNull();
    expect(screen.getByRole("region", { name: "Library" })).toBeTruthy();
  });
  it("opens the guide on Tovrenic that the address names, and goes back to the library", async () => {
    const native = installScriptedBridge();
    native.answer("list_projects", { value: [] });
    window.history.replaceState(null, "", "#/sops/abc123");
    render(<MainView />);
    expect(await screen.findByRole("region", { name: "Guide on Tovrenic" })).toBeTruthy();
    expect(screen.getByRole("region", { name: "Library", hidden: true }).closest("[hidden]")).not.toBeNull();
    act(() => {
      window.history.replaceState(null, "", "#/sops/not-an-id");
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(screen.queryByRole("region", { name: "Guide on Tovrenic" })).toBeNull();
    expect(screen.getByRole("region", { name: "Library" })).toBeTruthy();
    window.history.replaceState(null, "", "#");
  });
  it.each([
    ["Start a recording", "show_recorder", { mode: "record" }],
    ["Take a screenshot", "show_recorder", { mode: "screenshot" }],
    ["Start an SOP capture", "start_sop_capture", { withoutAccessibility: false }],
  ])("starts what New recording → %s names and closes the menu", async (item, command, payload) => {
    const native = installScriptedBridge();
    native.answer("list_projects", { value: [] });
    render(<MainView />);
    const button = screen.getByRole("button", { name: "New recording" });
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(screen.getByRole("menuitem", { name: new RegExp(`^${item}`) }));
    await waitFor(() => expect(native.calls).toContainEqual({ name: command, payload }));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes the menu on Escape and on a press outside it, and tells a failed start in a toast", async () => {
    const native = installScriptedBridge();
    native.answer("list_projects", { value: [] });
    native.answer("start_sop_capture", { reject: "A recording is running. Stop it first." });
    render(<MainView />);
    const button = screen.getByRole("button", { name: "New recording" });
    fireEvent.click(button);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("menuitem", { name: /^Start an SOP capture/ }));
    expect(await screen.findByText("A recording is running. Stop it first.")).toBeTruthy();
  });
});
