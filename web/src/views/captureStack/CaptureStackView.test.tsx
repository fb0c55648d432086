import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { capture, recording } from "../../testing/captures";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { CaptureStackView } from "./CaptureStackView";
import type { GifMaker } from "./gifSettings";
import { durationText, gifFileName, previewHeight, type Capture, type StackView } from "./stackModel";

let native: ScriptedBridge;

function stack(cards: { capture: Capture; pinned?: boolean }[], members: Partial<StackView> = {}): StackView {
  return {
    cards: cards.map((c) => ({ capture: c.capture, pinned: c.pinned ?? false })),
    settings: { corner: "bottom-right", autoDismissSeconds: 0 },
    collapsed: false,
    ...members,
  };
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

const unused: GifMaker = () => new Promise(() => {});

async function shown(view: StackView, gifMaker: GifMaker = unused) {
  native.answer("capture_stack_view", { value: view });
  render(<CaptureStackView gifMaker={gifMaker} />);
  await flush();
}

const calls = (name: string) => native.calls.filter((c) => c.name === name).map((c) => c.payload);
const card = (title: string) => screen.getByRole("article", { name: title });
const preview = (title: string) => card(title).querySelector(".stack-preview")!;

beforeEach(() => {
  native = installScriptedBridge("capture-stack");
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

describe("card rules", () => {
  it.each([
    [1920, 1080, 131],
    [800, 2000, 168],
    [3000, 500, 84],
    [0, 1080, 145],
  ])("a %i × %i capture gets a preview %i pixels high", (width, height, expected) => {
    expect(previewHeight(width, height)).toBe(expected);
  });

  it.each([
    [0, "0:00"],
    [65_400, "1:05"],
    [59_500, "1:00"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
  ])("shows %i ms as %s", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it.each([
    ["/a/My Recording.mp4", "My-Recording.gif"],
    ["/a/..weird  name!!.mp4", "weird-name.gif"],
    ["/a/été.mp4", "t.gif"],
    ["/a/ééé.mp4", "Tovrenic-Recording.gif"],
    ["/a/clip.MP4", "clip.MP4.gif"],
  ])("names the GIF of %s %s", (path, name) => {
    expect(gifFileName(path)).toBe(name);
  });
});

describe("capture stack page", () => {
  it("shows the native view and replaces it on every change", async () => {
    await shown(stack([{ capture: capture() }]));
    expect(card("Shot")).toBeTruthy();
    expect(document.body.style.background).toBe("transparent");
    act(() => native.deliver("capture-stack-changed", stack([{ capture: capture({ id: "c2", title: "Other" }) }])));
    expect(screen.queryByRole("article", { name: "Shot" })).toBeNull();
    expect(card("Other")).toBeTruthy();
  });

  it("reports the column's height rounded up while expanded, with where each card lies", async () => {
    const measured = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ height: 230.4 } as DOMRect);
    const sizes = ["offsetLeft", "offsetTop", "offsetWidth", "offsetHeight"].map((name, i) =>
      vi.spyOn(HTMLElement.prototype, name as "offsetLeft", "get").mockReturnValue([12, 12, 232, 195][i]),
    );
    await shown(stack([{ capture: capture() }, { capture: capture({ id: "c2", title: "Second" }) }]));
    // jsdom gives every element the same offsets; a card's position adds those of its parents.
    const reported = (calls("set_capture_stack_size") as { height: number; parts: unknown[] }[]).at(-1)!;
    expect(reported.height).toBe(231);
    expect(reported.parts).toHaveLength(2);
    expect(reported.parts[0]).toMatchObject({ width: 232, height: 195 });
    measured.mockRestore();
    for (const size of sizes) size.mockRestore();
  });

  it("closes and pins a card at once and tells the native side", async () => {
    await shown(stack([{ capture: capture() }, { capture: capture({ id: "c2", title: "Second" }) }]));
    fireEvent.click(within(card("Second")).getByRole("button", { name: "Pin" }));
    expect(within(card("Second")).getByRole("button", { name: "Unpin" }).getAttribute("title")).toBe("Unpin");
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("article", { name: "Shot" })).toBeNull();
    expect(calls("pin_capture_card")).toEqual([{ id: "c2", pinned: true }]);
    expect(calls("close_capture_card")).toEqual([{ id: "c1" }]);
  });

  it("closes the card under the pointer on Escape", async () => {
    await shown(stack([{ capture: capture() }, { capture: capture({ id: "c2", title: "Second" }) }]));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(calls("close_capture_card")).toEqual([]);
    fireEvent.mouseEnter(card("Second"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(calls("close_capture_card")).toEqual([{ id: "c2" }]);
  });
});

describe("auto-dismiss", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });

  const tenSeconds = (cards: { capture: Capture; pinned?: boolean }[]) =>
    stack(cards, { settings: { corner: "bottom-right", autoDismissSeconds: 10 } });
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it("closes an unpinned card ten seconds after the pointer last left it and keeps a pinned one", async () => {
    await shown(tenSeconds([{ capture: capture() }, { capture: capture({ id: "p", title: "Pinned" }), pinned: true }]));
    await wait(6000);
    fireEvent.mouseEnter(card("Shot"));
    await wait(20_000);
    fireEvent.mouseLeave(card("Shot"));
    await wait(9999);
    expect(calls("close_capture_card")).toEqual([]);
    await wait(1);
    expect(calls("close_capture_card")).toEqual([{ id: "c1" }]);
    await wait(60_000);
    expect(card("Pinned")).toBeTruthy();
    expect(calls("close_capture_card")).toHaveLength(1);
  });

  it("after four captures a second apart, closes every unpinned card within 11 seconds of the last one", async () => {
    const shots = ["One", "Two", "Three", "Four"].map((title, at) => ({ capture: capture({ id: `s${at}`, title }), pinned: title === "Two" }));
    await shown(tenSeconds(shots.slice(0, 1)));
    for (let count = 2; count <= 4; count++) {
      await wait(1000);
      act(() => native.deliver("capture-stack-changed", tenSeconds(shots.slice(0, count))));
    }
    await wait(11_000);
    expect(calls("close_capture_card").map((payload) => (payload as { id: string }).id).sort()).toEqual(["s0", "s2", "s3"]);
    expect(screen.getAllByRole("article").map((element) => element.getAttribute("aria-label"))).toEqual(["Two"]);
  });

  it("never closes cards when the time is 0", async () => {
    await shown(stack([{ capture: capture() }]));
    await wait(600_000);
    expect(calls("close_capture_card")).toEqual([]);
  });

  it("keeps a card while its action runs or its GIF is being made", async () => {
    native.answer("save_screenshot", () => new Promise(() => {}));
    await shown(tenSeconds([{ capture: capture() }, { capture: recording({ kind: "gif", makingGif: true }) }]));
    fireEvent.mouseEnter(card("Shot"));
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "Save" }));
    fireEvent.mouseLeave(card("Shot"));
    await wait(60_000);
    expect(calls("close_capture_card")).toEqual([]);
  });
});

