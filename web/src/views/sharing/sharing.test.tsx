import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { resetAccountForTests, startAccount } from "../../lib/account/account";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import type { ProjectSummary } from "../library/projectSummary";
import { ShareDialog, signedInLine } from "./ShareDialog";
import { SharePanel } from "./SharePanel";
import { ExportUpload, nearestAspect } from "./ExportUpload";
import { progressLabel, progressPercent } from "./shareStages";

let native: ScriptedBridge;
const calls = (name: string) => native.calls.filter((c) => c.name === name).map((c) => c.payload);
const flush = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });

const signedIn = { signedIn: true, name: "Ada", email: "ada@example.com", organizationsEnabled: false, organizations: [], activeOrgId: null };

function project(members: Partial<ProjectSummary> = {}): ProjectSummary {
  return {
    id: "8c3e9d2a-1f4b-4c6d-9e8f-0a1b2c3d4e5f",
    title: "Launch demo",
    status: "ready",
    mode: "screen",
    createdAt: 1,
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
    ...members,
  } as ProjectSummary;
}

beforeEach(() => {
  native = installScriptedBridge();
  resetAccountForTests();
});

afterEach(() => {
  cleanup();
  removeBridge();
});

describe("upload stages", () => {
  it("shows bytes only for the video and fills the bar by stage", () => {
    const cases: [string, number, number, number, string][] = [
      ["video", 5 * 1048576, 10 * 1048576, 50, "Uploading the published video · 50% (5.0 MB of 10.0 MB)"],
      ["signing-in", 0, 0, 2, "Checking your Tovrenic account"],
      ["creating", 0, 0, 100, "Adding it to your Tovrenic library"],
      ["audio", 10, 20, 100, "Uploading the audio for the transcript"],
    ];
    for (const [stage, sentBytes, totalBytes, percent, label] of cases) {
      const progress = { projectId: "p", stage, sentBytes, totalBytes };
      expect(progressPercent(progress)).toBe(percent);
      expect(progressLabel(progress)).toBe(label);
    }
  });

  it("names the account and the organization uploads go to", () => {
    expect(signedInLine({ ...signedIn, email: null })).toBe("Signed in as Ada");
    expect(
      signedInLine({
        ...signedIn,
        organizationsEnabled: true,
        organizations: [{ id: "org_1", name: "Design Team", slug: null, role: "admin", imageUrl: null }],
        activeOrgId: "org_1",
      }),
    ).toBe("Signed in as ada@example.com · uploads go to Design Team");
  });
});

describe("ShareDialog", () => {
  const frame = new Blob(["jpeg"], { type: "image/jpeg" });
  async function open(members: Partial<ProjectSummary> = {}, account: unknown = signedIn) {
    resetAccountForTests();
    native.answer("account", { value: account });
    native.answer("refresh_account", { value: account });
    await startAccount();
    let adopted: ProjectSummary | null = null;
    render(
      <ShareDialog project={project(members)} onProject={(p) => (adopted = p)} onClose={() => {}} makeThumbnail={async () => frame} />,
    );
    await flush();
    return () => adopted;
  }

  it("uploads, follows this project's progress and copies the link", async () => {
    const shared = project({ cloud: { videoId: "v1", shareUrl: "https://web/v/tok", server: "https://web", editRevision: 2, uploadedAt: 5 } });
    let finish: (value: unknown) => void = () => {};
    native.answer("upload_published", () => new Promise((resolve) => (finish = resolve)));
    const adopted = await open();
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "  New name " } });
    fireEvent.click(screen.getByRole("button", { name: "Upload to Tovrenic" }));
    await waitFor(() => expect(calls("upload_published")).toHaveLength(1));
    act(() => {
      native.deliver("upload-progress", { projectId: "someone-else", stage: "done", sentBytes: 0, totalBytes: 0 });
      native.deliver("upload-progress", { projectId: project().id, stage: "video", sentBytes: 1048576, totalBytes: 4194304 });
    });
    expect(screen.getByText("Uploading the published video · 25% (1.0 MB of 4.0 MB)")).toBeTruthy();
    expect((screen.getByLabelText("Upload progress") as HTMLProgressElement).value).toBe(25);
    expect(calls("rename_project")).toEqual([{ id: project().id, title: "New name" }]);
    expect(calls("upload_published")).toEqual([{ options: { id: project().id, makePublic: true } }]);
    await act(async () => finish(shared));
    await flush();
    expect(calls("copy_text")).toEqual([{ text: "https://web/v/tok" }]);
    expect(native.calls.filter((c) => c.name === "write_project_file").map((c) => c.headers?.["x-file-name"])).toEqual(["thumbnail.jpg"]);
    expect(screen.getByText("Shared on Tovrenic")).toBeTruthy();
    expect(screen.getByText("Link copied")).toBeTruthy();
    expect(adopted()?.cloud?.shareUrl).toBe("https://web/v/tok");
  });

  it("shows the failure text, and what to do without a published file or sign-in", async () => {
    native.answer("upload_published", { reject: "Sign in to Tovrenic first" });
    await open({ editRevision: 3 });
    expect(screen.getByText(/You have edited since publishing/)).toBeTruthy();
    const link = screen.getByRole("checkbox", { name: "Create a share link" }) as HTMLInputElement;
    fireEvent.click(link);
    await flush();
    expect(link.checked).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Upload to Tovrenic" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeTruthy());
    expect(calls("upload_published")).toEqual([{ options: { id: project().id, makePublic: false } }]);
    expect(screen.getByRole("alert").textContent).toBe("Sign in to Tovrenic first");
    cleanup();
    await open({ published: null });
    expect(screen.getByText(/Publish the video first with/)).toBeTruthy();
    cleanup();
    await open({}, { signedIn: false, name: null, email: null });
    expect(screen.getByText("Sign in to Tovrenic to upload.")).toBeTruthy();
  });
});

