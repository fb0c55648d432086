import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { projectSummary } from "../../testing/projects";
import { Toaster } from "../../shell/Toaster";
import { clearToasts } from "../../shell/toast";
import { loadPlatformInfo } from "../../shell/platform";
import { TranscriptPanel } from "./TranscriptPanel";
import { TranscriptsView } from "./TranscriptsView";
import { TranscriptionSection } from "./TranscriptionSection";

let native: ScriptedBridge;

const models = [
  { id: "base", label: "Fast", description: "Whisper base.", sizeBytes: 147_951_465, downloaded: false },
  { id: "small", label: "Balanced", description: "Whisper small.", sizeBytes: 487_601_967, downloaded: true },
];
const settingsReply = (model = "base", autoTranscribe = true) => ({ model, autoTranscribe, models });

const transcriptFile = {
  schema: "tovrenic.desktop.transcript",
  version: 1,
  engine: "whisper-small",
  language: "en",
  wordTiming: "word",
  durationMs: 4000,
  segments: [{ start: 0, end: 1000, text: "Hello world" }],
  words: [{ start: 0, end: 400, text: "Hello" }],
  createdAt: 1,
};

async function withPlatform(features: Record<string, boolean> = {}) {
  native.answer("platform_info", { value: { os: "linux", features } });
  await loadPlatformInfo();
  native.calls.length = 0;
}

beforeEach(async () => {
  native = installScriptedBridge();
  await withPlatform();
  native.answer("transcription_settings", { value: settingsReply() });
  native.answer("auto_transcribe", { value: false });
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
});

const progress = (projectId: string, stage: string, fraction: number | null, message: string | null = null) =>
  act(() => native.deliver("transcription-progress", { projectId, stage, fraction, message }));