describe("gestures", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });

  function press(title: string, moves: [number, number][], release = true) {
    fireEvent.pointerDown(preview(title), { button: 0, clientX: 100, clientY: 100 });
    for (const [x, y] of moves) fireEvent.pointerMove(window, { clientX: 100 + x, clientY: 100 + y });
    if (release) {
      const [x, y] = moves[moves.length - 1];
      fireEvent.pointerUp(window, { clientX: 100 + x, clientY: 100 + y });
    }
  }

  it.each([
    ["a steep downward swipe released after 60 pixels collapses", [[2, 5], [10, 60]], true],
    ["one released after 59 pixels springs back", [[2, 5], [10, 59]], false],
  ] as const)("%s", async (_case, moves, collapses) => {
    await shown(stack([{ capture: capture() }]));
    press("Shot", moves as unknown as [number, number][]);
    act(() => vi.advanceTimersByTime(180));
    expect(calls("set_capture_stack_collapsed")).toEqual(collapses ? [{ collapsed: true }] : []);
    if (collapses) expect(screen.getByRole("button", { name: "Show 1 capture" }).title).toBe("Show the captures");
    else expect(card("Shot")).toBeTruthy();
  });

  it("lets the column follow a downward swipe", async () => {
    await shown(stack([{ capture: capture() }]));
    press("Shot", [[0, 8], [0, 40]], false);
    expect((document.querySelector(".stack-column") as HTMLElement).style.transform).toBe("translateY(40px)");
    fireEvent.pointerCancel(window);
    expect((document.querySelector(".stack-column") as HTMLElement).style.transform).toBe("");
  });

  it.each([
    ["sideways", [[7, 0]]],
    ["upward", [[0, -7]]],
    ["shallowly down", [[5, 6]]],
  ])("drags the file out when the press starts %s", async (_case, moves) => {
    await shown(stack([{ capture: capture() }, { capture: recording({ kind: "gif", makingGif: true, title: "Gif" }) }]));
    press("Shot", moves as [number, number][]);
    press("Gif", moves as [number, number][]);
    expect(calls("drag_capture")).toEqual([{ id: "c1" }]);
    expect(calls("set_capture_stack_collapsed")).toEqual([]);
  });

  it("does nothing below six pixels of travel", async () => {
    await shown(stack([{ capture: capture() }]));
    press("Shot", [[3, 4]]);
    expect(calls("drag_capture")).toEqual([]);
  });

  it("expands from the pill and pulses it for a card it has not shown", async () => {
    await shown(stack([{ capture: capture() }], { collapsed: true }));
    const pill = screen.getByRole("button", { name: "Show 1 capture" });
    expect(pill.classList.contains("stack-pulse")).toBe(false);
    act(() => native.deliver("capture-stack-changed", stack([{ capture: capture() }, { capture: capture({ id: "c2" }) }], { collapsed: true })));
    expect(screen.getByRole("button", { name: "Show 2 captures" }).classList.contains("stack-pulse")).toBe(true);
    act(() => vi.advanceTimersByTime(1400));
    expect(screen.getByRole("button", { name: "Show 2 captures" }).classList.contains("stack-pulse")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Show 2 captures" }));
    expect(calls("set_capture_stack_collapsed")).toEqual([{ collapsed: false }]);
    expect(screen.getAllByRole("article")).toHaveLength(2);
  });
});

