// The main window's library in WebKitGTK on the test X server, as a person sees it: a recording
// made on the bar appears in the open library without Refresh, and the program asks its questions
// in its own dark dialog that reads well, not in a window of the web engine's.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { colourDistance, commonestColour, pixelsOf, screenBox, screenshot, startDesktop, until, x11, type Box, type Rgb, type RunningDesktop } from "./support/desktop";
import { png, writeCapturedDraft } from "./support/guideDraft";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const draftId = "5d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";

interface DisplayInfo extends Box {
  id: number;
  isMain: boolean;
}

// Relative luminance, 0 for black to 1 for white.
function luminance([r, g, b]: Rgb): number {
  const linear = (value: number) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

const contrast = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

// The X windows whose title contains `name`.
function windowsNamed(name: string): string[] {
  try {
    return x11("xdotool", "search", "--onlyvisible", "--name", name).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

describe.skipIf(!hasDisplay)("the library on the desktop", () => {
  let desktop: RunningDesktop;
  let shots: string;

  const invoke = <T = unknown>(label: string, command: string, args: unknown = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  // Where an element of the main window lies on the screen, or null when it is not there.
  async function onScreen(selector: string): Promise<Box | null> {
    const main = (await desktop.windows()).find((window) => window.label === "main");
    if (!main?.visible || !main.xid) return null;
    const inside = await desktop.evaluate<Box | null>(
      "main",
      `const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height }`,
    );
    if (!inside) return null;
    const place = screenBox(main.xid);
    const scale = place.width / (await desktop.evaluate<number>("main", "return window.innerWidth"));
    return { x: place.x + inside.x * scale, y: place.y + inside.y * scale, width: inside.width * scale, height: inside.height * scale };
  }

  beforeAll(async () => {
    shots = mkdtempSync(join(tmpdir(), "tovrenic-library-"));
    desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
      prepare: (home) => {
        writeCapturedDraft(home, draftId, { version: 1, title: "Pay an invoice", blocks: [{ id: "step-aaaaaaaaaaaa", kind: "step", text: "Open **Invoices**", image: { assetId: "shot-1", width: 320, height: 200, viewMode: "full" } }] }, { "shot-1": png(320, 200) });
      },
    });
    await desktop.waitFor("main", bridgeReady);
    await desktop.waitFor("recorder", bridgeReady);
    await desktop.show("main");
    await desktop.waitForWindow("main", (window) => window.visible && window.xid !== 0);
    await desktop.waitFor("main", `return document.querySelector("section.library") !== null`);
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    if (!process.env.TOVRENIC_KEEP_SHOTS) rmSync(shots, { recursive: true, force: true });
  });

  test("a recording made on the bar shows in the open library without Refresh, and goes when it is deleted", { timeout: 90_000 }, async () => {
    await desktop.waitFor("main", `return document.querySelector(".library-empty") !== null`);
    const displays = await invoke<DisplayInfo[]>("recorder", "list_displays");
    const display = displays.find((entry) => entry.isMain) ?? displays[0];
    await invoke("recorder", "start_recording", {
      options: { displayId: display.id, systemAudio: false, microphone: false, camera: false, quick: false },
    });
    const { projectId } = await invoke<{ projectId: string }>("recorder", "recording_state");
    await invoke("recorder", "stop_recording");
    await desktop.show("main");
    const card = `li[data-project-id="${projectId}"]`;
    const shown = await until("the new recording showing in the library", async () => {
      const box = await onScreen(card);
      return box && box.width > 100 && box.height > 20 ? box : null;
    });
    const { title } = await invoke<{ title: string }>("main", "get_project", { id: projectId });
    expect(await desktop.evaluate<string>("main", `return document.querySelector(${JSON.stringify(card)}).textContent`)).toContain(title);
    expect(shown.y, "the card lies inside the window").toBeGreaterThanOrEqual(0);

    // Deleted by another window (an agent, the capture card): it leaves the list too.
    await invoke("recorder", "delete_project", { id: projectId });
    await until("the deleted recording leaving the library", async () => (await onScreen(card)) === null);
  });

  test("a screenshot taken on the bar shows in the library with its picture", { timeout: 60_000 }, async () => {
    const saved = await invoke<{ path: string }>("recorder", "take_screenshot", { source: null, name: "Library check" });
    await desktop.show("main");
    const card = `li[data-screenshot-path=${JSON.stringify(saved.path)}]`;
    await until("the screenshot showing in the library", async () => {
      const box = await onScreen(card);
      return box && box.width > 100 && box.height > 20;
    });
    await desktop.waitFor("main", `const img = document.querySelector(${JSON.stringify(card + " img")}); return img.complete && img.naturalWidth > 0`);
    expect(await desktop.evaluate<string>("main", `return document.querySelector(${JSON.stringify(card)}).textContent`)).toContain("Library check");
  });

  test("moving a draft to the Trash asks in the program's dark dialog, whose text stands out", { timeout: 60_000 }, async () => {
    const options = `button[aria-label="Options for Pay an invoice"]`;
    await until("the draft showing", async () => (await onScreen(options)) !== null);
    await desktop.evaluate("main", `document.querySelector(${JSON.stringify(options)}).click(); return true`);
    await desktop.evaluate(
      "main",
      `[...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === "Move to Trash").click(); return true`,
    );
    const dialog = await until("the question showing", async () => {
      const box = await onScreen(`[role=alertdialog]`);
      return box && box.width > 200 ? box : null;
    });
    await desktop.evaluate("main", "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true");
    const file = screenshot(join(shots, "question.png"));
    expect(windowsNamed("JavaScript"), "a window of the web engine's own").toEqual([]);

    const pixels = pixelsOf(file, { x: dialog.x + 8, y: dialog.y + 8, width: dialog.width - 16, height: dialog.height - 16 });
    const background = commonestColour(pixels);
    expect(luminance(background), `the dialog's background rgb(${background.join(", ")})`).toBeLessThan(0.1);
    const lettering = pixels.filter((pixel) => contrast(luminance(pixel), luminance(background)) >= 4.5).length;
    expect(lettering, "pixels of lettering that stand out from the dialog").toBeGreaterThan(300);
    const screenAround = commonestColour(pixelsOf(file, { x: dialog.x - 30, y: dialog.y, width: 20, height: dialog.height }));
    expect(colourDistance(screenAround, [255, 255, 255]), "the page around the dialog is not white").toBeGreaterThan(100);

    // Cancel keeps the draft, and the dialog goes.
    await desktop.evaluate("main", `[...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === "Cancel").click(); return true`);
    await until("the question closing", async () => (await onScreen(`[role=alertdialog]`)) === null);
    expect(await onScreen(options)).not.toBeNull();
  });

  test("the guide's export formats show each name above its description", { timeout: 60_000 }, async () => {
    await desktop.waitFor(
      "main",
      `const card = [...document.querySelectorAll(".sop-draft-open")].find((open) => open.querySelector("h3")?.textContent === "Pay an invoice");
      if (!card) return false;
      card.click();
      return true`,
    );
    await desktop.waitFor("main", `return document.querySelector("button[data-sop-export]:not([disabled])") !== null`);
    await desktop.evaluate("main", `document.querySelector("button[data-sop-export]").click(); return true`);
    await until("the export formats showing", async () => (await onScreen(".sop-export-formats button")) !== null);
    const formats = await desktop.evaluate<{ name: string; nameBottom: number; descriptionTop: number; descriptionLeft: number; nameLeft: number }[]>(
      "main",
      `return [...document.querySelectorAll(".sop-export-formats button")].map((button) => {
        const name = button.querySelector("strong").getBoundingClientRect();
        const description = button.querySelector("span").getBoundingClientRect();
        return { name: button.querySelector("strong").textContent, nameBottom: name.bottom, descriptionTop: description.top, nameLeft: name.left, descriptionLeft: description.left };
      })`,
    );
    expect(formats.length).toBeGreaterThan(5);
    for (const format of formats) {
      expect(format.descriptionTop, `${format.name}'s description starts below its name`).toBeGreaterThanOrEqual(format.nameBottom - 0.5);
      expect(Math.abs(format.descriptionLeft - format.nameLeft), `${format.name}'s description lines up with its name`).toBeLessThan(1);
    }
  });
});