describe("SharePanel", () => {
  const ready = (settings: Record<string, unknown> = {}) => ({
    status: "ready",
    settings: {
      videoId: "v1",
      title: "On the web",
      description: "",
      public: false,
      shareUrl: null,
      hasPassword: false,
      allowComments: true,
      allowReactions: true,
      allowDownload: false,
      cta: null,
      ...settings,
    },
    analytics: { views: 3, viewers: 2, avgPercentWatched: 42, completionRate: 0 },
  });

  it("saves each change and shows what the cloud answered", async () => {
    native.answer("cloud_video_settings", { value: ready() });
    native.answer("update_cloud_video", (payload) => {
      const { change } = payload as { change: { kind: string } };
      if (change.kind === "password") throw "Use at least 8 characters for the password.";
      return ready({ public: true, shareUrl: "https://web/v/tok" });
    });
    render(<SharePanel projectId="p1" hasThumbnail={false} />);
    await flush();
    expect(screen.getByText(/3 views · 2 viewers · 42% watched/)).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Public link" }));
    await flush();
    expect(calls("update_cloud_video")).toEqual([{ id: "p1", change: { kind: "visibility", public: true } }]);
    expect((screen.getByLabelText("Share link") as HTMLInputElement).value).toBe("https://web/v/tok");

    fireEvent.change(screen.getByLabelText("New password"), { target: { value: "short" } });
    fireEvent.click(screen.getByRole("button", { name: "Set password" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Use at least 8 characters for the password.");

    fireEvent.change(screen.getByLabelText("Link"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Save button" }));
    await flush();
    expect(calls("update_cloud_video").at(-1)).toEqual({ id: "p1", change: { kind: "cta", cta: null } });
  });

  it("tells where a copy is that it cannot change", async () => {
    const states: [unknown, RegExp][] = [
      [{ status: "none" }, /not on Tovrenic yet/],
      [{ status: "otherTenant", orgId: null, orgName: null }, /uploaded to your Personal account/],
      [{ status: "gone", message: "The Tovrenic copy of this recording was deleted. Share it again to make a new one." }, /was deleted/],
    ];
    for (const [state, text] of states) {
      native.answer("cloud_video_settings", { value: state });
      render(<SharePanel projectId="p1" hasThumbnail />);
      await flush();
      expect(screen.getByText(text)).toBeTruthy();
      cleanup();
    }
  });
});

describe("ExportUpload", () => {
  it("names the nearest of the cloud's formats", () => {
    const cases: [number, number, string][] = [
      [1920, 1080, "16:9"],
      [1000, 1000, "1:1"],
      [1080, 1350, "4:5"],
      [1080, 1920, "9:16"],
      [2560, 1080, "16:9"],
      [0, 0, "16:9"],
    ];
    for (const [width, height, aspect] of cases) expect(nearestAspect(width, height)).toBe(aspect);
  });

  it("uploads the saved export, follows its stages and copies the link", async () => {
    native.answer("upload_export", { value: { videoId: "v9", shareUrl: "https://web/v/tok9" } });
    render(
      <ExportUpload
        projectId="p1"
        title="Launch demo"
        width={1080}
        height={1920}
        saved={{ fileName: "Launch-demo.mp4", mimeType: "video/mp4;codecs=avc1", durationMs: 2999.6 }}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Upload export to Tovrenic" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Uploaded to Tovrenic. Link copied"));
    expect(calls("upload_export")).toEqual([
      {
        options: {
          id: "p1",
          fileName: "Launch-demo.mp4",
          title: "Launch demo",
          aspect: "9:16",
          durationMs: 3000,
          mimeType: "video/mp4;codecs=avc1",
          makePublic: true,
        },
      },
    ]);
    expect(calls("copy_text")).toEqual([{ text: "https://web/v/tok9" }]);
    expect((screen.getByLabelText("Export link") as HTMLInputElement).value).toBe("https://web/v/tok9");
  });
});
