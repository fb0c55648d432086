import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { TextToastView } from "./TextToastView";
import { headline, preview, webLink, type ToastResult } from "./toastTexts";

const qr = (payload: string) => ({ payload, symbology: "QR", box: { x: 0, y: 0, width: 0.1, height: 0.1 } });
const found = (text: string, lines: number, codes: ReturnType<typeof qr>[] = []) => ({
  text,
  lines: Array.from({ length: lines }, () => ({ text: "x", confidence: 1, box: { x: 0, y: 0, width: 1, height: 1 } })),
  barcodes: codes,
  width: 10,
  height: 10,
});

describe("toast texts", () => {
  it.each<[string, ToastResult, string]>([
    ["error", { result: null, copied: null, error: "Nope." }, "Couldn't read text"],
    ["one line", { result: found("a", 1), copied: "text", error: null }, "Copied 1 line"],
    ["lines counted from the text", { result: found("a\n \nb\nc", 0), copied: "text", error: null }, "Copied 3 lines"],
    ["code copied", { result: found("", 0, [qr("x")]), copied: "barcode", error: null }, "Copied QR code contents"],
    ["other symbology", { result: found("", 0, [{ ...qr("x"), symbology: "EAN13" }]), copied: "barcode", error: null }, "Copied EAN13 barcode contents"],
    ["one code found", { result: found("", 0, [qr("x")]), copied: null, error: null }, "Found a code"],
    ["codes found", { result: found("", 0, [qr("x"), qr("y")]), copied: null, error: null }, "Found 2 codes"],
    ["nothing", { result: found("", 0), copied: null, error: null }, "No text found"],
  ])("headline: %s", (_, capture, expected) => {
    expect(headline(capture)).toBe(expected);
  });

  it("previews text on one line, cut at 160 characters", () => {
    expect(preview("  first  \n   second\r\nthird ")).toBe("first ⏎ second ⏎ third");
    expect(preview(`${"a".repeat(158)} bcdef`)).toBe(`${"a".repeat(158)}…`);
    expect(preview("b".repeat(160))).toBe("b".repeat(160));
  });

  it.each([
    ["https://Example.org", "https://example.org/"],
    ["  http://example.org/a b ", "http://example.org/a%20b"],
    ["example.org", null],
    ["mailto:a@example.org", null],
    ["ftp://example.org", null],
  ])("web link of %j", (text, expected) => {
    expect(webLink(text)).toBe(expected);
  });
});

describe("text toast", () => {
  let native: ScriptedBridge;

  beforeEach(() => {
    native = installScriptedBridge("text-toast");
    window.location.hash = "#text-toast";
  });

  afterEach(() => {
    cleanup();
    removeBridge();
    window.location.hash = "";
    vi.useRealTimers();
  });

  const resultShown = () =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  const closes = () => native.calls.filter((call) => call.name === "close_text_toast").length;

  it("shows the copied text's preview", async () => {
    native.answer("text_capture_result", { value: { result: found("Total\n42", 2), copied: "text", error: null } });
    render(<TextToastView />);
    expect(await screen.findByText("Copied 2 lines")).toBeTruthy();
    expect(screen.getByText("Total ⏎ 42")).toBeTruthy();
    expect(document.body.style.background).toBe("transparent");
  });

  it("gives its window the toast's height, and asks again only when it changes", async () => {
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ height: 131.2 } as DOMRect);
    native.answer("text_capture_result", { value: { result: found("Total\n42", 2), copied: "text", error: null } });
    render(<TextToastView />);
    await screen.findByText("Copied 2 lines");
    // Hovering renders the toast again: the same height asks nothing.
    fireEvent.mouseEnter(screen.getByRole("status"));
    box.mockReturnValue({ height: 187 } as DOMRect);
    fireEvent.mouseLeave(screen.getByRole("status"));
    await waitFor(() => expect(native.calls.filter((call) => call.name === "set_text_toast_size")).toHaveLength(2));
    expect(native.calls.filter((call) => call.name === "set_text_toast_size").map((call) => call.payload)).toEqual([
      { height: 132 },
      { height: 187 },
    ]);
    box.mockRestore();
  });

  it("draws nothing without a result and shows a failed read", async () => {
    native.answer("text_capture_result", { reject: "The toast has no result." });
    render(<TextToastView />);
    expect(await screen.findByText("The toast has no result.")).toBeTruthy();
    expect(screen.queryByRole("heading")).toBeNull();
  });

  it("hints at a larger area when nothing was found", async () => {
    native.answer("text_capture_result", { value: { result: found("", 0), copied: null, error: null } });
    render(<TextToastView />);
    expect(await screen.findByText("Try a larger area or sharper text.")).toBeTruthy();
  });

  it("lists three codes, copies one and opens a web link's parsed address", async () => {
    const codes = [qr("HTTPS://Example.org"), qr("WIFI:S:home;;"), qr("three"), qr("four")];
    native.answer("text_capture_result", { value: { result: found("", 0, codes), copied: "barcode", error: null } });
    render(<TextToastView />);
    await screen.findByText("Copied QR code contents");
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
    expect(screen.getAllByRole("button", { name: "Open" })).toHaveLength(1);

    fireEvent.click(screen.getAllByRole("button", { name: "Copy" })[1]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy());
    expect(native.calls.find((call) => call.name === "copy_text")?.payload).toEqual({ text: "WIFI:S:home;;" });

    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await waitFor(() => expect(closes()).toBe(1));
    expect(native.calls.find((call) => call.name === "open_barcode_link")?.payload).toEqual({ url: "https://example.org/" });
  });

  it("shows a failed open and stays", async () => {
    native.answer("text_capture_result", { value: { result: found("", 0, [qr("https://example.org")]), copied: null, error: null } });
    native.answer("open_barcode_link", { reject: "Could not open the link: no browser" });
    render(<TextToastView />);
    fireEvent.click(await screen.findByRole("button", { name: "Open" }));
    expect(await screen.findByText("Could not open the link: no browser")).toBeTruthy();
    expect(closes()).toBe(0);
  });

  it.each([
    ["text", { result: found("a", 1), copied: "text", error: null }, 3500],
    ["a code", { result: found("", 0, [qr("x")]), copied: "barcode", error: null }, 15000],
    ["an error", { result: null, copied: null, error: "Nope." }, 15000],
  ])("closes itself after showing %s", async (_, capture, after) => {
    vi.useFakeTimers();
    native.answer("text_capture_result", { value: capture });
    render(<TextToastView />);
    await resultShown();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(after - 1);
    });
    expect(closes()).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(closes()).toBe(1);
  });

  it("waits while the pointer is over it and then starts over", async () => {
    vi.useFakeTimers();
    native.answer("text_capture_result", { value: { result: found("a", 1), copied: "text", error: null } });
    render(<TextToastView />);
    await resultShown();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    fireEvent.mouseEnter(screen.getByRole("status"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10000);
    });
    fireEvent.mouseLeave(screen.getByRole("status"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3499);
    });
    expect(closes()).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(closes()).toBe(1);
  });

  it("closes once, on Escape or the close button", async () => {
    native.answer("text_capture_result", { value: { result: found("a", 1), copied: "text", error: null } });
    render(<TextToastView />);
    await screen.findByText("Copied 1 line");
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(closes()).toBe(1));
  });
});
