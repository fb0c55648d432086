import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { AreaPickerView } from "./AreaPickerView";

const displays = "1,0,0,1920,1080,1;2,1920,0,1280,720,1.5";
let native: ScriptedBridge;

afterEach(() => {
  cleanup();
  removeBridge();
  window.location.hash = "";
  window.localStorage.clear();
});

async function openPicker(options: { display?: number; query?: string; settings?: unknown; snaps?: unknown[] } = {}) {
  const display = options.display ?? 1;
  native = installScriptedBridge(`area-picker-${display}`);
  native.answer("area_snap_targets", { value: options.snaps ?? [] });
  if (options.settings) window.localStorage.setItem("tovrenic-area-settings", JSON.stringify(options.settings));
  window.location.hash = `#area-picker?display=${display}&displays=${displays}${options.query ?? ""}`;
  render(<AreaPickerView />);
  await waitFor(() => expect(native.listeners("area-resize")).toBe(1));
  await waitFor(() => expect(native.calls.some((call) => call.name === "area_snap_targets")).toBe(true));
  native.emitted.length = 0;
}

const surface = () => document.querySelector<HTMLElement>('[data-view="area-picker"]')!;

function drag(from: [number, number], to: [number, number], options: { shiftKey?: boolean; metaKey?: boolean } = {}) {
  fireEvent.mouseDown(surface(), { button: 0, clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(window, { clientX: (from[0] + to[0]) / 2, clientY: (from[1] + to[1]) / 2, ...options });
  fireEvent.mouseMove(window, { clientX: to[0], clientY: to[1], ...options });
  fireEvent.mouseUp(window, { clientX: to[0], clientY: to[1], ...options });
}

const sent = (event: string) => native.emitted.filter((message) => message.event === event).map((m) => m.payload);
const lastRect = () => (sent("area-rect").at(-1) as { rect: unknown; settled: boolean } | undefined);
const selectedCalls = () => native.calls.filter((call) => call.name === "area_selected").map((call) => call.payload);
const key = (name: string, options: { shiftKey?: boolean; altKey?: boolean } = {}) =>
  fireEvent.keyDown(window, { key: name, ...options });

describe("area picker", () => {
  it("hints what to do until an area is drawn", async () => {
    await openPicker({ query: "&purpose=text" });
    expect(screen.getByText("Drag to select the area to read text from")).toBeTruthy();
    expect(screen.getByText("On any display · Adjust it, then Capture Text or ↩ · Esc to cancel")).toBeTruthy();
  });

  it("draws a rectangle with the mouse, tells the other windows and shows its size", async () => {
    await openPicker({ query: "&purpose=screenshot" });
    drag([100, 100], [500, 300]);
    await waitFor(() => expect(lastRect()?.settled).toBe(true));

    const rects = sent("area-rect") as { from: string; rect: unknown; settled: boolean }[];
    expect(rects[0]).toEqual({ from: "area-picker-1", rect: { x: 100, y: 100, width: 0, height: 0 }, settled: false });
    expect(rects.at(-1)).toEqual({ from: "area-picker-1", rect: { x: 100, y: 100, width: 400, height: 200 }, settled: true });
    expect(sent("area-state").at(-1)).toMatchObject({
      area: { displayId: 1, x: 100, y: 100, width: 400, height: 200 },
      pickerOpen: true,
      source: "area-picker-1",
      readout: "400×200",
    });
    expect(screen.getByRole("status").textContent).toBe("400 × 200 px");
    expect(screen.getByTitle("Capture (↩)")).toBeTruthy();
  });

  it("gives back the rectangle from before a drag shorter than 6 units", async () => {
    await openPicker({ query: "&gx=100&gy=100&gw=300&gh=200" });
    drag([800, 800], [803, 900]);
    await waitFor(() => expect(lastRect()?.settled).toBe(true));
    expect(lastRect()?.rect).toEqual({ x: 100, y: 100, width: 300, height: 200 });
  });

  it("snaps a drawn edge to a window edge unless Super is held", async () => {
    await openPicker({ snaps: [{ x: 200, y: 150, width: 400, height: 300 }] });
    drag([205, 500], [595, 700]);
    await waitFor(() => expect(lastRect()?.settled).toBe(true));
    expect(lastRect()?.rect).toEqual({ x: 205, y: 500, width: 395, height: 200 });

    drag([205, 750], [595, 950], { metaKey: true });
    await waitFor(() => expect(lastRect()?.rect).toEqual({ x: 205, y: 750, width: 390, height: 200 }));
  });

  it("moves a rectangle across a display edge onto the display of its centre", async () => {
    await openPicker({ query: "&gx=100&gy=100&gw=300&gh=200" });
    drag([200, 200], [1900, 150]);
    await waitFor(() => expect(lastRect()?.settled).toBe(true));
    expect(lastRect()?.rect).toEqual({ x: 1920, y: 50, width: 300, height: 200 });
  });

  it("resizes from a corner handle", async () => {
    await openPicker({ query: "&gx=100&gy=100&gw=300&gh=200" });
    const corner = document.querySelector<HTMLElement>('[data-handle="se"]')!;
    fireEvent.mouseDown(corner, { button: 0, clientX: 400, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 452, clientY: 333 });
    fireEvent.mouseUp(window, { clientX: 452, clientY: 333 });
    await waitFor(() => expect(lastRect()?.settled).toBe(true));
    expect(lastRect()?.rect).toEqual({ x: 100, y: 100, width: 352, height: 233 });
  });

  it("confirms with Enter and remembers the area with its display's scale", async () => {
    await openPicker({ display: 2, query: "&gx=2000&gy=100&gw=300&gh=200&purpose=screenshot" });
    key("Enter");
    await waitFor(() => expect(selectedCalls()).toHaveLength(1));

    expect(selectedCalls()[0]).toEqual({ x: 80, y: 100, width: 300, height: 200, pixelWidth: null, pixelHeight: null });
    expect(JSON.parse(window.localStorage.getItem("tovrenic-area-last")!)).toEqual({
      area: { displayId: 2, x: 80, y: 100, width: 300, height: 200 },
      scale: 1.5,
    });
    expect(sent("area-state").at(-1)).toMatchObject({ pickerOpen: false, pixelWidth: 450, pixelHeight: 300 });
  });

  it("leaves the last area alone for a text capture", async () => {
    await openPicker({ query: "&gx=100&gy=100&gw=300&gh=200&purpose=text" });
    key("Enter");
    await waitFor(() => expect(selectedCalls()).toHaveLength(1));
    expect(window.localStorage.getItem("tovrenic-area-last")).toBeNull();
  });

  it("hands the confirmation to the picker whose display holds the rectangle", async () => {
    await openPicker({ display: 1, query: "&gx=2000&gy=100&gw=300&gh=200" });
    key("Enter");
    await waitFor(() => expect(sent("area-confirm")).toHaveLength(1));
    expect(selectedCalls()).toHaveLength(0);
  });

  it("confirms when another window asks and it holds the rectangle", async () => {
    await openPicker({ query: "&gx=100&gy=100&gw=300&gh=200" });
    act(() => native.deliver("area-confirm", {}));
    await waitFor(() => expect(selectedCalls()).toHaveLength(1));
  });

  it("cancels with Escape", async () => {
    await openPicker({ query: "&gx=100&gy=100&gw=300&gh=200" });
    key("Escape");
    await waitFor(() => expect(native.calls.some((call) => call.name === "close_area_picker")).toBe(true));
    expect(sent("area-state").at(-1)).toMatchObject({ area: null, pickerOpen: false });
    expect(selectedCalls()).toHaveLength(0);
  });

  it.each([
    ["ArrowRight", {}, { x: 101, y: 100, width: 300, height: 200 }],
    ["ArrowUp", { shiftKey: true }, { x: 100, y: 90, width: 300, height: 200 }],
    ["ArrowRight", { altKey: true }, { x: 100, y: 100, width: 301, height: 200 }],
    ["ArrowUp", { altKey: true, shiftKey: true }, { x: 100, y: 100, width: 300, height: 190 }],
  ])("%s %o nudges the rectangle", async (name, options, expected) => {
    await openPicker({ query: "&gx=100&gy=100&gw=300&gh=200" });
    key(name, options);
    await waitFor(() => expect(lastRect()).toEqual({ from: "area-picker-1", rect: expected, settled: true }));
  });

  it("keeps arrows inside the display", async () => {
    await openPicker({ query: "&gx=0&gy=0&gw=300&gh=200" });
    key("ArrowLeft", { shiftKey: true });
    await waitFor(() => expect(lastRect()?.rect).toEqual({ x: 0, y: 0, width: 300, height: 200 }));
  });

  it("places an exact size with a click and locks its size against Alt-arrows", async () => {
    await openPicker({ display: 2, settings: { exactSize: { width: 1920, height: 1080 } } });
    fireEvent.mouseDown(surface(), { button: 0, clientX: 700, clientY: 400 });
    fireEvent.mouseUp(window, { clientX: 700, clientY: 400 });
    await waitFor(() => expect(lastRect()?.settled).toBe(true));
    expect(lastRect()?.rect).toEqual({ x: 1920, y: 0, width: 1280, height: 720 });
    expect(screen.getByRole("status").textContent).toBe("1920 × 1080 px (1280 × 720 pt on HiDPI)");

    native.emitted.length = 0;
    key("ArrowRight", { altKey: true });
    expect(sent("area-rect")).toHaveLength(0);
  });

  it.each([
    [false, 1],
    [true, 0],
  ])("quick capture confirms a drawn screenshot at once unless Shift is held (%s)", async (shiftKey, confirmed) => {
    await openPicker({ query: "&purpose=screenshot", settings: { quickCapture: true } });
    drag([100, 100], [400, 300], { shiftKey });
    await waitFor(() => expect(lastRect()?.settled).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(selectedCalls()).toHaveLength(confirmed);
  });

  it("does not quick-capture a recording area", async () => {
    await openPicker({ settings: { quickCapture: true } });
    drag([100, 100], [400, 300]);
    await waitFor(() => expect(lastRect()?.settled).toBe(true));
    expect(selectedCalls()).toHaveLength(0);
  });

  it("reshapes its rectangle when the recorder bar picks a ratio", async () => {
    await openPicker({ query: "&gx=100&gy=100&gw=400&gh=200" });
    act(() => native.deliver("area-state", { ratio: "1:1", source: "api" }));
    await waitFor(() => expect(lastRect()?.rect).toEqual({ x: 200, y: 100, width: 200, height: 200 }));
  });

  it("takes a pixel size from the recorder bar on its display's scale", async () => {
    await openPicker({ display: 2, query: "&gx=2000&gy=100&gw=300&gh=200" });
    act(() => native.deliver("area-resize", { width: 600, height: 300 }));
    await waitFor(() => expect(lastRect()?.rect).toEqual({ x: 2000, y: 100, width: 400, height: 200 }));
  });

  it("draws what another picker sends without answering", async () => {
    await openPicker();
    act(() => native.deliver("area-rect", { from: "area-picker-2", rect: { x: 10, y: 10, width: 100, height: 50 }, settled: true }));
    expect(screen.getByTestId("area-rect").style.width).toBe("100px");
    expect(sent("area-rect")).toHaveLength(0);
  });
});

describe("area picker without a compositing manager", () => {
  const createObjectURL = URL.createObjectURL;
  const revokeObjectURL = URL.revokeObjectURL;
  const decode = HTMLImageElement.prototype.decode;

  afterEach(() => {
    URL.createObjectURL = createObjectURL;
    URL.revokeObjectURL = revokeObjectURL;
    HTMLImageElement.prototype.decode = decode;
  });

  it.each([
    ["draws the frozen picture, then asks to be shown", "&backdrop=1", { value: new Uint8Array([137, 80, 78, 71]).buffer }, true, true],
    ["asks to be shown without it when it cannot be had", "&backdrop=1", { reject: "This picker has no picture of the screen." }, true, false],
    ["opens shown and never asks for one with a compositing manager", "", { value: new ArrayBuffer(4) }, false, false],
  ])("%s", async (_, query, reply, asks, drawn) => {
    const made: Blob[] = [];
    URL.createObjectURL = (blob: Blob) => {
      made.push(blob);
      return "blob:backdrop";
    };
    URL.revokeObjectURL = () => {};
    HTMLImageElement.prototype.decode = () => Promise.resolve();
    native = installScriptedBridge("area-picker-1");
    native.answer("area_snap_targets", { value: [] });
    native.answer("area_picker_backdrop", reply);
    window.location.hash = `#area-picker?display=1&displays=${displays}${query}`;
    render(<AreaPickerView />);
    await waitFor(() => expect(native.calls.some((call) => call.name === "area_snap_targets")).toBe(true));

    if (asks) await waitFor(() => expect(sent("area-picker-ready")).toEqual([{ label: "area-picker-1" }]));
    else expect(sent("area-picker-ready")).toEqual([]);
    expect(native.calls.some((call) => call.name === "area_picker_backdrop")).toBe(asks);
    const picture = screen.queryByTestId("area-backdrop") as HTMLImageElement | null;
    expect(picture?.getAttribute("src") ?? null).toBe(drawn ? "blob:backdrop" : null);
    if (drawn) {
      expect(made[0].type).toBe("image/png");
      // The picture is dimmed until an area is drawn; the area then shows it undimmed.
      expect(document.querySelector(".area-picker-shade")).not.toBeNull();
      drag([100, 100], [500, 300]);
      await waitFor(() => expect(lastRect()?.settled).toBe(true));
      expect(document.querySelector(".area-picker-shade")).toBeNull();
      expect(screen.getByTestId("area-backdrop")).toBeTruthy();
    }
  });
});
