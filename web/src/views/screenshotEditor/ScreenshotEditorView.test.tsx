import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { RasterSurface } from "../../lib/annotations/rasterSurface";
import { ScreenshotEditorView } from "./ScreenshotEditorView";
import type { Imaging } from "./imaging";

const path = "/home/u/Videos/Tovrenic/Screenshots/My Shot.png";
const original = "/home/u/Videos/Tovrenic/Screenshots/My Shot.original.png";

// Image bytes here are two numbers, the width and the height; the "PNG" names the drawn size.
const imaging: Imaging = {
  async decode(bytes) {
    const [width, height] = new Uint8Array(bytes);
    if (!width) throw new Error("That image could not be opened");
    return { image: RasterSurface.filled(width, height, () => [200, 200, 200, 255]) as unknown as HTMLCanvasElement, width, height };
  },
  make: (width, height) => new RasterSurface(width, height) as unknown as HTMLCanvasElement,
  async encode(surface) {
    return new Blob([`png ${surface.width}x${surface.height}`]);
  },
  show() {},
};

let native: ScriptedBridge;

const arrow = { id: "keep", kind: "arrow", from: { x: 1, y: 1 }, to: { x: 30, y: 20 }, color: "#ff2d55", stroke: 4 };
const storedDocument = (width: number) => JSON.stringify({ version: 1, width, height: 30, annotations: [arrow] });

function script(document: string | null, image: number[] = [40, 30]) {
  native.answer("read_screenshot_edit", { value: { original, document } });
  native.answer("read_screenshot_file", { value: new Uint8Array(image).buffer });
}

beforeEach(() => {
  native = installScriptedBridge("screenshot-editor");
  window.location.hash = `#screenshot-editor?path=${encodeURIComponent(path).replace(/%20/g, "+")}`;
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  removeBridge();
  window.location.hash = "";
});

async function opened() {
  render(<ScreenshotEditorView imaging={imaging} />);
  await screen.findByRole("toolbar");
  // Lets the editor bind its key listener before a test presses keys.
  await act(async () => {});
}

const names = () => native.calls.map((c) => c.name);
const written = () => JSON.parse((native.calls.find((c) => c.name === "write_screenshot_document")!.payload as { document: string }).document);

