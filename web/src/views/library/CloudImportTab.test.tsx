import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { resetAccountForTests, startAccount } from "../../lib/account/account";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { projectSummary } from "../../testing/projects";
import { CloudImportTab, downloadLabel } from "./CloudImportTab";
import type { ProjectSummary } from "./projectSummary";

let native: ScriptedBridge;
const signedIn = { signedIn: true, name: "Ada", email: "ada@example.com", organizationsEnabled: false, organizations: [], activeOrgId: null };
const signedOut = { signedIn: false, name: null, email: null };

const video = (id: string, members: Record<string, unknown> = {}) => ({
  id,
  title: `Video ${id}`,
  durationMs: 65000,
  mode: "screen",
  createdAt: 1_700_000_000_000,
  thumbnailUrl: null,
  transcriptStatus: null,
  audience: null,
  ...members,
});

async function show(account: unknown = signedIn) {
  native.answer("account", { value: account });
  native.answer("refresh_account", { value: account });
  await startAccount();
  const imported: ProjectSummary[] = [];
  render(<CloudImportTab onImported={(project) => imported.push(project)} />);
  return imported;
}

beforeEach(() => {
  native = installScriptedBridge();
  resetAccountForTests();
});

afterEach(() => {
  cleanup();
  removeBridge();
});

describe("CloudImportTab", () => {
  it("lists the cloud videos with their facts", async () => {
    native.answer("list_cloud_videos", {
      value: [video("a1", { transcriptStatus: "done", audience: "org", thumbnailUrl: "https://x/t.jpg" }), video("b2", { mode: "camera" })],
    });
    await show();
    await screen.findByText("Video a1");
    const first = document.querySelector('[data-video-id="a1"]')!;
    expect(first.textContent).toContain("· has transcript");
    expect(first.textContent).toContain("Organization");
    expect(first.querySelector("img")?.getAttribute("src")).toBe("https://x/t.jpg");
    expect(document.querySelector('[data-video-id="b2"]')!.textContent).not.toContain("has transcript");
    expect(document.querySelector('[data-video-id="b2"]')!.textContent).not.toContain("camera");
  });

  it("says when the library is empty or could not be listed, and asks to sign in when signed out", async () => {
    native.answer("list_cloud_videos", { value: [] });
    await show();
    await screen.findByText("No videos in your Tovrenic library yet.");
    native.answer("list_cloud_videos", { reject: "Network error: Connection refused" });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("Network error: Connection refused");
    cleanup();
    resetAccountForTests();
    native.calls.length = 0;
    await show(signedOut);
    await screen.findByText("Sign in to import your Tovrenic videos");
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(native.calls.filter((c) => c.name === "list_cloud_videos")).toHaveLength(0);
  });

  it("imports a video with a progress bar for its own project and hands the project on", async () => {
    native.answer("list_cloud_videos", { value: [video("a1"), video("b2")] });
    let finish: (value: unknown) => void = () => {};
    native.answer("import_cloud_video", () => new Promise((resolve) => (finish = resolve)));
    const imported = await show();
    await screen.findByText("Video b2");
    fireEvent.click(document.querySelector('[data-video-id="b2"] button')!);
    await waitFor(() => expect(native.calls.filter((c) => c.name === "import_cloud_video")).toEqual([
      { name: "import_cloud_video", payload: { videoId: "b2" } },
    ]));
    const project = projectSummary({ id: "00000000-0000-4000-8000-00000000000b", title: "Video b2", status: "importing" });
    act(() => {
      native.deliver("import-started", project);
      native.deliver("import-progress", { projectId: "someone-else", stage: "downloading", file: "screen", receivedBytes: 9, totalBytes: 10 });
      native.deliver("import-progress", { projectId: project.id, stage: "downloading", file: "screen", receivedBytes: 2, totalBytes: 8 });
    });
    expect(screen.getByText("Downloading the screen video · 25%")).toBeTruthy();
    expect((screen.getByLabelText("Download progress") as HTMLProgressElement).value).toBe(25);
    expect((document.querySelector('[data-video-id="a1"] button') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish({ ...project, status: "ready" }));
    await waitFor(() => expect(imported.map((p) => p.status)).toEqual(["ready"]));
    expect(screen.queryByLabelText("Download progress")).toBeNull();
  });

  it("shows why an import failed", async () => {
    native.answer("list_cloud_videos", { value: [video("a1")] });
    native.answer("import_cloud_video", { reject: "Tovrenic storage refused the camera download (403 Forbidden)" });
    await show();
    await screen.findByText("Video a1");
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await screen.findByText("Tovrenic storage refused the camera download (403 Forbidden)");
  });

  it("words the download's progress", () => {
    const base = { videoId: "v", projectId: "p", receivedBytes: 0, totalBytes: 0 };
    expect(downloadLabel({ ...base, file: null })).toBe("Starting the download…");
    expect(downloadLabel({ ...base, file: "camera" })).toBe("Downloading the camera video…");
    expect(downloadLabel({ ...base, file: "audio", receivedBytes: 3, totalBytes: 3 })).toBe("Downloading the audio · 100%");
  });
});
