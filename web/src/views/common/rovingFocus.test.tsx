import { afterEach, describe, expect, it } from "vitest";
import { useState } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import { ImportDialog } from "../library/ImportDialog";
import { NewRecordingMenu } from "../main/NewRecordingMenu";
import { tabIndexOf, tabListKeys } from "./rovingFocus";

afterEach(() => {
  cleanup();
  removeBridge();
});

const focusedName = () => (document.activeElement as HTMLElement | null)?.textContent ?? "";

describe("the New recording menu's keys", () => {
  const first = /^Start a recording/;
  const last = /^Start an SOP capture/;

  it.each([
    ["Enter", "click", first],
    ["Down", "ArrowDown", first],
    ["Up", "ArrowUp", last],
  ])("opens on %s with the focus on the entry it names", (_name, how, entry) => {
    installScriptedBridge();
    render(<NewRecordingMenu />);
    const button = screen.getByRole("button", { name: "New recording" });
    button.focus();
    if (how === "click") fireEvent.click(button);
    else fireEvent.keyDown(button, { key: how });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: entry }));
  });

  it("moves with the arrows round the ends, with Home and End, and gives the focus back on Escape", () => {
    installScriptedBridge();
    render(<NewRecordingMenu />);
    const button = screen.getByRole("button", { name: "New recording" });
    button.focus();
    fireEvent.click(button);
    const walk: [string, RegExp][] = [
      ["ArrowDown", /^Take a screenshot/],
      ["ArrowDown", last],
      ["ArrowDown", first],
      ["ArrowUp", last],
      ["Home", first],
      ["End", last],
    ];
    for (const [key, entry] of walk) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect([key, focusedName()]).toEqual([key, screen.getByRole("menuitem", { name: entry }).textContent]);
    }
    // Entries are reached by the arrows, not by Tab.
    expect(screen.getAllByRole("menuitem").map((item) => item.tabIndex)).toEqual([-1, -1, -1]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("a tab list's keys", () => {
  function Tabs() {
    const [tab, setTab] = useState("Cuts");
    return (
      <div role="tablist" onKeyDown={tabListKeys}>
        {["Cuts", "Zoom", "Captions"].map((name) => (
          <button key={name} type="button" role="tab" aria-selected={tab === name} tabIndex={tabIndexOf(tab === name)} onClick={() => setTab(name)}>
            {name}
          </button>
        ))}
      </div>
    );
  }

  it("moves to a tab and chooses it, round the ends, and keeps only the chosen one in the Tab order", () => {
    render(<Tabs />);
    screen.getByRole("tab", { name: "Cuts" }).focus();
    const walk: [string, string][] = [
      ["ArrowRight", "Zoom"],
      ["ArrowRight", "Captions"],
      ["ArrowRight", "Cuts"],
      ["ArrowLeft", "Captions"],
      ["Home", "Cuts"],
      ["End", "Captions"],
    ];
    for (const [key, name] of walk) {
      fireEvent.keyDown(document.activeElement!, { key });
      const chosen = screen.getByRole("tab", { name });
      expect([key, document.activeElement === chosen, chosen.getAttribute("aria-selected"), chosen.tabIndex]).toEqual([key, true, "true", 0]);
    }
    expect(screen.getAllByRole("tab").map((tab) => tab.tabIndex)).toEqual([-1, -1, 0]);
  });

  it("works in the import dialog's tabs", () => {
    installScriptedBridge();
    render(
      <ImportDialog
        initial={{ screen: "/videos/demo.mp4" }}
        onImported={() => {}}
        onClose={() => {}}
        tabs={[{ id: "cloud", label: "From Tovrenic", render: () => <p>Cloud videos</p> }]}
      />,
    );
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: "From a file" }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: "From Tovrenic" }));
    expect(screen.getByText("Cloud videos")).toBeTruthy();
  });
});