describe("card actions", () => {
  it("copies and saves a screenshot and offers to show the saved copy", async () => {
    native.answer("save_screenshot", { value: "/home/u/Pictures/Shot.png" });
    await shown(stack([{ capture: capture() }]));
    fireEvent.mouseEnter(card("Shot"));
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "Copy" }));
    await flush();
    expect(within(card("Shot")).getByRole("button", { name: "Copied" })).toBeTruthy();
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "Save" }));
    await flush();
    expect(calls("copy_screenshot")).toEqual([{ path: capture().path }]);
    expect(within(card("Shot")).getByRole("status").textContent).toBe("Saved · show in file manager");
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "show in file manager" }));
    expect(calls("framework:opener.reveal_item")).toEqual([{ path: "/home/u/Pictures/Shot.png" }]);
  });

  it("shows a refused upload with a Sign in button that clears it", async () => {
    native.answer("upload_screenshot", { reject: "Sign in to share screenshots." });
    await shown(stack([{ capture: capture() }]));
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "Upload and copy link" }));
    await flush();
    expect(calls("upload_screenshot")).toEqual([{ path: capture().path, width: 1920, height: 1080 }]);
    const footer = within(card("Shot")).getByRole("status");
    expect(footer.textContent).toContain("Sign in to share screenshots.");
    fireEvent.click(within(footer).getByRole("button", { name: "Sign in" }));
    expect(calls("sign_in")).toEqual([{}]);
    expect(within(card("Shot")).queryByRole("status")).toBeNull();
  });

  it("keeps an uploaded screenshot's link and copies it the next time", async () => {
    native.answer("upload_screenshot", { value: { shareUrl: "https://share.example/s/1" } });
    await shown(stack([{ capture: capture({ width: 0, height: 0 }) }]));
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "Upload and copy link" }));
    await flush();
    expect(calls("upload_screenshot")).toEqual([{ path: capture().path, width: null, height: null }]);
    expect(within(card("Shot")).getByRole("status").textContent).toBe("Link copied · share.example/s/1");
    fireEvent.click(within(card("Shot")).getByRole("button", { name: "Copy link" }));
    await flush();
    expect(calls("copy_text")).toEqual([{ text: "https://share.example/s/1" }]);
  });

  it("sends a studio capture that was never exported to the main window instead of uploading it", async () => {
    native.answer("get_project", { value: { width: 1280, height: 720, published: null, cloud: null } });
    await shown(stack([{ capture: recording({ kind: "studio" }) }]));
    fireEvent.contextMenu(card("My Recording"));
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Copy",
      "Save As…",
      "Open in Studio",
      "Export in Studio to Share",
      "Show in File Manager",
      "Pin",
      "Close",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Export in Studio to Share" }));
    await flush();
    expect(calls("show_main")).toEqual([{ projectId: recording().projectId }]);
    expect(calls("upload_published")).toEqual([]);
  });

  it("uploads a recording's export with the project's size and copies the new link", async () => {
    native.answer("get_project", { value: { width: 1280, height: 720, published: { durationMs: 1 }, cloud: null } });
    native.answer("upload_published", { value: { cloud: { shareUrl: "https://share.example/v/9" } } });
    await shown(stack([{ capture: recording() }]));
    fireEvent.click(within(card("My Recording")).getByRole("button", { name: "Upload and copy link" }));
    await flush();
    expect(calls("upload_published")).toEqual([{ options: { id: recording().projectId, makePublic: true, width: 1280, height: 720 } }]);
    expect(calls("copy_text")).toEqual([{ text: "https://share.example/v/9" }]);
    expect(within(card("My Recording")).getByText("1:05")).toBeTruthy();
  });

  it("takes a project's cloud link as the card's link", async () => {
    native.answer("get_project", { value: { cloud: { shareUrl: "https://share.example/v/2" } } });
    await shown(stack([{ capture: recording() }]));
    expect(within(card("My Recording")).getByRole("button", { name: "Copy link" })).toBeTruthy();
  });

  it("refreshes an edited screenshot's preview and forgets its link", async () => {
    await shown(stack([{ capture: capture({ shareUrl: "https://share.example/s/1" }) }]));
    expect(within(card("Shot")).getByRole("button", { name: "Copy link" })).toBeTruthy();
    act(() => native.deliver("screenshot-edited", { path: "/elsewhere/Shot.png", width: 10, height: 10 }));
    expect(within(card("Shot")).getByRole("img").getAttribute("src")).not.toContain("?v=");
    act(() => native.deliver("screenshot-edited", { path: capture().path, fileName: "Shot.png", width: 800, height: 2000 }));
    expect(within(card("Shot")).getByRole("img").getAttribute("src")).toMatch(/\?v=1$/);
    expect((preview("Shot") as HTMLElement).style.height).toBe("168px");
    expect(within(card("Shot")).getByRole("button", { name: "Upload and copy link" })).toBeTruthy();
  });

  it("opens a screenshot for annotation on a double click", async () => {
    await shown(stack([{ capture: capture() }]));
    expect(preview("Shot").getAttribute("title")).toBe("Double-click to annotate");
    fireEvent.doubleClick(preview("Shot"));
    expect(calls("open_screenshot_editor")).toEqual([{ path: capture().path }]);
  });
});

