import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { ask } from "./ask";
import { QuestionHost } from "./QuestionHost";

afterEach(() => cleanup());

describe("QuestionHost", () => {
  it("asks one question at a time and answers each with its own button", async () => {
    render(<QuestionHost />);
    const first = ask({ title: "Delete guide", text: "Delete “Pay”?", confirm: "Delete", danger: true });
    const second = ask({ text: "Upload anyway?", confirm: "Upload anyway" });
    const dialog = await screen.findByRole("alertdialog", { name: "Delete guide" });
    expect(dialog.textContent).toContain("Delete “Pay”?");
    expect(screen.getAllByRole("alertdialog")).toHaveLength(1);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await expect(first).resolves.toBe(true);
    const next = await screen.findByRole("alertdialog", { name: "Upload anyway?" });
    fireEvent.click(within(next).getByRole("button", { name: "Cancel" }));
    await expect(second).resolves.toBe(false);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it.each([
    ["a question that destroys something", true, "Cancel"],
    ["an ordinary question", false, "Upload"],
  ])("gives the keyboard to the right answer for %s", async (_name, danger, focused) => {
    render(<QuestionHost />);
    void ask({ text: "Go on?", confirm: "Upload", danger });
    await screen.findByRole("alertdialog");
    expect(document.activeElement?.textContent).toBe(focused);
  });

  it("declines on Escape and on a click beside the dialog, and gives the keyboard back", async () => {
    const { container } = render(
      <>
        <button type="button">Before</button>
        <QuestionHost />
      </>,
    );
    const before = screen.getByRole("button", { name: "Before" });
    before.focus();
    const escaped = ask({ text: "First?", confirm: "Yes" });
    await screen.findByRole("alertdialog");
    fireEvent.keyDown(window, { key: "Escape" });
    await expect(escaped).resolves.toBe(false);
    expect(document.activeElement).toBe(before);
    const beside = ask({ text: "Second?", confirm: "Yes" });
    await screen.findByRole("alertdialog");
    fireEvent.mouseDown(container.querySelector(".question-backdrop")!);
    await expect(beside).resolves.toBe(false);
  });

  it("declines what is still open when the window's host goes away", async () => {
    const { unmount } = render(<QuestionHost />);
    const open = ask({ text: "Still there?", confirm: "Yes" });
    await screen.findByRole("alertdialog");
    unmount();
    await expect(open).resolves.toBe(false);
  });
});
