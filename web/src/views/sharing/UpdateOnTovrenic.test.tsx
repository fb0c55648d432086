import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { resetAccountForTests, startAccount } from "../../lib/account/account";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import type { ProjectSummary } from "../library/projectSummary";
import { UpdateOnTovrenic, updateTargetOf } from "./UpdateOnTovrenic";

let native: ScriptedBridge;
const calls = (name: string) => native.calls.filter((c) => c.name === name).map((c) => c.payload);
const signedIn = { signedIn: true, name: "Ada", email: "ada@example.com", organizationsEnabled: false, organizations: [], activeOrgId: null };
const frame = new Blob(["jpeg"], { type: "image/jpeg" });

const origin = { kind: "cloud", name: "Demo", videoId: "vid1", server: "https://web", webRevision: 2, syncedRevision: 1, syncedAt: 100 };
const cloudCopy = { videoId: "vid2", shareUrl: "https://web/v/tok", server: "https://web", editRevision: 1, uploadedAt: 100 };

function project(members: Record<string, unknown> = {}): ProjectSummary {
  return {
    id: "8c3e9d2a-1f4b-4c6d-9e8f-0a1b2c3d4e5f",
    title: "Demo",
    status: "ready",
    mode: "screen",
    createdAt: 50,
    updatedAt: 1,
    durationMs: 3000,
    width: 320,
    height: 240,
    editRevision: 2,
    zoomEffects: [],
    pausedRanges: [],
    files: { screen: "screen.mp4" },
    sizeBytes: 10,
    dir: "/library/p.tovrenic",
    published: { file: "published.mp4", editRevision: 2, durationMs: 3000, sizeBytes: 2048, createdAt: 1 },
    origin,
    ...members,
  } as unknown as ProjectSummary;
}

async function show(members: Record<string, unknown> = {}) {
  native.answer("account", { value: signedIn });
  native.answer("refresh_account", { value: signedIn });
  await startAccount();
  const adopted: ProjectSummary[] = [];
  render(<UpdateOnTovrenic project={project(members)} onProject={(p) => adopted.push(p)} makeThumbnail={async () => frame} />);
  return adopted;
}

beforeEach(() => {
  native = installScriptedBridge();
  resetAccountForTests();
});

afterEach(() => {
  cleanup();
  removeBridge();
});

describe("updateTargetOf", () => {
  it("chooses the video as the sync does", () => {
    const cases: [string, Record<string, unknown>, string | null][] = [
      ["imported only", {}, "edits:vid1"],
      ["shared only", { origin: null, cloud: cloudCopy }, "replace:vid2"],
      ["shared later than synced", { cloud: { ...cloudCopy, uploadedAt: 101 } }, "replace:vid2"],
      ["shared at the same time", { cloud: cloudCopy }, "edits:vid1"],
      ["never synced, shared after creation", { origin: { ...origin, syncedAt: undefined }, cloud: { ...cloudCopy, uploadedAt: 51 } }, "replace:vid2"],
      ["a local origin", { origin: { kind: "local", name: "x.mp4" } }, null],
      ["nothing", { origin: null }, null],
    ];
    for (const [name, members, expected] of cases) {
      const target = updateTargetOf(project(members));
      expect(target ? `${target.kind}:${target.videoId}` : null, name).toBe(expected);
    }
  });
});

