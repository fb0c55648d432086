import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { ScreenshotsSection, screenshotFacts, type ScreenshotEntry } from "./ScreenshotsSection";

afterEach(() => {
  cleanup();
  removeBridge();
});

const shot = (name: string, extra: Partial<ScreenshotEntry> = {}): ScreenshotEntry => ({
  path: `/home/u/Videos/Tovrenic/Screenshots/${name}.png`,
  fileName: `${name}.png`,
  title: name,
  width: 1280,
  height: 720,
  sizeBytes: 612_000,
  createdAt: 1_800_000_000_000,
  edited: false,
  shareUrl: null,
  ...extra,
});

const report = shot("Report", { edited: true, shareUrl: "https://site.test/s/abc" });
const chart = shot("Chart", { width: 0, height: 0 });

async function show(listed: unknown[]): Promise<ScriptedBridge> {
  const native = installScriptedBridge();
  native.answer("list_screenshots", { value: listed });
  render(<ScreenshotsSection />);
  await screen.findByRole("heading", { name: "Your screenshots" });
  return native;
}

const card = (entry: ScreenshotEntry) => document.querySelector<HTMLElement>(`li[data-screenshot-path="${entry.path}"]`)!;

describe("ScreenshotsSection", () => {
  it("lists each screenshot with its picture, size, date, edit state and share link, leaving out what is no entry", async () => {
    await show([report, { path: 3 }, chart]);
    await waitFor(() => expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual(["Report", "Chart"]));
    expect(card(report).querySelector("img")!.getAttribute("src")).toBe(`asset://localhost/${encodeURIComponent(report.path)}`);
    expect(card(report).textContent).toContain("1280 × 720");
    expect(card(report).textContent).toContain("Edited");
    expect(within(card(report)).getByRole("link", { name: "https://site.test/s/abc" })).toBeTruthy();
    expect(card(chart).textContent).not.toContain("Edited");
    expect(card(chart).textContent).not.toContain("0 × 0");
  });

  it.each([
    ["a readable picture", shot("A"), /^1280 × 720 · .+ · .+$/],
    ["a picture whose header could not be read", shot("B", { width: 0, height: 0 }), /^[^×]+ · [^×]+$/],
  ])("says the facts of %s", (_name, entry, expected) => {
    expect(screenshotFacts(entry)).toMatch(expected);
  });

  it("copies, opens, renames and moves to the Trash through the native side, and lists again after", async () => {
    const native = await show([report]);
    await waitFor(() => expect(card(report)).toBeTruthy());
    const idle = () => waitFor(() => expect(within(card(report)).getByRole("button", { name: "Open" })).toHaveProperty("disabled", false));
    fireEvent.click(within(card(report)).getByRole("button", { name: "Copy" }));
    await idle();
    fireEvent.click(within(card(report)).getByRole("button", { name: "Open" }));
    await idle();
    fireEvent.click(within(card(report)).getByRole("button", { name: "Rename" }));
    fireEvent.change(within(card(report)).getByRole("textbox", { name: "Name" }), { target: { value: "Q3 report" } });
    const renamed = shot("Q3 report");
    native.answer("list_screenshots", { value: [renamed] });
    fireEvent.click(within(card(report)).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(card(renamed)).toBeTruthy());
    fireEvent.click(within(card(renamed)).getByRole("button", { name: "Delete" }));
    native.answer("list_screenshots", { value: [] });
    fireEvent.click(within(card(renamed)).getByRole("button", { name: "Move to Trash" }));
    await screen.findByText("No screenshots yet. Choose New recording → Screenshot to take one.");
    const sent = native.calls.filter((call) => call.name !== "list_screenshots").map((call) => [call.name, call.payload]);
    expect(sent).toEqual([
      ["copy_screenshot", { path: report.path }],
      ["open_screenshot_editor", { path: report.path }],
      ["rename_screenshot", { path: report.path, title: "Q3 report" }],
      ["delete_screenshot", { path: renamed.path }],
    ]);
  });

  it("shows why a rename failed and keeps the field", async () => {
    const native = await show([report]);
    await waitFor(() => expect(card(report)).toBeTruthy());
    native.answer("rename_screenshot", { reject: "A screenshot with that name already exists" });
    fireEvent.click(within(card(report)).getByRole("button", { name: "Rename" }));
    fireEvent.click(within(card(report)).getByRole("button", { name: "Save" }));
    expect((await within(card(report)).findByRole("alert")).textContent).toBe("A screenshot with that name already exists");
    expect(within(card(report)).getByRole("textbox", { name: "Name" })).toBeTruthy();
  });

  it.each([
    ["a new, renamed or deleted screenshot", "screenshots-changed"],
    ["an edited screenshot", "screenshot-edited"],
  ])("lists again on %s", async (_name, event) => {
    const native = await show([]);
    await waitFor(() => expect(native.listeners(event)).toBe(1));
    native.answer("list_screenshots", { value: [chart] });
    act(() => native.deliver(event, null));
    await waitFor(() => expect(card(chart)).toBeTruthy());
  });
});