describe("making a GIF", () => {
  const gif = (members: Partial<Capture> = {}) => recording({ kind: "gif", makingGif: true, title: "Gif", ...members });

  it("saves the GIF into the project and points the card at it", async () => {
    native.answer("save_export", { value: "/home/u/Videos/Tovrenic/p.tovrenic/exports/My-Recording.gif" });
    const maker = vi.fn<GifMaker>(async (_url, _settings, progress) => {
      progress(0.5);
      return new Uint8Array([0x47, 0x49, 0x46]);
    });
    localStorage.setItem("kestavo-gif-settings", JSON.stringify({ fps: 10, maxWidth: 640 }));
    await shown(stack([{ capture: gif() }]), maker);
    expect(maker.mock.calls[0][1]).toEqual({ fps: 10, maxWidth: 640, loops: 0, quality: 1 });
    const saved = native.calls.find((c) => c.name === "save_export")!;
    expect(saved.headers).toEqual({ "x-project-id": recording().projectId, "x-file-name": "My-Recording.gif" });
    expect(calls("capture_gif_ready")).toEqual([{ id: "r1", path: "/home/u/Videos/Tovrenic/p.tovrenic/exports/My-Recording.gif" }]);
    expect(within(card("Gif")).getByRole("img").getAttribute("src")).toContain(encodeURIComponent("My-Recording.gif"));
  });

  it("shows the progress and keeps Copy and Save off while the GIF is made", async () => {
    let report: (fraction: number) => void = () => {};
    await shown(stack([{ capture: gif() }]), (_u, _s, progress) => {
      report = progress;
      return new Promise(() => {});
    });
    act(() => report(0.424));
    expect(within(card("Gif")).getByText("Making the GIF… 42%")).toBeTruthy();
    fireEvent.mouseEnter(card("Gif"));
    expect((within(card("Gif")).getByRole("button", { name: "Copy" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(card("Gif")).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["a recording over five minutes", gif({ durationMs: 360_000 }), async () => new Uint8Array(1), "GIFs stop at 5 minutes. The recording is saved as an MP4 instead."],
    ["a maker that fails without a text", gif(), async () => Promise.reject({}), "The GIF could not be made; the MP4 is kept"],
    ["an unreadable recording", gif(), async () => Promise.reject(new Error("Could not read the recording")), "Could not read the recording"],
  ])("turns %s into a video card and says why", async (_case, item, maker, message) => {
    await shown(stack([{ capture: item }]), maker as GifMaker);
    expect(within(card("Gif")).getByRole("status").textContent).toBe(message);
    expect(calls("capture_gif_ready")).toEqual([{ id: "r1", path: null }]);
    expect(within(card("Gif")).getByRole("button", { name: "Edit in Studio" })).toBeTruthy();
    expect(card("Gif").querySelector("video")).not.toBeNull();
  });

  it("drops the work without a report when the card goes away", async () => {
    let finish: (bytes: Uint8Array) => void = () => {};
    await shown(stack([{ capture: gif() }]), () => new Promise((resolve) => (finish = resolve)));
    act(() => native.deliver("capture-stack-changed", stack([])));
    finish(new Uint8Array(1));
    await flush();
    expect(calls("save_export")).toEqual([]);
    expect(calls("capture_gif_ready")).toEqual([]);
  });
});