describe("UpdateOnTovrenic", () => {
  it("shows the dot only while the recording has changes the cloud does not have", async () => {
    await show();
    const button = screen.getByRole("button", { name: /Update on Tovrenic/ });
    expect(button.getAttribute("title")).toBe("This recording has changes Tovrenic doesn't have");
    expect(screen.getByLabelText("Changes not synced")).toBeTruthy();
    cleanup();
    await show({ origin: { ...origin, syncedRevision: 2 } });
    expect(screen.getByRole("button", { name: /Update on Tovrenic/ }).getAttribute("title")).toBe("Send this edit to the same Tovrenic video");
    expect(screen.queryByLabelText("Changes not synced")).toBeNull();
    cleanup();
    await show({ origin: null });
    expect(screen.queryByRole("button", { name: /Update on Tovrenic/ })).toBeNull();
  });

  it("offers the three ways out of a conflict and overwrites when asked", async () => {
    const replies = [
      { status: "conflict", project: project(), webRevision: 3, videoUrl: "https://web/videos/vid1" },
      { status: "synced", project: project({ origin: { ...origin, syncedRevision: 2, webRevision: 4 } }), webRevision: 4, videoUrl: "https://web/videos/vid1" },
    ];
    native.answer("sync_project", () => replies.shift());
    const adopted = await show();
    fireEvent.click(screen.getByRole("button", { name: /Update on Tovrenic/ }));
    expect(screen.getByText("Saves this edit as the next version of the video you downloaded. Its share link, comments and views stay.")).toBeTruthy();
    expect(screen.getByText("This recording has changes Tovrenic doesn't have yet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update on Tovrenic" }));
    await screen.findByText("This video was edited on Tovrenic after you downloaded it. Choose what to keep.");
    expect(screen.getByRole("button", { name: "Save as a new video" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(screen.getByText("See the web version").getAttribute("href")).toBe("https://web/videos/vid1");
    fireEvent.click(screen.getByRole("button", { name: "Overwrite the web version" }));
    await screen.findByText("Tovrenic has your latest edit.");
    expect(calls("sync_project")).toEqual([
      { options: { id: project().id, overwrite: false } },
      { options: { id: project().id, overwrite: true } },
    ]);
    expect(adopted.at(-1)?.editRevision).toBe(2);
    expect(screen.getByRole("button", { name: /Open on Tovrenic/ })).toBeTruthy();
  });

  it("saves the recording as a new video instead", async () => {
    native.answer("sync_project", { value: { status: "conflict", project: project(), webRevision: 3, videoUrl: "https://web/videos/vid1" } });
    native.answer("upload_published", { value: project({ cloud: cloudCopy }) });
    const adopted = await show();
    fireEvent.click(screen.getByRole("button", { name: /Update on Tovrenic/ }));
    fireEvent.click(screen.getByRole("button", { name: "Update on Tovrenic" }));
    fireEvent.click(await screen.findByRole("button", { name: "Save as a new video" }));
    await screen.findByText("Saved as a new video on Tovrenic");
    expect(calls("upload_published")).toEqual([{ options: { id: project().id, makePublic: false } }]);
    expect(adopted.at(-1)?.cloud?.videoId).toBe("vid2");
  });

  it("follows the sync's stages and shows its failure", async () => {
    let fail: (reason: unknown) => void = () => {};
    native.answer("sync_project", () => new Promise((_, reject) => (fail = reject)));
    await show({ origin: null, cloud: cloudCopy });
    fireEvent.click(screen.getByRole("button", { name: /Update on Tovrenic/ }));
    expect(screen.getByText("Replaces the video you shared earlier with this version. Its share link, comments and views stay.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update on Tovrenic" }));
    await waitFor(() => expect(calls("sync_project")).toHaveLength(1));
    expect(native.calls.filter((c) => c.name === "write_project_file").map((c) => c.headers?.["x-file-name"])).toEqual(["thumbnail.jpg"]);
    act(() => native.deliver("upload-progress", { projectId: project().id, stage: "updating", sentBytes: 0, totalBytes: 0 }));
    expect(screen.getByText("Updating the video on Tovrenic")).toBeTruthy();
    await act(async () => fail("That Tovrenic video is gone, or you can't change it from this account. Use Share to upload it as a new video."));
    await screen.findByText(/That Tovrenic video is gone/);
    expect((screen.getByRole("button", { name: "Update on Tovrenic" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("asks to publish first when the published file is missing or older than the edit", async () => {
    for (const members of [{ published: null }, { editRevision: 3 }]) {
      await show(members);
      fireEvent.click(screen.getByRole("button", { name: /Update on Tovrenic/ }));
      expect(
        screen.queryByText("Publish the video first with Publish latest in the editor toolbar.") ??
          screen.queryByText("You have edited since publishing. Publish latest, then update."),
      ).toBeTruthy();
      cleanup();
    }
    expect(calls("sync_project")).toHaveLength(0);
  });
});
