import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { onAreaCancelled, onGlobalShortcut, onOpenProject, onOpenSettings, onUploadProgress, useDesktopEvent } from "./events";
import { installScriptedBridge, removeBridge } from "../testing/scriptedBridge";

afterEach(() => {
  cleanup();
  removeBridge();
});

describe("event helpers", () => {
  it.each([
    [{ action: "screenshot" }, ["screenshot", true]],
    [{ action: "record", immediate: true }, ["record", true]],
    [{ action: "record", immediate: false }, ["record", false]],
    [{ action: "text", immediate: null }, ["text", true]],
  ])("global-shortcut %j gives %j", async (payload, expected) => {
    const native = installScriptedBridge();
    const handler = vi.fn();
    await onGlobalShortcut(handler);
    native.deliver("global-shortcut", payload);
    expect(handler).toHaveBeenCalledWith(...expected);
  });

  it("passes one member, the whole payload, or nothing, as each event says", async () => {
    const native = installScriptedBridge();
    const seen: unknown[] = [];
    await onOpenProject((id) => seen.push(["project", id]));
    await onOpenSettings((section) => seen.push(["settings", section]));
    await onUploadProgress((payload) => seen.push(["upload", payload]));
    await onAreaCancelled((...args: unknown[]) => seen.push(["cancelled", args.length]));
    native.deliver("open-project", { projectId: "p1", other: 1 });
    native.deliver("open-settings", { section: "shortcuts" });
    native.deliver("upload-progress", { id: "p1", sent: 5, total: 10 });
    native.deliver("area-cancelled", { ignored: true });
    expect(seen).toEqual([
      ["project", "p1"],
      ["settings", "shortcuts"],
      ["upload", { id: "p1", sent: 5, total: 10 }],
      ["cancelled", 0],
    ]);
  });

  it("stops listening when told to", async () => {
    const native = installScriptedBridge();
    const handler = vi.fn();
    const stop = await onUploadProgress(handler);
    stop();
    native.deliver("upload-progress", {});
    expect(handler).not.toHaveBeenCalled();
  });

  it("useDesktopEvent listens while mounted and stops on unmount", async () => {
    const native = installScriptedBridge();
    const handler = vi.fn();
    function Probe() {
      useDesktopEvent(onOpenProject, handler);
      return null;
    }
    const view = render(<Probe />);
    await vi.waitFor(() => expect(native.listeners("open-project")).toBe(1));
    native.deliver("open-project", { projectId: "p2" });
    expect(handler).toHaveBeenCalledWith("p2");
    view.unmount();
    expect(native.listeners("open-project")).toBe(0);
  });
});