describe("screenshot editor", () => {
  it("opens the unedited image with its stored document and finishes by storing the document, the image, then closing", async () => {
    script(storedDocument(40));
    await opened();
    expect(native.calls[0]).toEqual({ name: "read_screenshot_edit", payload: { path } });
    expect(native.calls[1]).toEqual({ name: "read_screenshot_file", payload: { path: original } });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names()).toContain("framework:window.close"));
    expect(names().slice(2)).toEqual(["write_screenshot_document", "write_screenshot_edit", "framework:window.close"]);
    expect(written().annotations).toEqual([arrow]);
    const edit = native.calls.find((c) => c.name === "write_screenshot_edit")!;
    expect(edit.headers).toEqual({ "x-path": encodeURIComponent(path) });
    expect(new TextDecoder().decode(edit.payload as ArrayBuffer)).toBe("png 40x30");
  });

  it("starts from a new document when the stored one was made for another image size", async () => {
    script(storedDocument(41));
    await opened();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names()).toContain("framework:window.close"));
    expect(written()).toEqual({ version: 1, width: 40, height: 30, annotations: [], crop: null, resize: null, background: null, spotlightDim: 0.6 });
  });

  it.each([
    ["write_screenshot_document", "The annotations are too large to keep", ["write_screenshot_document"]],
    ["write_screenshot_edit", "The edited screenshot is not a PNG", ["write_screenshot_document", "write_screenshot_edit"]],
  ])("stops when %s fails, shows why and stays open", async (command, message, made) => {
    script(null);
    native.answer(command, { reject: message });
    await opened();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(names().slice(2)).toEqual(made);
    expect((screen.getByRole("button", { name: "Done" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("says so when the image cannot be opened", async () => {
    script(null, [0, 0]);
    render(<ScreenshotEditorView imaging={imaging} />);
    expect((await screen.findByRole("alert")).textContent).toBe("That image could not be opened");
  });

  it("draws with the chosen tool, undoes with Ctrl+Z and switches tools by key", async () => {
    script(null);
    await opened();
    const canvas = screen.getByLabelText("Screenshot");
    fireEvent.keyDown(window, { key: "r" });
    expect(screen.getByRole("button", { name: "Rectangle" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.pointerDown(canvas, { button: 0, clientX: 5, clientY: 6, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 25, clientY: 20, pointerId: 1 });
    fireEvent.pointerUp(canvas, { clientX: 25, clientY: 20, pointerId: 1 });
    fireEvent.keyDown(window, { key: "n" });
    fireEvent.pointerDown(canvas, { button: 0, clientX: 8, clientY: 9, pointerId: 1 });
    fireEvent.pointerUp(canvas, { clientX: 8, clientY: 9, pointerId: 1 });
    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names()).toContain("write_screenshot_document"));
    const annotations = written().annotations;
    expect(annotations).toHaveLength(1);
    expect(annotations[0]).toMatchObject({ kind: "rect", rect: { x: 5, y: 6, width: 20, height: 14 }, stroke: 5, fill: false });
  });

  it.each([
    ["moves", [15, 12], null, [{ ...arrow, from: { x: 6, y: 3 }, to: { x: 35, y: 22 } }]],
    ["deletes", [10, 10], "Delete", []],
  ] as const)("%s the annotation picked with the select tool", async (_case, [x, y], key, expected) => {
    script(storedDocument(40));
    await opened();
    const canvas = screen.getByLabelText("Screenshot");
    fireEvent.keyDown(window, { key: "v" });
    fireEvent.pointerDown(canvas, { button: 0, clientX: 10, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: x, clientY: y, pointerId: 1 });
    fireEvent.pointerUp(canvas, { clientX: x, clientY: y, pointerId: 1 });
    await waitFor(() => expect((screen.getByRole("button", { name: "Delete" }) as HTMLButtonElement).disabled).toBe(false));
    if (key) fireEvent.keyDown(window, { key });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names()).toContain("write_screenshot_document"));
    expect(written().annotations).toEqual(expected);
  });

  it("places text where the text tool clicks and drops text of blanks", async () => {
    script(null);
    await opened();
    const canvas = screen.getByLabelText("Screenshot");
    fireEvent.keyDown(window, { key: "t" });
    for (const [text, x] of [["  ", 3], ["Hello", 12]] as const) {
      fireEvent.pointerDown(canvas, { button: 0, clientX: x, clientY: 4, pointerId: 1 });
      const input = screen.getByLabelText("Text");
      fireEvent.change(input, { target: { value: text } });
      fireEvent.keyDown(input, { key: "Enter" });
    }
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names()).toContain("write_screenshot_document"));
    expect(written().annotations).toEqual([
      expect.objectContaining({ kind: "text", at: { x: 12, y: 4 }, text: "Hello", size: 40 / 3, pill: false }),
    ]);
  });

  it.each<[string, (box: HTMLElement, canvas: HTMLElement) => void]>([
    ["Escape", (box) => fireEvent.keyDown(box, { key: "Escape" })],
    ["a click on the picture", (_box, canvas) => fireEvent.pointerDown(canvas, { button: 0, clientX: 30, clientY: 20, pointerId: 1 })],
    ["the focus going elsewhere", (box) => fireEvent.blur(box)],
  ])("places a focused text box on click, keeps typed letters in it and keeps the text on %s", async (_, leave) => {
    script(null);
    await opened();
    const canvas = screen.getByLabelText("Screenshot");
    fireEvent.keyDown(window, { key: "t" });
    const press = fireEvent.mouseDown(canvas, { button: 0, clientX: 7, clientY: 9 });
    expect(press).toBe(false);
    fireEvent.pointerDown(canvas, { button: 0, clientX: 7, clientY: 9, pointerId: 1 });
    fireEvent.pointerUp(canvas, { clientX: 7, clientY: 9, pointerId: 1 });
    const box = screen.getByLabelText("Text");
    expect(document.activeElement).toBe(box);
    let typed = "";
    for (const letter of "Rover") {
      fireEvent.keyDown(box, { key: letter });
      // A key that reaches the window from the box, as a browser would deliver it there too.
      fireEvent.keyDown(window, { key: letter });
      typed += letter;
      fireEvent.change(box, { target: { value: typed } });
    }
    expect(screen.getByRole("button", { name: "Text" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Rectangle" }).getAttribute("aria-pressed")).toBe("false");
    leave(box, canvas);
    expect(screen.queryByLabelText("Text")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names()).toContain("write_screenshot_document"));
    expect(written().annotations).toEqual([expect.objectContaining({ kind: "text", at: { x: 7, y: 9 }, text: "Rover" })]);
  });

  it("crops by dragging, then resizes the cropped output", async () => {
    script(null);
    await opened();
    const canvas = screen.getByLabelText("Screenshot");
    fireEvent.click(screen.getByRole("button", { name: "Crop" }));
    fireEvent.pointerDown(canvas, { button: 0, clientX: 30.5, clientY: 25, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 10, clientY: 5, pointerId: 1 });
    fireEvent.pointerUp(canvas, { clientX: 10, clientY: 5, pointerId: 1 });
    expect((screen.getByLabelText("Width") as HTMLInputElement).value).toBe("21");
    fireEvent.change(screen.getByLabelText("Height"), { target: { value: "40" } });
    fireEvent.blur(screen.getByLabelText("Height"));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(names()).toContain("write_screenshot_document"));
    expect(written()).toMatchObject({ crop: { x: 10, y: 5, width: 21, height: 20 }, resize: { width: 21, height: 40 } });
    const edit = native.calls.find((c) => c.name === "write_screenshot_edit")!;
    expect(new TextDecoder().decode(edit.payload as ArrayBuffer)).toBe("png 21x40");
  });

  it("exports in the format last chosen and remembers it", async () => {
    script(null);
    native.answer("export_screenshot", { value: "/home/u/Desktop/My Shot.jpg" });
    await opened();
    fireEvent.change(screen.getByLabelText("Format"), { target: { value: "jpeg" } });
    expect(localStorage.getItem("tovrenic-screenshot-format")).toBe("jpeg");
    fireEvent.click(screen.getByRole("button", { name: "Export…" }));
    await screen.findByText("Saved to /home/u/Desktop/My Shot.jpg");
    const call = native.calls.find((c) => c.name === "export_screenshot")!;
    expect(call.headers).toEqual({ "x-file-name": "My%20Shot.jpg", "x-format": "jpg", "x-dialog": "1" });
  });
});
