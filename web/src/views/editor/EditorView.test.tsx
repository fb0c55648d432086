import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MainView } from "../main/MainView";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { projectSummary } from "../../testing/projects";
import type { ProjectSummary } from "../library/projectSummary";

const conflictPrefix = "This project changed outside the editor";

// The library's side of edit saving: the stored project and its revision guard.
function scriptLibrary(native: ScriptedBridge, project: ProjectSummary) {
  const library = { project, captions: null as unknown };
  native.answer("list_projects", () => [library.project]);
  native.answer("get_project", () => library.project);
  native.answer("get_caption_track", () => library.captions);
  native.answer("save_caption_track", (payload) => {
    library.captions = (payload as { track: unknown }).track;
    return null;
  });
  native.answer("save_project_edits", (payload) => {
    const { editState, zoomEffects, baseRevision, overwrite } = payload as {
      editState: unknown;
      zoomEffects: unknown[];
      baseRevision: number | null;
      overwrite: boolean | null;
    };
    const stored = library.project.editRevision;
    if (baseRevision !== null && baseRevision !== stored && overwrite !== true) {
      throw `${conflictPrefix} (now at revision ${stored}, the editor has ${baseRevision}).`;
    }
    library.project = { ...library.project, editState, zoomEffects, editRevision: stored + 1 };
    return library.project;
  });
  native.answer("create_versions", (payload) => {
    const { versions } = payload as { versions: Record<string, unknown>[] };
    const made = versions.map((version) => ({ ...version, order: 1, editRevision: 0, createdAt: 1, updatedAt: 1 }));
    library.project = { ...library.project, versions: [...(library.project.versions ?? []), ...made] as ProjectSummary["versions"] };
    return library.project;
  });
  native.answer("save_version_edits", (payload) => {
    const { versionId, editState, zoomEffects, baseRevision } = payload as Record<string, unknown>;
    const versions = (library.project.versions ?? []).map((version) =>
      version.id === versionId && version.editRevision === baseRevision
        ? { ...version, editState, zoomEffects: zoomEffects as unknown[], editRevision: version.editRevision + 1 }
        : version,
    );
    library.project = { ...library.project, versions };
    return library.project;
  });
  return library;
}

function saves(native: ScriptedBridge) {
  return native.calls.filter((call) => call.name === "save_project_edits").map((call) => call.payload as Record<string, unknown>);
}

async function openEditor(project = projectSummary()) {
  const native = installScriptedBridge();
  const library = scriptLibrary(native, project);
  render(<MainView />);
  fireEvent.click(await screen.findByRole("button", { name: "Open" }));
  await screen.findByRole("region", { name: "Editor" });
  return { native, library };
}

async function commit(label: string, value: string) {
  const field = screen.getByRole("textbox", { name: label });
  fireEvent.change(field, { target: { value } });
  fireEvent.blur(field);
}

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  removeBridge();
  vi.restoreAllMocks();
});

