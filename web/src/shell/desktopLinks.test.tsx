import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../testing/scriptedBridge";
import { projectSummary } from "../testing/projects";
import { localCopyOf, sameAddress, useDesktopLinks } from "./desktopLinks";
import { Toaster } from "./Toaster";
import { clearToasts } from "./toast";

const webUrl = "https://app.tovrenic.example";
const link = (videoId = "abc_123", server: string | null = null) => ({ action: "edit", videoId, server });

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
  native.answer("get_settings", { value: { webUrl, convexUrl: "https://db.example", organizations: false } });
  native.answer("list_projects", { value: [] });
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
});

function Links({ onOpen }: { onOpen(projectId: string): void }) {
  useDesktopLinks(onOpen);
  return <Toaster />;
}

function start() {
  const onOpen = vi.fn();
  render(<Links onOpen={onOpen} />);
  return onOpen;
}

const calls = (name: string) => native.calls.filter((call) => call.name === name);
const toastText = () => [...document.querySelectorAll(".toast-text")].map((node) => node.textContent);

describe("addresses and local copies", () => {
  it.each<[string, string, boolean]>([
    ["https://a.example", "https://a.example/", true],
    ["https://a.example///", "https://a.example", true],
    ["https://a.example", "https://b.example", false],
    ["", "", false],
    ["https://a.example", "", false],
  ])("%s and %s are the same site: %s", (a, b, same) => {
    expect(sameAddress(a, b)).toBe(same);
  });

  const imported = (id: string, updatedAt: number, origin: object, extra: object = {}) =>
    projectSummary({ id, updatedAt, origin, ...extra });

  it("takes the newest project that came from or was uploaded as the video on this site", () => {
    const projects = [
      imported("old", 10, { kind: "cloud", videoId: "v1", server: webUrl }),
      imported("newer", 30, { kind: "cloud", videoId: "v1" }),
      imported("failed", 99, { kind: "cloud", videoId: "v1" }, { status: "failed" }),
      imported("elsewhere", 98, { kind: "cloud", videoId: "v1", server: "https://other.example" }),
      imported("other video", 97, { kind: "cloud", videoId: "v2" }),
      projectSummary({ id: "uploaded", updatedAt: 20, cloud: { videoId: "v1", server: `${webUrl}/` } }),
      projectSummary({ id: "uploaded elsewhere", updatedAt: 96, cloud: { videoId: "v1", server: "https://other.example" } }),
      projectSummary({ id: "uploaded, no server", updatedAt: 95, cloud: { videoId: "v1" } }),
    ];
    expect(localCopyOf(projects, "v1", webUrl)?.id).toBe("newer");
    expect(localCopyOf(projects.slice(0, 1).concat(projects.slice(5)), "v1", webUrl)?.id).toBe("uploaded");
    expect(localCopyOf(projects, "v1", "")?.id).toBe("elsewhere");
    expect(localCopyOf(projects, "v3", webUrl)).toBeNull();
    expect(localCopyOf("not a list", "v1", webUrl)).toBeNull();
  });
});

describe("desktop links", () => {
  it("takes the link of the start once and opens the newest local copy without downloading", async () => {
    native.answer("take_desktop_link", { value: link("v1", `${webUrl}/`) });
    native.answer("list_projects", {
      value: [
        projectSummary({ id: "p-old", title: "Old", updatedAt: 1, origin: { kind: "cloud", videoId: "v1" } }),
        projectSummary({ id: "p-new", title: "Demo", updatedAt: 2, origin: { kind: "cloud", videoId: "v1" } }),
      ],
    });
    const onOpen = start();
    await waitFor(() => expect(onOpen).toHaveBeenCalledWith("p-new"));
    expect(toastText()).toEqual(["Opened your copy of “Demo”"]);
    expect(calls("import_cloud_video")).toHaveLength(0);
  });

  it("refuses a video of another site and opens nothing", async () => {
    native.answer("take_desktop_link", { value: link("v1", "https://other.example") });
    const onOpen = start();
    await waitFor(() => expect(toastText()).toHaveLength(1));
    expect(toastText()[0]).toBe(
      "That video is on https://other.example, but this app uses https://app.tovrenic.example. Change it in Settings → Server, then try again.",
    );
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(calls("list_projects")).toHaveLength(0);
    expect(onOpen).not.toHaveBeenCalled();
  });

  it("downloads a video it has no copy of, turning the loading toast into the outcome", async () => {
    let finish: (value: unknown) => void = () => {};
    native.answer("import_cloud_video", () => new Promise((resolve) => (finish = resolve)));
    const onOpen = start();
    await waitFor(() => expect(native.listeners("desktop-link")).toBe(1));
    native.answer("take_desktop_link", { value: null });
    native.deliver("desktop-link", link("v9"));
    await waitFor(() => expect(toastText()).toEqual(["Downloading the video from Tovrenic…"]));
    expect(document.querySelector('[data-toast-id="desktop-link-v9"]')!.getAttribute("data-toast")).toBe("loading");
    expect(calls("import_cloud_video").map((call) => call.payload)).toEqual([{ videoId: "v9" }]);

    // The same video again while it downloads is not handled twice.
    native.deliver("desktop-link", link("v9"));
    await waitFor(() => expect(calls("take_desktop_link")).toHaveLength(3));
    finish(projectSummary({ id: "p-imported", title: "Team demo" }));
    await waitFor(() => expect(onOpen).toHaveBeenCalledWith("p-imported"));
    expect(toastText()).toEqual(["Downloaded “Team demo”"]);
    expect(document.querySelector('[data-toast-id="desktop-link-v9"]')!.getAttribute("data-toast")).toBe("success");
    expect(calls("import_cloud_video")).toHaveLength(1);
  });

  it("prefers the pending link over the event's payload", async () => {
    start();
    await waitFor(() => expect(native.listeners("desktop-link")).toBe(1));
    native.answer("take_desktop_link", { value: link("pending") });
    native.answer("import_cloud_video", { reject: "That video is no longer on Tovrenic" });
    native.deliver("desktop-link", link("from-event"));
    await waitFor(() => expect(toastText()).toEqual(["That video is no longer on Tovrenic"]));
    expect(calls("import_cloud_video").map((call) => call.payload)).toEqual([{ videoId: "pending" }]);
  });

  it("asks to sign in when a download fails without a text", async () => {
    native.answer("take_desktop_link", { value: link("v2") });
    native.answer("import_cloud_video", { reject: { status: 401 } });
    start();
    await waitFor(() =>
      expect(toastText()).toEqual(["Could not download the video. Sign in to Tovrenic in Settings, then try again."]),
    );
  });

  it("shows any other failure, and a failed take counts as no link", async () => {
    native.answer("take_desktop_link", { reject: "Command take_desktop_link not allowed by ACL" });
    start();
    await waitFor(() => expect(native.listeners("desktop-link")).toBe(1));
    expect(calls("get_settings")).toHaveLength(0);

    native.answer("get_settings", { reject: {} });
    native.deliver("desktop-link", link("v3"));
    await waitFor(() => expect(toastText()).toEqual(["Could not open the video"]));
  });

  it("ignores links for other actions and links without a video", async () => {
    native.answer("take_desktop_link", { value: { action: "share", videoId: "v1", server: null } });
    start();
    await waitFor(() => expect(native.listeners("desktop-link")).toBe(1));
    native.answer("take_desktop_link", { value: null });
    native.deliver("desktop-link", { action: "edit", videoId: "", server: null });
    await waitFor(() => expect(calls("take_desktop_link").length).toBeGreaterThanOrEqual(2));
    expect(calls("get_settings")).toHaveLength(0);
  });
});
