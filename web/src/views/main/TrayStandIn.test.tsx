import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { RootView } from "../../shell/RootView";
import { NoTrayNotice, TrayMenuButton, noTrayNotice, noticeSeenKey, useTrayStatus, type TrayRow } from "./TrayStandIn";

let native: ScriptedBridge;

beforeEach(() => {
  localStorage.clear();
  native = installScriptedBridge();
});

afterEach(() => {
  cleanup();
  removeBridge();
});

const item = (id: string, label: string, accelerator: string | null = null): TrayRow => ({ kind: "item", id, label, accelerator, enabled: true, children: [] });
const menu: TrayRow[] = [
  item("open-recorder", "All-In-One", "CmdOrCtrl+Shift+Digit2"),
  { kind: "separator", id: "", label: "", enabled: true, children: [] },
  { kind: "submenu", id: "recent-captures", label: "Recent Captures", enabled: true, children: [item("recent-capture:a1", "Screenshot · Invoice")] },
  item("settings", "Settings…", "CmdOrCtrl+Comma"),
  item("quit", "Quit Tovrenic", "CmdOrCtrl+KeyQ"),
];

function Header() {
  const status = useTrayStatus();
  return (
    <>
      <NoTrayNotice status={status} />
      <TrayMenuButton status={status} />
    </>
  );
}

const picked = () => native.calls.filter((call) => call.name === "pick_tray_row").map((call) => call.payload);

describe("the tray's stand-in in the main window", () => {
  it.each([
    ["the desktop shows the icon", true],
    ["the desktop has not answered yet", null],
  ])("shows nothing while %s", async (_name, shown) => {
    native.answer("tray_status", { value: { shown, menu } });
    render(<Header />);
    await waitFor(() => expect(native.calls.some((call) => call.name === "tray_status")).toBe(true));
    expect(screen.queryByRole("button", { name: "Tovrenic" })).toBeNull();
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("offers the tray's rows as a menu where there is no tray, and picks them as the tray would", async () => {
    native.answer("tray_status", { value: { shown: false, menu } });
    render(<Header />);
    const button = await screen.findByRole("button", { name: "Tovrenic" });
    button.focus();
    fireEvent.keyDown(button, { key: "ArrowUp" });
    const quit = screen.getByRole("menuitem", { name: /^Quit Tovrenic/ });
    expect(document.activeElement).toBe(quit);
    expect(quit.textContent).toBe("Quit TovrenicCtrl+Q");
    fireEvent.keyDown(quit, { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: /^All-In-One/ }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Screenshot · Invoice" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Screenshot · Invoice" }));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("menuitem", { name: /^Quit Tovrenic/ }));
    await waitFor(() => expect(picked()).toEqual([{ id: "recent-capture:a1" }, { id: "quit" }]));
  });

  it("says so once, with a way to quit, and follows the desktop's later answer", async () => {
    native.answer("tray_status", { value: { shown: false, menu } });
    const { unmount } = render(<Header />);
    const notice = await screen.findByRole("note");
    expect(notice.textContent).toContain(noTrayNotice);
    fireEvent.click(screen.getByRole("button", { name: "Quit Tovrenic" }));
    await waitFor(() => expect(native.calls.some((call) => call.name === "quit_app")).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(screen.queryByRole("note")).toBeNull();
    expect(localStorage.getItem(noticeSeenKey)).toBe("1");
    unmount();

    render(<Header />);
    await screen.findByRole("button", { name: "Tovrenic" });
    expect(screen.queryByRole("note")).toBeNull();
    // A host that comes later takes the menu's place.
    native.answer("tray_status", { value: { shown: true, menu } });
    await waitFor(() => expect(native.listeners("tray-status")).toBe(1));
    act(() => native.deliver("tray-status", { shown: true }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Tovrenic" })).toBeNull());
  });
});

describe("Ctrl+Q", () => {
  it.each([
    ["Ctrl+Q", { key: "q", ctrlKey: true }, true],
    ["Ctrl+Q with Caps Lock", { key: "Q", ctrlKey: true }, true],
    ["Q alone", { key: "q" }, false],
    ["Ctrl+Shift+Q", { key: "Q", ctrlKey: true, shiftKey: true }, false],
    ["Ctrl+Alt+Q", { key: "q", ctrlKey: true, altKey: true }, false],
  ])("%s in any window's page quits: %s", async (_name, keys, quits) => {
    render(<RootView view={() => <input aria-label="Title" />} />);
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Title" }), keys);
    await act(async () => {
      for (let i = 0; i < 4; i++) await Promise.resolve();
    });
    expect(native.calls.filter((call) => call.name === "quit_app")).toHaveLength(quits ? 1 : 0);
  });
});
