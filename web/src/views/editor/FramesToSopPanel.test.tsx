import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { sopFramesTarget, type FramesCommands } from "../../lib/guides/framesTarget";
import { clearToasts } from "../../shell/toast";
import { Toaster } from "../../shell/Toaster";
import { FramesToSopPanel } from "./FramesToSopPanel";

const editor = vi.hoisted(() => ({ opened: [] as Record<string, unknown>[] }));
vi.mock("../screenshotEditor/annotationEditor", () => ({
  openAnnotationEditor: async (options: Record<string, unknown>) => {
    editor.opened.push(options);
    return null;
  },
}));

afterEach(() => {
  cleanup();
  clearToasts();
});

function panel(signedIn = true) {
  const calls: string[] = [];
  const commands: FramesCommands = {
    call: vi.fn(async (name: string) => {
      calls.push(name);
      if (name === "list") return [];
      if (name === "create") return { sopId: "sop1" };
      return null;
    }),
    frame: vi.fn(async () => ({ assetId: "a1", url: "https://cdn.test/a1.png" })),
    open: vi.fn(async () => undefined),
  };
  const target = sopFramesTarget(
    { signedIn, checking: false, signIn: vi.fn(async () => {}), webUrl: "https://site.test", cloud: null, editRevision: 1, editedMs: (ms) => ms },
    commands,
  )!;
  const png = () => {
    const blob = new Blob(["x"], { type: "image/png" });
    Object.defineProperty(blob, "arrayBuffer", { value: async () => new TextEncoder().encode("x").buffer });
    return blob;
  };
  const grab = vi.fn(async () => ({ png: png(), width: 320, height: 180 }));
  const onOpen = vi.fn();
  const pause = vi.fn();
  globalThis.URL.createObjectURL ??= () => "blob:preview";
  globalThis.URL.revokeObjectURL ??= () => {};
  render(
    <>
      <FramesToSopPanel
        target={target}
        open
        onOpen={onOpen}
        projectTitle="Billing"
        renderer={{ grab, luma: async () => [] }}
        playheadMs={65_400}
        recording={{ durationMs: 120_000, clicks: [] }}
        pause={pause}
        save={async () => undefined}
      />
      <Toaster />
    </>,
  );
  return { calls, grab, pause, onOpen };
}

describe("the frames to guide panel", () => {
  it("adds the paused frame on Shift+S, but types an S in the step text", async () => {
    const { calls, grab, pause } = panel();
    fireEvent.keyDown(window, { key: "S", shiftKey: true });
    await screen.findByText("Frame at 1:05 added");
    expect(pause).toHaveBeenCalled();
    expect(calls).toEqual(["list", "create", "appendBlocks"]);
    const field = await screen.findByRole("textbox", { name: "Step text at 1:05" });
    // The key goes on to the field (not prevented), so the browser types it; no frame is added.
    expect(fireEvent.keyDown(field, { key: "S", shiftKey: true })).toBe(true);
    fireEvent.change(field, { target: { value: "S" } });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(grab).toHaveBeenCalledTimes(1);
    fireEvent.blur(field);
    await waitFor(() => expect(calls.at(-1)).toBe("replaceBlock"));
  });

  it("opens an added step's frame in the annotation dialog named for frames", async () => {
    panel();
    fireEvent.keyDown(window, { key: "S", shiftKey: true });
    await screen.findByText("Frame at 1:05 added");
    fireEvent.click(screen.getByRole("button", { name: "Annotate" }));
    await waitFor(() => expect(editor.opened).toHaveLength(1));
    expect(editor.opened[0]).toMatchObject({ name: "Annotate frame", title: "Step screenshot", confirmLabel: "Apply to step" });
  });

  it("shows the sign-in view when signed out and sends nothing", async () => {
    const { calls, grab } = panel(false);
    expect(screen.getByText("Guides are saved to your Tovrenic account. Frames are rendered on this computer, exactly as the export shows them.")).toBeTruthy();
    fireEvent.keyDown(window, { key: "S", shiftKey: true });
    expect(grab).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });
});
