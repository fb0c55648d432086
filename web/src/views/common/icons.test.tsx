import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Icon, iconNames } from "./icons";
import { MainView } from "../main/MainView";
import { ControlBar } from "../teleprompter/ControlBar";
import { CaptureStackView } from "../captureStack/CaptureStackView";
import { capture } from "../../testing/captures";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import { answerEditableProject } from "../../testing/projects";
import { loadPlatformInfo } from "../../shell/platform";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.restoreAllMocks();
});

// A pictograph shows as an empty box on a desktop without an emoji font, so the page draws its
// icons and none of its text may hold one: no emoji, and nothing from the blocks of arrows,
// technical signs, shapes, dingbats and enclosed letters that stood in for icons, but for the
// arrow that reads as a word in a sentence ("New recording → Start an SOP capture").
const pictograph = /\p{Extended_Pictographic}|[\u2190-\u2191\u2193-\u2BFF\u{1F000}-\u{1FFFF}]/u;

function pictographsIn(root: Node): string[] {
  const found: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (pictograph.test(node.textContent ?? "")) found.push(node.textContent ?? "");
  }
  return found;
}

describe("Icon", () => {
  it.each(iconNames)("draws %s as a hidden SVG with a shape on the 24-unit grid", (name) => {
    const { container } = render(<Icon name={name} />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.classList.contains("tv-icon")).toBe(true);
    expect(svg.querySelectorAll("path, circle, rect").length).toBeGreaterThan(0);
    expect(container.textContent).toBe("");
  });

  it("turns when asked and takes a size and a class", () => {
    const { container } = render(<Icon name="spinner" spin size={20} className="busy" />);
    const svg = container.querySelector("svg")!;
    expect([...svg.classList]).toEqual(["tv-icon", "tv-icon-spinner", "tv-icon-spin", "busy"]);
    expect(svg.getAttribute("width")).toBe("20");
  });
});

describe("the page's screens hold no pictographs", () => {
  it("in the library, the editor, the settings, the transcripts and a guide review", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const native = installScriptedBridge();
    // The page names keys as this desktop does, once it knows the system.
    native.answer("platform_info", { value: { os: "linux", features: {} } });
    await loadPlatformInfo();
    answerEditableProject(native);
    native.answer("list_transcripts", { value: [] });
    native.answer("get_sop_draft", {
      value: {
        capture: { events: [] },
        document: { version: 1, title: "Pay an invoice", blocks: [] },
        revision: 2,
        dir: "/d",
        assetsDir: "/d/assets",
      },
    });
    render(<MainView />);
    const seen: Record<string, string[]> = {};

    await screen.findByRole("button", { name: "Open" });
    seen.library = pictographsIn(document.body);

    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await screen.findByRole("region", { name: "Editor" });
    seen.editor = pictographsIn(document.body);

    await waitFor(() => expect(native.listeners("open-settings")).toBe(1));
    act(() => native.deliver("open-settings", { section: "general" }));
    await screen.findByRole("navigation", { name: "Settings sections" });
    seen.settings = pictographsIn(document.body);
    // Every section's entry in the list has its drawn icon.
    expect(document.querySelectorAll(".settings-nav-item svg.tv-icon").length).toBe(13);

    fireEvent.click(screen.getAllByRole("button", { name: /Library/ })[0]);
    fireEvent.click(await screen.findByRole("button", { name: /Library/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Transcripts" }));
    seen.transcripts = pictographsIn(document.body);

    act(() => native.deliver("open-sop", { id: "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24" }));
    await screen.findByRole("textbox", { name: "SOP title" });
    seen.guide = pictographsIn(document.body);

    expect(seen).toEqual({ library: [], editor: [], settings: [], transcripts: [], guide: [] });
  }, 20_000);

  it("in the teleprompter's controls", () => {
    const none = () => {};
    render(
      <ControlBar
        autoScroll
        playing={false}
        wordsPerMinute={140}
        timeLeft="1:00 left"
        onToggle={none}
        onStart={none}
        onBack={none}
        onForward={none}
        onSlower={none}
        onFaster={none}
        onSmaller={none}
        onLarger={none}
      />,
    );
    expect(pictographsIn(document.body)).toEqual([]);
    expect(screen.getByRole("button", { name: "Start scrolling" }).querySelector("svg.tv-icon-play")).not.toBeNull();
  });

  it("in the capture cards, and the drawn icons stand where the pictographs stood", async () => {
    const native = installScriptedBridge("capture-stack");
    const shot = capture();
    const video = capture({ id: "r1", kind: "video", projectId: "8c3e9d2a-1f4b-4c6d-9e8f-0a1b2c3d4e5f", durationMs: 65_000 });
    native.answer("capture_stack_view", {
      value: {
        cards: [
          { capture: shot, pinned: false },
          { capture: video, pinned: true },
        ],
        settings: { corner: "bottom-right", autoDismissSeconds: 0 },
        collapsed: false,
      },
    });
    render(<CaptureStackView gifMaker={() => new Promise(() => {})} />);
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Close" }).length).toBe(2));
    expect(pictographsIn(document.body)).toEqual([]);
    for (const close of screen.getAllByRole("button", { name: "Close" })) expect(close.querySelector("svg.tv-icon-close")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Unpin" }).querySelector("svg.tv-icon-pin")).not.toBeNull();
  });
});
