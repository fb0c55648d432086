import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { captureGuideTitle } from "../../lib/guides/capture";
import { clearToasts } from "../../shell/toast";
import { Toaster } from "../../shell/Toaster";
import { DraftsSection } from "./DraftsSection";
import { relativeTime } from "./sopDraft";
import { answerQuestions, type Answering } from "../../testing/questions";

const now = Date.now();
const draft = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: "Pay an invoice",
  createdAt: now - 5 * 60_000,
  updatedAt: now,
  stepCount: 3,
  cover: `/home/u/Videos/Tovrenic/sops/${id}/assets/shot-1.png`,
  apps: ["Ledger"],
  dir: `/home/u/Videos/Tovrenic/sops/${id}`,
  ...extra,
});

const paying = draft("11111111-1111-4111-8111-111111111111");
const untitled = draft("22222222-2222-4222-8222-222222222222", { title: "", apps: ["Mail", "Calendar"], stepCount: 1, cover: null, createdAt: now - 2 * 86_400_000 });

let native: ScriptedBridge;

let questions: Answering;

beforeEach(() => {
  native = installScriptedBridge();
  questions = answerQuestions(true);
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  vi.restoreAllMocks();
});

async function show(drafts: unknown[] | { reject: unknown }) {
  native.answer("list_sop_drafts", Array.isArray(drafts) ? { value: drafts } : drafts);
  const onOpen = vi.fn();
  render(
    <>
      <DraftsSection onOpen={onOpen} />
      <Toaster />
    </>,
  );
  await waitFor(() => expect(native.calls.some((call) => call.name === "list_sop_drafts")).toBe(true));
  return onOpen;
}

const card = (id: string) => document.querySelector<HTMLElement>(`li[data-sop-id="${id}"]`)!;

describe("the drafts in the library", () => {
  it("shows each draft's title, or the default one, its steps and its age, and opens it", async () => {
    const onOpen = await show([paying, untitled]);
    await screen.findByText("Pay an invoice");
    expect(within(card(paying.id)).getByText("SOP · 3 steps")).toBeTruthy();
    expect(within(card(paying.id)).getByText("On this computer · 5m ago")).toBeTruthy();
    const fallback = captureGuideTitle(["Mail", "Calendar"], untitled.createdAt);
    expect(within(card(untitled.id)).getByRole("heading").textContent).toBe(fallback);
    expect(within(card(untitled.id)).getByText("SOP · 1 step")).toBeTruthy();
    expect(within(card(untitled.id)).getByText("On this computer · 2d ago")).toBeTruthy();
    expect(within(card(untitled.id)).getByRole("button", { name: "Options for Guide" })).toBeTruthy();
    fireEvent.click(within(card(paying.id)).getByRole("button", { name: /^Open Pay an invoice\b/ }));
    expect(onOpen).toHaveBeenCalledWith(paying.id);
  });

  it.each([
    [0, "just now"],
    [59_999, "just now"],
    [60_000, "1m ago"],
    [3 * 3_600_000 + 1, "3h ago"],
    [29 * 86_400_000, "29d ago"],
  ])("a draft made %i ms ago was made %s", (age, text) => {
    expect(relativeTime(now - age, now)).toBe(text);
  });

  it("an age of 30 days or more is told as the date", () => {
    const at = now - 30 * 86_400_000;
    expect(relativeTime(at, now)).toBe(new Date(at).toLocaleDateString());
  });

  it("filters by title, default title or app, ignoring case, and says when nothing matches", async () => {
    await show([paying, untitled]);
    await screen.findByText("Pay an invoice");
    const search = screen.getByRole("searchbox", { name: "Search drafts" });
    fireEvent.change(search, { target: { value: "CALENDAR" } });
    expect(card(paying.id)).toBeNull();
    expect(card(untitled.id)).not.toBeNull();
    fireEvent.change(search, { target: { value: "ledger" } });
    expect(card(paying.id)).not.toBeNull();
    fireEvent.change(search, { target: { value: "payroll" } });
    expect(screen.getByText("No drafts match.")).toBeTruthy();
  });

  it("explains how to make a draft when there is none, also when listing fails", async () => {
    await show({ reject: "File error: Permission denied" });
    await screen.findByText(/each click becomes a step with a screenshot/);
    expect(screen.getByText("New recording → Start an SOP capture")).toBeTruthy();
  });

  it("refuses a file over 1 GiB without reading it or making a draft", async () => {
    await show([paying]);
    await screen.findByText("Pay an invoice");
    const file = new File(["{}"], "huge.zip", { type: "application/zip" });
    Object.defineProperty(file, "size", { value: 1_073_741_825 });
    const read = vi.spyOn(file, "arrayBuffer");
    fireEvent.change(screen.getByLabelText("Import guide"), { target: { files: [file] } });
    expect(await screen.findByText("This file is too large to import.")).toBeTruthy();
    expect(read).not.toHaveBeenCalled();
    expect(native.calls.some((call) => call.name === "agent_create_sop")).toBe(false);
  });

  it("moves a draft to the Trash after asking, then lists again", async () => {
    await show([paying]);
    await screen.findByText("Pay an invoice");
    native.answer("list_sop_drafts", { value: [] });
    fireEvent.click(screen.getByRole("button", { name: "Options for Pay an invoice" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Move to Trash" }));
    await screen.findByText("Moved to the Trash");
    expect(questions.asked).toEqual([
      "Move “Pay an invoice” to the Trash?\n\nThe draft and its screenshots go to the Trash. A copy uploaded to Tovrenic stays.",
    ]);
    expect(native.calls.find((call) => call.name === "delete_sop_draft")?.payload).toEqual({ id: paying.id });
    await waitFor(() => expect(card(paying.id)).toBeNull());
  });

  it("copies the id for agents and lists again when a capture finishes or an agent changes a draft", async () => {
    await show([paying]);
    await screen.findByText("Pay an invoice");
    fireEvent.click(screen.getByRole("button", { name: "Options for Pay an invoice" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Copy ID" }));
    await waitFor(() => expect(native.calls.find((call) => call.name === "copy_text")?.payload).toEqual({ text: `local:${paying.id}` }));
    const listed = () => native.calls.filter((call) => call.name === "list_sop_drafts").length;
    await waitFor(() => expect(native.listeners("open-sop")).toBe(1));
    const before = listed();
    act(() => native.deliver("open-sop", { id: paying.id }));
    act(() => native.deliver("sop-edited", { sopId: paying.id, revision: 2, summary: "", deleted: false }));
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(listed()).toBe(before + 3));
  });
});