describe("EditorView", () => {
  it("makes captions from a finished transcript and keeps them in the caption track", async () => {
    const { native, library } = await openEditor(projectSummary({ transcript: { status: "done" } } as Partial<ProjectSummary>));
    native.answer("get_transcript", {
      value: {
        segments: [
          { start: 0, end: 1200, text: "Hello there" },
          { start: 1500, end: 3000, text: "second line" },
        ],
        words: [
          { start: 0, end: 500, text: "Hello" },
          { start: 600, end: 1200, text: "there" },
          { start: 1500, end: 2000, text: "second" },
          { start: 2100, end: 3000, text: "line" },
        ],
      },
    });
    fireEvent.click(screen.getByRole("tab", { name: "Captions" }));
    fireEvent.click(screen.getByRole("button", { name: "Make captions from the transcript" }));
    await screen.findByText("Made 2 captions from the transcript.");
    expect((screen.getByRole("textbox", { name: "Caption 2 text" }) as HTMLInputElement).value).toBe("second line");
    const stored = library.captions as { revision: number; cues: { id: string; words: unknown[] }[] };
    expect(stored.revision).toBe(1);
    expect(stored.cues.map((cue) => [cue.id, cue.words.length])).toEqual([
      ["caption-1", 2],
      ["caption-2", 2],
    ]);
    expect(screen.queryByRole("button", { name: "Make captions from the transcript" })).toBeNull();
  });

  it("shows the size an export's choices give, and a cancelled folder choice exports nothing", async () => {
    const { native } = await openEditor();
    native.answer("choose_export_folder", { value: null });
    fireEvent.click(screen.getByRole("button", { name: "Export…" }));
    const estimate = () => screen.getByLabelText("Estimated size").textContent;
    // 10 s of 1080p30 High MP4: (12,441,600 + 160,000) bit/s.
    expect(estimate()).toBe("About 15.9 MB");
    fireEvent.change(screen.getByRole("combobox", { name: "Quality" }), { target: { value: "small" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Resolution" }), { target: { value: "720p" } });
    // (1280 × 720 × 30 × 0.2 × 0.3 + 128,000) bit/s.
    expect(estimate()).toBe("About 2.3 MB");
    fireEvent.click(screen.getByRole("button", { name: "Save to folder…" }));
    await waitFor(() => expect(native.calls.some((call) => call.name === "choose_export_folder")).toBe(true));
    expect(native.calls.some((call) => call.name === "set_export_busy")).toBe(false);
  });

  it.each([
    // 10 s of High MP4 at 30 fps; a 608 × 1080 portrait frame is held at High's lowest 6 Mbit/s.
    ["16:9", "About 15.9 MB"],
    ["9:16", "About 7.8 MB"],
    // 1080 × 1080: (1080 × 1080 × 30 × 0.2 + 160,000) bit/s.
    ["1:1", "About 9.0 MB"],
  ])("estimates an export of a %s output from the frame the render makes, not the recording's", async (aspect, shown) => {
    await openEditor(projectSummary({ editState: { version: 3, outputAspect: aspect } } as Partial<ProjectSummary>));
    fireEvent.click(screen.getByRole("button", { name: "Export…" }));
    expect(screen.getByLabelText("Estimated size").textContent).toBe(shown);
  });

  it("estimates a source-rate export of a 60 fps recording at the rate its file gives", async () => {
    const nodeModule = (name: string): Promise<any> => import(/* @vite-ignore */ name);
    const { execFileSync } = await nodeModule("node:child_process");
    const { join } = await nodeModule("node:path");
    const fs = await nodeModule("node:fs");
    const work = fs.mkdtempSync(join((await nodeModule("node:os")).tmpdir(), "editor-rate-"));
    try {
      const file = join(work, "screen.mp4");
      execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=60", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", file]);
      const bytes = new Uint8Array(fs.readFileSync(file));
      const fetched: string[] = [];
      vi.stubGlobal("fetch", async (url: string) => {
        fetched.push(String(url));
        return new Response(bytes, { status: 200 });
      });
      await openEditor();
      fireEvent.click(screen.getByRole("button", { name: "Export…" }));
      // 10 s of 1080p High MP4 at 60 fps, counted as 30 + 0.6 × 30: (19,906,560 + 160,000) bit/s.
      await waitFor(() => expect(screen.getByLabelText("Estimated size").textContent).toBe("About 25.3 MB"));
      expect(fetched.some((url) => url.includes("screen"))).toBe(true);
      fireEvent.change(screen.getByRole("combobox", { name: "Frame rate" }), { target: { value: "30" } });
      expect(screen.getByLabelText("Estimated size").textContent).toBe("About 15.9 MB");
    } finally {
      vi.unstubAllGlobals();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  it.each([
    ["a chosen file", { value: "/home/user/Downloads/Screen-recording.kestavo.json" }, "Saved the edit backup to /home/user/Downloads/Screen-recording.kestavo.json"],
    ["a cancelled Save dialog", { value: null }, "The edit backup was not saved."],
    ["a refusal", { reject: "Tovrenic can't save that kind of file" }, "The edit backup could not be saved. Tovrenic can't save that kind of file."],
  ])("the edit backup's notice tells what happened to the file: %s", async (_case, reply, notice) => {
    const { native } = await openEditor();
    native.answer("save_export_file", reply);
    fireEvent.click(screen.getByRole("button", { name: "Export…" }));
    fireEvent.click(screen.getByRole("button", { name: "Download edit backup" }));
    await screen.findByText(notice);
    const saved = native.calls.filter((call) => call.name === "save_export_file");
    expect(saved).toHaveLength(1);
  });

  it("opens a new recording by saving its first edit, and plays the recording's file", async () => {
    const { native, library } = await openEditor();
    expect(saves(native)).toHaveLength(1);
    expect(saves(native)[0]).toMatchObject({ id: library.project.id, baseRevision: 0, zoomEffects: [] });
    expect(library.project.editRevision).toBe(1);
    expect((library.project.editState as { version: number }).version).toBe(3);
    const video = screen.getByLabelText("Recording") as HTMLVideoElement;
    expect(video.getAttribute("src")).toBe(`asset://localhost/${encodeURIComponent(`${library.project.dir}/screen.mp4`)}`);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Screen recording");
  });

  it("saves a cut made in the editor with the revision it was opened at", async () => {
    const { native, library } = await openEditor();
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    await commit("Cut 1 end", "3.5");
    expect(screen.getByRole("status").textContent).toBe("Unsaved changes");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Saved"));
    const second = saves(native)[1];
    expect(second.baseRevision).toBe(1);
    expect(second.overwrite).toBeNull();
    expect((second.editState as { cuts: unknown }).cuts).toEqual([{ id: "cut-1", startMs: 0, endMs: 3500 }]);
    expect(library.project.editRevision).toBe(2);
    // The next save starts from the revision the last one answered.
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(saves(native)).toHaveLength(3));
    expect(saves(native)[2]).toMatchObject({ baseRevision: 2 });
    expect((saves(native)[2].editState as { cuts: unknown }).cuts).toEqual([]);
  });

  it("shows a conflicting save and saves again with overwrite when asked", async () => {
    const { native, library } = await openEditor();
    library.project = { ...library.project, editRevision: 5 };
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("This project changed outside the editor (now at revision 5, the editor has 1).");
    fireEvent.click(within(alert).getByRole("button", { name: "Save anyway" }));
    await waitFor(() => expect(library.project.editRevision).toBe(6));
    expect(saves(native)[2]).toMatchObject({ baseRevision: 1, overwrite: true });
    expect((library.project.editState as { cuts: unknown[] }).cuts).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows other save failures without offering to overwrite", async () => {
    const { native } = await openEditor();
    native.answer("save_project_edits", { reject: "File error: No space left on device" });
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("File error: No space left on device");
    expect(within(alert).queryByRole("button")).toBeNull();
  });

  it("saves edited captions as a new track revision", async () => {
    const { native, library } = await openEditor();
    fireEvent.click(screen.getByRole("tab", { name: "Captions" }));
    fireEvent.click(screen.getByRole("button", { name: "Add caption" }));
    await commit("Caption 1 text", "Hello  there");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(library.captions).not.toBeNull());
    expect(library.captions).toMatchObject({
      language: "en",
      revision: 1,
      cues: [{ id: "caption-1", startMs: 0, endMs: 2000, text: "Hello there" }],
      style: { preset: "minimal" },
    });
    // Captions alone do not save the edit again.
    expect(saves(native)).toHaveLength(1);
  });

  it("opens the project that the native side asks for and follows its renames", async () => {
    const native = installScriptedBridge();
    const library = scriptLibrary(native, projectSummary({ title: "First take" }));
    render(<MainView />);
    await screen.findByText("First take");
    await waitFor(() => expect(native.listeners("open-project")).toBe(1));
    act(() => native.deliver("open-project", { projectId: library.project.id }));
    await screen.findByRole("region", { name: "Editor" });
    act(() => native.deliver("project-renamed", { projectId: library.project.id, title: "Second take" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Second take");
    act(() => native.deliver("project-renamed", { projectId: "someone-else", title: "Other" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Second take");
  });

  it("publishes the saved revision and records a render that could not run", async () => {
    const { native, library } = await openEditor();
    native.answer("begin_publish", () => ({ ...library.project, publishStatus: "rendering" }));
    native.answer("fail_publish", (payload) => ({
      ...library.project,
      publishStatus: "error",
      publishError: (payload as { message: string }).message,
    }));
    // Reads the main window still makes while it settles may fall between these; the publish's own
    // writes come in this order and no others.
    const publishing = ["save_project_edits", "save_version_edits", "begin_publish", "finish_publish", "fail_publish"];
    const before = native.calls.length;
    fireEvent.click(screen.getByRole("button", { name: "Publish" }));
    await screen.findByText("This browser cannot draw the video for export.");
    expect(screen.getByText("Publish failed: This browser cannot draw the video for export.")).toBeTruthy();
    const calls = native.calls.slice(before).map((call) => call.name).filter((name) => publishing.includes(name));
    expect(calls).toEqual(["save_project_edits", "begin_publish", "fail_publish"]);
    const begin = native.calls.find((call) => call.name === "begin_publish")!.payload;
    expect(begin).toEqual({ id: library.project.id, editRevision: 2, versionId: null });
    expect(native.calls.find((call) => call.name === "fail_publish")!.payload).toEqual({
      id: library.project.id,
      editRevision: 2,
      message: "This browser cannot draw the video for export.",
      versionId: null,
    });
    // The publish saved the edit, so the next save starts from the revision it gave.
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(library.project.editRevision).toBe(3));
    expect(saves(native).at(-1)).toMatchObject({ baseRevision: 2 });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps the edit as a new version and saves that version's edits under its own revision", async () => {
    const { native, library } = await openEditor();
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    fireEvent.click(screen.getByRole("button", { name: "Save as version" }));
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Edit" })).toHaveProperty("value", library.project.versions?.[0]?.id));
    const [item] = (native.calls.find((call) => call.name === "create_versions")!.payload as { versions: Record<string, unknown>[] }).versions;
    expect(item).toMatchObject({ name: "Version 1", kind: "version", source: { kind: "duplicate", fromVersionId: "main" } });
    expect(item.id).toMatch(/^v-[0-9a-f]{10}$/);
    expect((item.editState as { version: number; cuts: unknown[] }).cuts).toHaveLength(1);
    expect(library.project.editRevision).toBe(1);

    await screen.findByRole("button", { name: "Remove" });
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(library.project.versions?.[0]?.editRevision).toBe(1));
    const save = native.calls.find((call) => call.name === "save_version_edits")!.payload as Record<string, unknown>;
    expect(save).toMatchObject({ id: library.project.id, versionId: item.id, baseRevision: 0 });
    expect(library.project.editRevision).toBe(1);
  });

  it("shows an agent's change at once when nothing is unsaved, and warns when something is", async () => {
    const { native, library } = await openEditor();
    await waitFor(() => expect(native.listeners("project-edited")).toBe(1));
    const edited = { ...(library.project.editState as object), cuts: [{ id: "agent", startMs: 5000, endMs: 6000 }] };
    library.project = { ...library.project, editState: edited, editRevision: 2 };
    act(() => native.deliver("project-edited", { projectId: library.project.id }));
    await screen.findByRole("textbox", { name: "Cut 1 start" });
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    act(() => native.deliver("project-edited", { projectId: library.project.id }));
    expect(screen.getByText(/This recording was changed outside the editor\./)).toBeTruthy();
    expect(screen.getAllByRole("textbox", { name: /Cut \d start/ })).toHaveLength(2);
  });

  it("opens again with the newest edit when an agent's change comes while it is still opening", async () => {
    const { native, library } = await openEditor();
    await waitFor(() => expect(native.listeners("project-edited")).toBe(1));
    act(() => native.deliver("project-edited", { projectId: library.project.id }));
    // The second change arrives before the first reopening has finished.
    const edited = { ...(library.project.editState as object), cuts: [{ id: "agent", startMs: 5000, endMs: 6000 }] };
    library.project = { ...library.project, editState: edited, editRevision: 3 };
    act(() => native.deliver("project-edited", { projectId: library.project.id }));
    await screen.findByRole("textbox", { name: "Cut 1 start" });
    expect(screen.queryByText(/This recording was changed outside the editor\./)).toBeNull();
  });

  it("asks before another recording replaces unsaved changes, and opens it at once when nothing is unsaved", async () => {
    const { native, library } = await openEditor();
    const other = projectSummary({ id: "00000000-0000-4000-8000-00000000000b", title: "Other take", editState: library.project.editState, editRevision: 1 });
    native.answer("get_project", (payload) => ((payload as { id: string }).id === other.id ? other : library.project));
    fireEvent.click(screen.getByRole("button", { name: "Cut" }));
    act(() => native.deliver("open-project", { projectId: other.id }));
    const question = await screen.findByRole("alertdialog", { name: "Unsaved changes" });
    fireEvent.click(within(question).getByRole("button", { name: "Keep editing" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Screen recording");
    expect(screen.getByRole("textbox", { name: "Cut 1 start" })).toBeTruthy();

    act(() => native.deliver("open-project", { projectId: other.id }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Discard changes" }));
    await waitFor(() => expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Other take"));
    expect(library.project.editRevision).toBe(1);

    act(() => native.deliver("open-project", { projectId: library.project.id }));
    await waitFor(() => expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Screen recording"));
  });

  it("tells why a recording cannot be opened and goes back to the library", async () => {
    const native = installScriptedBridge();
    scriptLibrary(native, projectSummary({ files: { screen: null } }));
    render(<MainView />);
    fireEvent.click(await screen.findByRole("button", { name: "Open" }));
    expect((await screen.findByRole("alert")).textContent).toBe("This recording has no screen video");
    fireEvent.click(screen.getByRole("button", { name: "Back to the library" }));
    await screen.findByRole("region", { name: "Library" });
  });
});
