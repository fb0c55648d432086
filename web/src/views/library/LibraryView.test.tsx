import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { LibraryView } from "./LibraryView";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import { projectSummary } from "../../testing/projects";

afterEach(() => {
  cleanup();
  removeBridge();
});

const older = projectSummary({ id: "00000000-0000-4000-8000-000000000001", title: "Older", createdAt: 1000 });
const newer = projectSummary({ id: "00000000-0000-4000-8000-000000000002", title: "Newer", createdAt: 2000 });
const failed = projectSummary({
  id: "00000000-0000-4000-8000-000000000003",
  title: "Broken",
  createdAt: 500,
  status: "failed",
  failure: "The app closed before this recording was saved.",
});

async function showLibrary(projects: unknown[] = [newer, older, failed]) {
  const native = installScriptedBridge();
  native.answer("list_projects", { value: projects });
  const onOpen = vi.fn();
  render(<LibraryView onOpen={onOpen} />);
  await screen.findByText((projects[0] as { title: string }).title);
  return { native, onOpen };
}

function card(project: { id: string }): HTMLElement {
  return document.querySelector<HTMLElement>(`li[data-project-id="${project.id}"]`)!;
}

describe("LibraryView", () => {
  it("lists the projects in the order the library gives them, with what failed", async () => {
    await showLibrary();
    const titles = screen.getAllByRole("heading", { level: 3 }).map((heading) => heading.textContent);
    expect(titles).toEqual(["Newer", "Older", "Broken"]);
    expect(within(card(failed)).getByText(/Failed: The app closed before this recording was saved\./)).toBeTruthy();
    expect(within(card(failed)).getByRole("button", { name: "Open" })).toHaveProperty("disabled", true);
  });

  it("says on a ready recording what it lost while recording", async () => {
    const lost = "The screen capture stopped for 4.2 s (That window is no longer open.): the video shows the last picture for that time.";
    const gappy = projectSummary({ id: "00000000-0000-4000-8000-000000000004", title: "Gappy", recordingWarning: lost });
    await showLibrary([gappy, older]);
    expect(within(card(gappy)).getByRole("note").textContent).toBe(lost);
    expect(within(card(older)).queryByRole("note")).toBeNull();
    expect(within(card(gappy)).getByRole("button", { name: "Open" })).toHaveProperty("disabled", false);
  });

  it("shows a project folder that cannot be read by its name and the reason", async () => {
    const damaged = {
      damaged: true,
      folder: "00000000-0000-4000-8000-000000000009.tovrenic",
      dir: "/home/u/Videos/Tovrenic/00000000-0000-4000-8000-000000000009.tovrenic",
      reason: "Its project.json cannot be read: expected value at line 1 column 1.",
    };
    await showLibrary([newer, damaged]);
    const entry = document.querySelector<HTMLElement>(`li[data-damaged-folder="${damaged.folder}"]`)!;
    expect(entry.textContent).toContain(damaged.folder);
    expect(entry.textContent).toContain(damaged.reason);
    expect(screen.getAllByRole("heading", { level: 3 }).map((heading) => heading.textContent)).toEqual([
      "Newer",
      "Projects that cannot be opened",
    ]);
  });

  it("says so when the library is empty, and shows why listing failed", async () => {
    const native = installScriptedBridge();
    native.answer("list_projects", { value: [] });
    render(<LibraryView onOpen={() => {}} />);
    await screen.findByText("No recordings yet. Choose New recording to record your screen, or import a video.");
    cleanup();
    native.answer("list_projects", { reject: "File error: No such file or directory" });
    render(<LibraryView onOpen={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toBe("File error: No such file or directory");
  });

  it("opens a ready project", async () => {
    const { onOpen } = await showLibrary();
    fireEvent.click(within(card(older)).getByRole("button", { name: "Open" }));
    expect(onOpen).toHaveBeenCalledWith(older.id);
  });

  it("renames a project and shows the stored title", async () => {
    const { native } = await showLibrary();
    native.answer("rename_project", (payload) => ({ ...older, title: (payload as { title: string }).title.trim() }));
    fireEvent.click(within(card(older)).getByRole("button", { name: "Rename" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Title" }), { target: { value: "  Demo  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Demo");
    expect(native.calls.find((call) => call.name === "rename_project")?.payload).toEqual({ id: older.id, title: "  Demo  " });
    expect(screen.queryByRole("textbox", { name: "Title" })).toBeNull();
  });

  it.each([
    ["the command's own text", "Enter a title", "Enter a title"],
    ["the fallback without a text", undefined, "Could not rename the recording"],
  ])("shows a failed rename with %s", async (_case, rejection, shown) => {
    const { native } = await showLibrary();
    native.answer("rename_project", () => Promise.reject(rejection));
    fireEvent.click(within(card(older)).getByRole("button", { name: "Rename" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Title" }), { target: { value: " " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await within(card(older)).findByRole("alert")).textContent).toBe(shown);
    expect(screen.getByRole("textbox", { name: "Title" })).toBeTruthy();
  });

  it("deletes a project after asking, and keeps it when the Trash refuses", async () => {
    const { native } = await showLibrary();
    native.answer("delete_project", { reject: "Could not move the project to the Trash: Permission denied" });
    fireEvent.click(within(card(newer)).getByRole("button", { name: "Delete" }));
    fireEvent.click(within(card(newer)).getByRole("button", { name: "Move to Trash" }));
    expect((await within(card(newer)).findByRole("alert")).textContent).toBe(
      "Could not move the project to the Trash: Permission denied",
    );
    native.answer("delete_project", { value: null });
    fireEvent.click(within(card(newer)).getByRole("button", { name: "Move to Trash" }));
    await waitFor(() => expect(screen.queryByText("Newer")).toBeNull());
    expect(native.calls.filter((call) => call.name === "delete_project").map((call) => call.payload)).toEqual([
      { id: newer.id },
      { id: newer.id },
    ]);
  });

  it("imports a picked video and shows the import's error text", async () => {
    const { native } = await showLibrary();
    native.answer("pick_video_file", { value: "/home/user/clip.mp4" });
    native.answer("import_video", { reject: "Command import_video not found" });
    fireEvent.click(screen.getByRole("button", { name: "Import video" }));
    const dialog = await screen.findByRole("dialog", { name: "Import a video" });
    expect((within(dialog).getByRole("textbox", { name: "Title" }) as HTMLInputElement).value).toBe("clip");
    fireEvent.click(within(dialog).getByRole("button", { name: "Import" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("Command import_video not found");
    expect(native.calls.find((call) => call.name === "pick_video_file")?.payload).toEqual({ title: "Choose a video to import" });
    expect(native.calls.find((call) => call.name === "import_video")?.payload).toEqual({
      request: { path: "/home/user/clip.mp4", cameraPath: null, title: "clip" },
    });
  });

  it("imports with a camera layer and the title typed, and opens filled in from dropped files", async () => {
    const { native } = await showLibrary();
    const imported = projectSummary({ id: "00000000-0000-4000-8000-000000000007", title: "Demo day", mode: "screen_camera" });
    native.answer("import_video", { value: imported });
    const data = { getData: (type: string) => (type === "text/uri-list" ? "file:///home/user/my%20webcam.webm\r\nfile:///home/user/talk.mov" : ""), types: ["text/uri-list"] };
    fireEvent.drop(screen.getByRole("region", { name: "Library" }), { dataTransfer: data });
    const dialog = await screen.findByRole("dialog", { name: "Import a video" });
    expect(within(dialog).getByTitle("/home/user/talk.mov")).toBeTruthy();
    expect(within(dialog).getByTitle("/home/user/my webcam.webm")).toBeTruthy();
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Title" }), { target: { value: "  Demo day  " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Import" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(native.calls.find((call) => call.name === "import_video")?.payload).toEqual({
      request: { path: "/home/user/talk.mov", cameraPath: "/home/user/my webcam.webm", title: "Demo day" },
    });
    expect(screen.getByText("Demo day")).toBeTruthy();

    const nothing = { getData: (type: string) => (type === "text/uri-list" ? "file:///home/user/notes.txt" : ""), types: ["text/uri-list"] };
    fireEvent.drop(screen.getByRole("region", { name: "Library" }), { dataTransfer: nothing });
    expect((await screen.findByRole("alert")).textContent).toBe("Drop an MP4, MOV or WebM video to import it.");
  });

  it("takes the files of a drop from the program when the engine hands the page no file addresses", async () => {
    const { native } = await showLibrary();
    native.answer("take_dropped_files", { value: ["/home/user/Downloads/webcam take.mp4", "/home/user/Downloads/Quarterly talk #2.mp4"] });
    const withheld = { getData: () => "", types: ["text/uri-list", "text/html"] };
    fireEvent.drop(screen.getByRole("region", { name: "Library" }), { dataTransfer: withheld });
    const dialog = await screen.findByRole("dialog", { name: "Import a video" });
    expect(within(dialog).getByTitle("/home/user/Downloads/Quarterly talk #2.mp4")).toBeTruthy();
    expect(within(dialog).getByTitle("/home/user/Downloads/webcam take.mp4")).toBeTruthy();

    native.answer("take_dropped_files", { value: [] });
    fireEvent.drop(screen.getByRole("region", { name: "Library" }), { dataTransfer: withheld });
    expect((await screen.findByRole("alert")).textContent).toBe("Drop an MP4, MOV or WebM video to import it.");
    expect(native.calls.filter((call) => call.name === "take_dropped_files")).toHaveLength(2);
  });

  it("takes the files of a second drop into the open import dialog and keeps the title typed", async () => {
    const { native } = await showLibrary();
    const dropped = (uris: string) => ({ getData: (type: string) => (type === "text/uri-list" ? uris : ""), types: ["text/uri-list"] });
    const library = screen.getByRole("region", { name: "Library" });
    fireEvent.drop(library, { dataTransfer: dropped("file:///home/user/first.mp4\r\nfile:///home/user/face.webm") });
    const dialog = await screen.findByRole("dialog", { name: "Import a video" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Title" }), { target: { value: "Quarterly review" } });
    fireEvent.drop(library, { dataTransfer: dropped("file:///home/user/second.mov") });
    await waitFor(() => expect(within(dialog).queryByTitle("/home/user/second.mov")).toBeTruthy());
    expect(within(dialog).getByText("None")).toBeTruthy();
    expect((within(dialog).getByRole("textbox", { name: "Title" }) as HTMLInputElement).value).toBe("Quarterly review");
    native.answer("import_video", { value: projectSummary({ id: "00000000-0000-4000-8000-00000000000b", title: "Quarterly review" }) });
    fireEvent.click(within(dialog).getByRole("button", { name: "Import" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(native.calls.find((call) => call.name === "import_video")?.payload).toEqual({
      request: { path: "/home/user/second.mov", cameraPath: null, title: "Quarterly review" },
    });
  });

  it("does not import when the file dialog is cancelled", async () => {
    const { native } = await showLibrary();
    native.answer("pick_video_file", { value: null });
    fireEvent.click(screen.getByRole("button", { name: "Import video" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Import video" })).toHaveProperty("disabled", false));
    expect(native.calls.some((call) => call.name === "import_video")).toBe(false);
  });

  it("follows renames, started imports and finished imports announced by the native side", async () => {
    const { native } = await showLibrary([older]);
    const imported = projectSummary({ id: "00000000-0000-4000-8000-000000000009", title: "Imported", status: "importing", createdAt: 9000 });
    await waitFor(() => expect(native.listeners("import-progress")).toBe(1));
    act(() => {
      native.deliver("project-renamed", { projectId: older.id, title: "Renamed elsewhere" });
      native.deliver("import-started", imported);
    });
    expect(screen.getByText("Renamed elsewhere")).toBeTruthy();
    expect(within(card(imported)).getByText(/Importing…/)).toBeTruthy();
    native.answer("get_project", { value: { ...imported, status: "ready" } });
    act(() => native.deliver("import-progress", { projectId: imported.id, stage: "done", file: null }));
    await waitFor(() => expect(within(card(imported)).queryByText(/Importing…/)).toBeNull());
    expect(screen.getAllByRole("heading", { level: 3 }).map((heading) => heading.textContent)).toEqual([
      "Imported",
      "Renamed elsewhere",
    ]);
  });

  it.each([
    [{ stage: "copying", file: "screen", receivedBytes: 0, totalBytes: 0 }, "Importing…"],
    [{ stage: "downloading", file: "screen", receivedBytes: 42_900, totalBytes: 100_000 }, "Downloading video 42%"],
    [{ stage: "downloading", file: "camera", receivedBytes: 5, totalBytes: 5 }, "Downloading camera layer 100%"],
    [{ stage: "downloading", file: "thumbnail", receivedBytes: 3_145_728, totalBytes: 0 }, "Downloading thumbnail (3.0 MB)"],
  ])("shows an import's last progress on its card until it is done: %o", async (reported, shown) => {
    const { native } = await showLibrary([older]);
    const importing = projectSummary({ id: "00000000-0000-4000-8000-00000000000a", title: "Talk", status: "importing", createdAt: 9000 });
    await waitFor(() => expect(native.listeners("import-progress")).toBe(1));
    act(() => {
      native.deliver("import-started", importing);
      native.deliver("import-progress", { projectId: importing.id, stage: "copying", file: "screen", receivedBytes: 0, totalBytes: 0, message: null });
      native.deliver("import-progress", { projectId: importing.id, ...reported, message: null });
    });
    expect(within(card(importing)).getByText(new RegExp(`^${shown.replace(/[()]/g, "\\$&")} ·`))).toBeTruthy();
    expect(within(card(older)).queryByText(/Importing…|Downloading/)).toBeNull();
    native.answer("get_project", { value: { ...importing, status: "ready", durationMs: 61_000 } });
    act(() => native.deliver("import-progress", { projectId: importing.id, stage: "done", file: null, receivedBytes: 0, totalBytes: 0, message: null }));
    await within(card(importing)).findByText(/^1:01 ·/);
    expect(within(card(importing)).queryByText(/Importing…|Downloading/)).toBeNull();
  });

  it("shows a project the library made or changed, and drops one it removed, without Refresh", async () => {
    const { native } = await showLibrary([older]);
    await waitFor(() => expect(native.listeners("library-changed")).toBe(1));
    const recorded = projectSummary({ id: "00000000-0000-4000-8000-000000000010", title: "Just recorded", createdAt: 5000 });
    native.answer("list_projects", { value: [recorded, older] });
    act(() => native.deliver("library-changed", { projectId: recorded.id, change: "saved" }));
    await screen.findByText("Just recorded");
    act(() => native.deliver("library-changed", { projectId: older.id, change: "removed" }));
    await waitFor(() => expect(screen.queryByText("Older")).toBeNull());
    expect(screen.getByText("Just recorded")).toBeTruthy();
  });

  it("reads a burst of changes with one listing more, and ends as the library is", async () => {
    const { native } = await showLibrary([older]);
    await waitFor(() => expect(native.listeners("library-changed")).toBe(1));
    const listings = () => native.calls.filter((call) => call.name === "list_projects").length;
    const before = listings();
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const third = projectSummary({ id: "00000000-0000-4000-8000-000000000011", title: "Third", createdAt: 7000 });
    native.answer("list_projects", () => held.then(() => [older]));
    act(() => native.deliver("library-changed", { projectId: older.id, change: "saved" }));
    native.answer("list_projects", { value: [third, older] });
    act(() => {
      for (let i = 0; i < 5; i++) native.deliver("library-changed", { projectId: third.id, change: "saved" });
    });
    release();
    await screen.findByText("Third");
    expect(listings() - before).toBe(2);
  });
});