describe("the editor's transcript panel", () => {
  const project = projectSummary({ transcript: null } as never);

  function openPanel(onProject = vi.fn(), shown = project) {
    render(
      <>
        <TranscriptPanel project={shown as never} durationMs={4000} onProject={onProject} />
        <Toaster />
      </>,
    );
    return onProject;
  }

  it("offers to transcribe, with the model download the first run needs", async () => {
    native.answer("start_transcription", { value: { ...project, transcript: { status: "pending" } } });
    const onProject = openPanel();

    expect(
      await screen.findByText(/Transcribe this video on your computer.* Downloads the Fast model \(148 MB\) once\./),
    ).toBeTruthy();
    expect(native.calls.map((call) => call.name)).toEqual(
      expect.arrayContaining(["transcription_settings", "get_transcript", "auto_transcribe"]),
    );
    fireEvent.click(screen.getByRole("button", { name: "Transcribe" }));
    await waitFor(() => expect(onProject).toHaveBeenCalledWith({ ...project, transcript: { status: "pending" } }));
  });

  it("shows the running job's progress and ignores other projects' events", async () => {
    const running = { ...project, transcript: { status: "pending" } };
    openPanel(vi.fn(), running);
    await screen.findByText("Transcribing on this computer…");

    progress("another-project", "model", 0.5, "Downloading the Balanced model");
    expect(screen.queryByText(/Balanced/)).toBeNull();
    progress(project.id, "model", 0.25, "Downloading the Fast model");
    expect(screen.getByText("Downloading the Fast model 25%")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(native.calls.at(-1)).toEqual({ name: "cancel_transcription", payload: { id: project.id } });
  });

  it("reloads the project and the transcript when the job ends", async () => {
    const onProject = openPanel(vi.fn(), { ...project, transcript: { status: "pending" } });
    await screen.findByText("Transcribing on this computer…");
    native.answer("get_project", { value: { ...project, transcript: { status: "done" } } });
    native.answer("get_transcript", { value: transcriptFile });
    native.calls.length = 0;

    progress(project.id, "done", 1);

    await waitFor(() => expect(onProject).toHaveBeenCalled());
    expect(native.calls.map((call) => call.name).sort()).toEqual(["get_project", "get_transcript", "transcription_settings"]);
    expect(await screen.findByText("Transcript ready. Delete words to cut them.")).toBeTruthy();
  });

  it("shows a finished transcript with where it came from", async () => {
    native.answer("get_transcript", { value: transcriptFile });
    openPanel(vi.fn(), { ...project, transcript: { status: "done" } });
    expect(await screen.findByText("Hello world")).toBeTruthy();
    expect(screen.getByText(/Transcribed on this computer \(Whisper Balanced\) · English/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Transcribe again" }).getAttribute("title")).toBe(
      "Transcribe again with the Fast model. Downloads the Fast model (148 MB) once.",
    );
  });

  it("offers to transcribe when the transcript file holds no segments", async () => {
    native.answer("get_transcript", { value: { ...transcriptFile, segments: [], words: [] } });
    openPanel(vi.fn(), { ...project, transcript: { status: "done" } });
    expect(await screen.findByRole("button", { name: "Transcribe" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Transcribe again" })).toBeNull();
  });

  it("shows a stored failure with a retry, and a refused start as a notice", async () => {
    native.answer("start_transcription", { reject: "This video is not ready yet" });
    openPanel(vi.fn(), { ...project, transcript: { status: "error", error: "Transcription was stopped." } });
    expect(await screen.findByText("Transcription was stopped.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry transcription" }));
    expect(await screen.findByText("This video is not ready yet")).toBeTruthy();
  });

  it("starts an automatic transcription and reloads the project when it began", async () => {
    native.answer("auto_transcribe", { value: true });
    native.answer("get_project", { value: { ...project, transcript: { status: "pending" } } });
    const onProject = openPanel();
    await waitFor(() => expect(onProject).toHaveBeenCalledWith({ ...project, transcript: { status: "pending" } }));
  });
});

describe("the Transcripts screen", () => {
  const list = [
    projectSummary({ id: "a", title: "Product demo", createdAt: 1, transcript: { status: "done", wordCount: 1, engine: "whisper-base" } } as never),
    projectSummary({ id: "b", title: "Standup", createdAt: 3, transcript: { status: "error", error: "No speech was found in this video." } } as never),
    projectSummary({ id: "c", title: "Demo draft", createdAt: 2, transcript: { status: "pending" } } as never),
    projectSummary({ id: "d", title: "Still recording", createdAt: 4, status: "recording" }),
  ];

  it("lists ready recordings newest first with their transcript state", async () => {
    native.answer("list_projects", { value: list });
    const onOpen = vi.fn();
    render(<TranscriptsView onOpen={onOpen} onChangeModel={vi.fn()} />);

    await screen.findByText("Product demo");
    const titles = [...document.querySelectorAll(".transcripts-row strong")].map((node) => node.textContent);
    expect(titles).toEqual(["Standup", "Demo draft", "Product demo"]);
    expect(screen.getByText("1 word · Whisper base")).toBeTruthy();
    expect(screen.getByText("No speech was found in this video.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Not transcribed 1" })).toBeTruthy();
    expect(screen.getByText(/Transcribed on this computer with Whisper \(Fast\)\. Nothing is uploaded\. The first one downloads the Fast model \(148 MB\)\./)).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("Search by title"), { target: { value: "nothing" } });
    expect(screen.getByText("Nothing matches")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Search by title"), { target: { value: "" } });
    fireEvent.click(screen.getByText("Product demo"));
    expect(onOpen).toHaveBeenCalledWith("a");
  });

  it("reloads after a job ends and says when the list cannot be read", async () => {
    native.answer("list_projects", { reject: "File error: gone" });
    render(<TranscriptsView onOpen={vi.fn()} onChangeModel={vi.fn()} />);
    expect(await screen.findByText("Could not read your recordings")).toBeTruthy();
    expect(screen.getByText("No recordings yet")).toBeTruthy();

    native.answer("list_projects", { value: list });
    progress("a", "error", null, "Transcription was stopped.");
    expect(await screen.findByText("Product demo")).toBeTruthy();
  });
});

describe("the Transcription settings", () => {
  it("saves each change at once and shows the reply", async () => {
    native.answer("save_transcription_settings", () => settingsReply("small", true));
    render(<TranscriptionSection />);
    const choice = (await screen.findByLabelText("Model (runs on this computer)")) as HTMLSelectElement;
    expect([...choice.options].map((option) => option.textContent)).toEqual([
      "Fast · 148 MB",
      "Balanced · 488 MB · downloaded",
    ]);
    expect(screen.getByText("Whisper base. Downloaded the first time you transcribe.")).toBeTruthy();

    fireEvent.change(choice, { target: { value: "small" } });
    await waitFor(() => expect(choice.value).toBe("small"));
    expect(native.calls.find((call) => call.name === "save_transcription_settings")?.payload).toEqual({
      settings: { model: "small", autoTranscribe: true },
    });
  });

  it("says when saving failed", async () => {
    native.answer("save_transcription_settings", { reject: "File error: read-only" });
    render(
      <>
        <TranscriptionSection />
        <Toaster />
      </>,
    );
    fireEvent.click(await screen.findByRole("switch"));
    expect(await screen.findByText("Could not save the transcription settings")).toBeTruthy();
  });

  it("says that transcription is not available when the platform lacks it", async () => {
    await withPlatform({ localTranscription: false });
    render(<TranscriptionSection />);
    expect(screen.getByText("Transcribing on this computer: Not available on Linux yet.")).toBeTruthy();
  });
});
