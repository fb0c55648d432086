import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { VideoChoice } from "../../../lib/guides/videoChoices";
import { SopVideoPicker, type VideoPickerBackend } from "./SopVideoPicker";

afterEach(() => cleanup());

const choice = (videoId: string, extra: Partial<VideoChoice> = {}): VideoChoice => ({
  videoId,
  title: `Demo ${videoId}`,
  durationMs: 60_000,
  visibility: "public",
  hasPassword: false,
  createdAt: 1,
  ...extra,
});

function picker(backend: Partial<VideoPickerBackend> = {}, props: { mainByDefault?: boolean } = {}) {
  const onPick = vi.fn();
  const onClose = vi.fn();
  const full: VideoPickerBackend = { choices: async () => [choice("c1"), choice("local:p1", { local: true, title: "Local take", visibility: "private" })], ...backend };
  render(<SopVideoPicker backend={full} mayBeMain mainByDefault={props.mainByDefault} onPick={onPick} onClose={onClose} />);
  return { onPick, onClose };
}

const confirmButton = () => screen.getByRole("button", { name: /^(Add video|Upload and add|Uploading…|Save)$/ }) as HTMLButtonElement;

describe("the video picker", () => {
  it("limits an end up to 999 ms past the length and refuses one a second past it", async () => {
    const { onPick } = picker();
    fireEvent.click(await screen.findByRole("button", { name: /Demo c1/ }));
    fireEvent.change(screen.getByLabelText("End (optional)"), { target: { value: "1:01" } });
    expect(screen.getByText("The recording is 1:00 long.")).toBeTruthy();
    expect(confirmButton().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("End (optional)"), { target: { value: "1:00.999" } });
    fireEvent.change(screen.getByLabelText("Start (optional)"), { target: { value: "0:05" } });
    fireEvent.click(screen.getByRole("checkbox", { name: /main video/ }));
    fireEvent.click(confirmButton());
    expect(onPick).toHaveBeenCalledWith(expect.objectContaining({ videoId: "c1", startMs: 5_000, endMs: 60_000, main: true }));
    expect(onPick.mock.calls[0][0].caption).toBeUndefined();
  });

  it("filters by title and says when nothing matches or nothing exists", async () => {
    picker();
    fireEvent.change(await screen.findByRole("searchbox", { name: "Search your videos" }), { target: { value: "  LOCAL " } });
    await screen.findByRole("button", { name: /Local take/ });
    expect(screen.queryByRole("button", { name: /Demo c1/ })).toBeNull();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search your videos" }), { target: { value: "zzz" } });
    expect(screen.getByText("No video matches.")).toBeTruthy();
    cleanup();
    picker({ choices: async () => [] });
    await screen.findByText("You have no recordings yet.");
    cleanup();
    picker({ choices: () => Promise.reject(new Error("")) });
    await screen.findByText("Your videos could not be loaded.");
  });

  it("uploads a local recording first, showing its progress, then picks the cloud video", async () => {
    let finish: (value: VideoChoice) => void = () => {};
    const uploadLocal = vi.fn((_id: string, onProgress: (text: string) => void) => {
      onProgress("Uploading the published video · 40%");
      return new Promise<VideoChoice>((resolve) => (finish = resolve));
    });
    const { onPick, onClose } = picker({ uploadLocal }, { mainByDefault: true });
    fireEvent.click(await screen.findByRole("button", { name: /Local take/ }));
    expect(screen.getByText("On this computer · uploads and shares when added", { exact: false })).toBeTruthy();
    expect(confirmButton().textContent).toBe("Upload and add");
    fireEvent.change(screen.getByPlaceholderText("Watch the video"), { target: { value: "  See it  " } });
    fireEvent.click(confirmButton());
    await screen.findByText("Uploading the published video · 40%");
    expect(confirmButton().textContent).toBe("Uploading…");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    finish(choice("c9", { durationMs: 42_000 }));
    await waitFor(() => expect(onPick).toHaveBeenCalled());
    expect(uploadLocal).toHaveBeenCalledWith("local:p1", expect.any(Function));
    expect(onPick.mock.calls[0][0]).toMatchObject({ videoId: "c9", startMs: 0, main: true, caption: "See it" });
  });

  it("shows a failed upload in the dialog and picks nothing; a local choice cannot be added without uploads", async () => {
    const { onPick } = picker({ uploadLocal: () => Promise.reject(new Error("")) });
    fireEvent.click(await screen.findByRole("button", { name: /Local take/ }));
    fireEvent.click(confirmButton());
    await screen.findByText("The upload failed.");
    expect(onPick).not.toHaveBeenCalled();
    cleanup();
    picker();
    fireEvent.click(await screen.findByRole("button", { name: /Local take/ }));
    expect(confirmButton().disabled).toBe(true);
  });
});
