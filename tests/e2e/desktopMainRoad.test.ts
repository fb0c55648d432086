// The main road in the desktop host, driven the way a person uses it: the recorder bar is moved
// with the mouse and remembers where it was put, its menus can be read, a three-second recording
// is stopped with a click on the bar, its card opens the editor, whose preview shows and plays
// the recording, and a cut is exported to a file that plays for the length the cut leaves.
import type { ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  boxInside,
  clickBarStop,
  colourDistance,
  colouredTerminal,
  commonestColour,
  dragWindowBy,
  elementBox,
  pixelsOf,
  screenBox,
  screenshot,
  startWithRecorderBar,
  until,
  visibleWindowsOf,
  x11,
  type Box,
  type Rgb,
  type RunningDesktop,
} from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { probe, streamOf } from "./support/media";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
// What is on the recorded display: a terminal of one colour.
const recordedColour: Rgb = [0xc0, 0x40, 0x90];
const interactive = "button, a[href], input, select, textarea";

interface DisplayInfo extends Box {
  id: number;
  isMain: boolean;
}

interface BarPosition {
  x: number;
  y: number;
}

describe.skipIf(!hasDisplay)("the main road on the desktop", () => {
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let terminal: ChildProcess | undefined;
  let shots: string;
  let main: DisplayInfo;

  const invoke = <T = unknown>(label: string, command: string, args: unknown = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const windowOf = async (label: string) => (await desktop.windows()).find((window) => window.label === label);
  const boxOf = async (label: string) => screenBox((await desktop.waitForWindow(label, (window) => window.xid !== 0)).xid);
  const click = (label: string, selector: string) =>
    desktop.evaluate(label, `document.querySelector(${JSON.stringify(selector)}).click(); return true`);
  const clickButton = (label: string, text: string) =>
    desktop.evaluate(
      label,
      `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)}); b.click(); return true`,
    );
  const rememberedBar = (): BarPosition | undefined => {
    const file = join(desktop.home, ".config", "com.tovrenic.desktop", "capture-prefs.json");
    if (!existsSync(file)) return undefined;
    return JSON.parse(readFileSync(file, "utf8")).barPositions?.[String(main.id)];
  };

  // Drags the bar by (dx, dy) from a place of it that is no control, as a person moves the window.
  async function dragBar(dx: number, dy: number): Promise<void> {
    const grip = await desktop.evaluate<{ x: number; y: number } | null>(
      "recorder",
      `const r = document.querySelector(".bar").getBoundingClientRect();
      for (let y = r.top + 4; y < r.bottom - 4; y += 4)
        for (let x = r.left + 4; x < r.right - 4; x += 4) {
          const at = document.elementFromPoint(x, y);
          if (at && at.closest(".bar") && !at.closest(${JSON.stringify(interactive)})) return { x: Math.round(x), y: Math.round(y) };
        }
      return null`,
    );
    expect(grip, "a place of the bar that is not a control").not.toBeNull();
    const { xid } = await desktop.waitForWindow("recorder", (window) => window.xid !== 0);
    await dragWindowBy(xid, grip!, dx, dy);
  }

  beforeAll(async () => {
    release = await holdKeyboard();
    shots = mkdtempSync(join(tmpdir(), "tovrenic-main-road-"));
    desktop = await startWithRecorderBar();
    const displays = await invoke<DisplayInfo[]>("recorder", "list_displays");
    main = displays.find((display) => display.isMain) ?? displays[0];
    // The bar and the recording go to the display under the pointer.
    x11("xdotool", "mousemove", "--sync", String(main.x + 200), String(main.y + 200));
    await invoke("recorder", "show_recorder", { mode: "studio" });
    await desktop.waitFor("recorder", `return [...document.querySelectorAll("button")].some((b) => /Record in Studio Mode/.test(b.textContent ?? ""))`);
    await until("the bar showing", async () => (await windowOf("recorder"))?.visible);
  }, 60_000);

  afterAll(async () => {
    terminal?.kill();
    await desktop?.stop();
    await release?.();
    if (shots && !process.env.TOVRENIC_KEEP_SHOTS) rmSync(shots, { recursive: true, force: true });
  });

  test("dragging the bar moves it by as much as the pointer moved, and the place is remembered", { timeout: 60_000 }, async () => {
    // Up and to the left first, away from the display's bottom edge, so that the second drag has room.
    const start = await boxOf("recorder");
    await dragBar(-300, -400);
    await until("the first drag", async () => {
      const now = await boxOf("recorder");
      return now.x === start.x - 300 && now.y === start.y - 400;
    });
    const first = await until("remembering the first place", () => {
      const remembered = rememberedBar();
      return remembered && remembered.y === start.y + start.height - 400 - main.y ? remembered : undefined;
    });

    const before = await boxOf("recorder");
    await dragBar(200, 100);
    await until("the second drag", async () => {
      const now = await boxOf("recorder");
      return now.x === before.x + 200 && now.y === before.y + 100;
    });
    expect(await boxOf("recorder")).toEqual({ ...before, x: before.x + 200, y: before.y + 100 });
    expect(await until("remembering the second place", () => {
      const remembered = rememberedBar();
      return remembered && remembered.x !== first.x ? remembered : undefined;
    })).toEqual({ x: first.x + 200, y: first.y + 100 });
  });

  test("a menu of the bar shows its text in a colour that differs from its background", async () => {
    const bar = await boxOf("recorder");
    const menu = await elementBox(desktop, "recorder", '.bar select[aria-label="Microphone"]');
    const shot = screenshot(join(shots, "menu.png"));
    // Inside the menu's border.
    const pixels = pixelsOf(shot, { x: bar.x + menu.x + 3, y: bar.y + menu.y + 3, width: menu.width - 6, height: menu.height - 6 });
    const background = commonestColour(pixels);
    const lettering = pixels.filter((pixel) => colourDistance(pixel, background) > 80).length;
    expect(lettering, `pixels standing out from the menu's rgb(${background.join(", ")})`).toBeGreaterThan(30);
  });

  test("a three-second recording, stopped on the bar, opens in the editor, plays, and exports a cut", { timeout: 180_000 }, async () => {
    terminal = colouredTerminal(main, recordedColour);
    await until("the terminal appearing", () => visibleWindowsOf(terminal!.pid!).length > 0);
    await invoke("recorder", "show_recorder", { mode: "studio" });
    await desktop.waitFor("recorder", `return [...document.querySelectorAll("button")].some((b) => /Record in Studio Mode/.test(b.textContent ?? ""))`);
    await desktop.evaluate("recorder", `[...document.querySelectorAll("button")].find((b) => /Record in Studio Mode/.test(b.textContent ?? "")).click(); return true`);
    await desktop.waitFor("recorder", `return document.querySelector("[data-testid=compact-bar] .bar-stop:not([disabled])") !== null`, 20_000);
    const { projectId } = await invoke<{ projectId: string }>("recorder", "recording_state");
    await new Promise((resolve) => setTimeout(resolve, 3000));

    // The Stop control lies on the display, and a click there stops the recording.
    const at = await clickBarStop(desktop);
    expect(boxInside({ ...at, width: 1, height: 1 }, main), `Stop at ${JSON.stringify(at)}`).toBe(true);
    await until("the recording stopping", async () => (await invoke("recorder", "recording_state")) === null, 20_000);

    // The recording's card opens it in the editor.
    await desktop.waitFor("capture-stack", `${bridgeReady} && document.querySelector('button[aria-label="Edit in Studio"]') !== null`, 20_000);
    await click("capture-stack", 'button[aria-label="Edit in Studio"]');
    await desktop.waitFor("main", `return document.querySelector('section.editor[data-project-id="${projectId}"]') !== null`, 20_000);
    await until("the main window showing", async () => (await windowOf("main"))?.visible);
    const video = `document.querySelector("video[aria-label=Recording]")`;
    const loaded = await desktop.waitFor<{ state: number; error: number | null } | null>(
      "main",
      `const v = ${video}; return v && (v.readyState >= 2 || v.error) ? { state: v.readyState, error: v.error ? v.error.code : null } : null`,
      20_000,
    );
    expect(loaded).toEqual({ state: expect.any(Number), error: null });

    // The preview shows the recorded display, not the editor's background. The first frames after
    // the window is mapped may still be its empty background.
    const window = await boxOf("main");
    const canvas = await elementBox(desktop, "main", "canvas[aria-label='Edited picture']");
    expect(canvas.width).toBeGreaterThan(100);
    const middle = {
      x: window.x + canvas.x + canvas.width * 0.3,
      y: window.y + canvas.y + canvas.height * 0.2,
      width: canvas.width * 0.4,
      height: canvas.height * 0.4,
    };
    let seen: Rgb = [0, 0, 0];
    const share = () => {
      const preview = pixelsOf(screenshot(join(shots, "preview.png")), middle);
      seen = commonestColour(preview);
      return preview.filter((pixel) => colourDistance(pixel, recordedColour) <= 16).length / preview.length;
    };
    await until("the preview showing the recording", () => share() > 0.8, 15_000).catch((error) => {
      throw new Error(`${error.message}; the preview's commonest colour is rgb(${seen.join(", ")})`);
    });

    // It plays.
    await click("main", ".preview-controls button[aria-label=Play]");
    await desktop.waitFor("main", `return ${video}.currentTime > 0.5`, 15_000);
    await click("main", ".preview-controls button[aria-label=Pause]");

    // A cut of one second, then Export.
    await clickButton("main", "Cut");
    for (const [field, seconds] of [["end", "1.5"], ["start", "0.5"]]) {
      await desktop.evaluate(
        "main",
        `const input = document.querySelector('input[aria-label="Cut 1 ${field}"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(seconds)});
        input.dispatchEvent(new Event("input", { bubbles: true }));
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
        return true`,
      );
    }
    await desktop.waitFor("main", `return document.querySelector('input[aria-label="Cut 1 start"]').value === "0.50" && document.querySelector('input[aria-label="Cut 1 end"]').value === "1.50"`);
    await clickButton("main", "Export…");
    await desktop.waitFor("main", `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Export to project")`);
    await clickButton("main", "Export to project");
    const folder = join(desktop.home, "Videos", "Tovrenic", `${projectId}.tovrenic`);
    const exports = join(folder, "exports");
    const exported = await until(
      "the export",
      async () => {
        const unreadable = await desktop.evaluate<boolean>("main", `return document.body.textContent.includes("could not be read")`);
        if (unreadable) throw new Error("the export could not read the recording");
        const files = existsSync(exports) ? readdirSync(exports).filter((name) => name.endsWith(".mp4")) : [];
        return files.length > 0 && (await desktop.evaluate<boolean>("main", `return document.body.textContent.includes("Saved in the project's exports folder")`))
          ? join(exports, files[0])
          : undefined;
      },
      120_000,
    );
    const source = Number(probe(join(folder, "screen.mp4")).format.duration);
    const probed = probe(exported);
    expect(streamOf(probed, "video").codec_name).toBe("h264");
    expect(Number(streamOf(probed, "video").nb_read_frames)).toBeGreaterThan(0);
    expect(Math.abs(Number(probed.format.duration) - (source - 1))).toBeLessThanOrEqual(0.1);
  });
});
