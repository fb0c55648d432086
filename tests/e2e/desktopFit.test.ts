// The small windows in WebKitGTK on the test X server, as a person sees them: each shows all of its
// controls inside the window, on one line where it is a pill, with no scroll bars.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startWithRecorderBar, until, type RunningDesktop } from "./support/desktop";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

interface Fit {
  viewport: { width: number; height: number };
  client: { width: number; height: number };
  scroll: { width: number; height: number };
  // Controls whose box leaves the window, by their text.
  outside: string[];
  // Texts that take more than one line, or are cut short, where the view wants them whole on one.
  wrapped: string[];
}

// What the window's page shows of itself: its size, how far it scrolls, and which of its buttons
// and one-line texts do not fit.
const measure = (oneLine: string) => `
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const root = document.scrollingElement;
  const viewport = { width: window.innerWidth, height: window.innerHeight };
  const outside = [...document.querySelectorAll("button, select, a, [role=alertdialog] p")]
    .filter((e) => e.getClientRects().length > 0)
    .filter((e) => { const r = e.getBoundingClientRect(); return r.left < -0.5 || r.top < -0.5 || r.right > viewport.width + 0.5 || r.bottom > viewport.height + 0.5; })
    .map((e) => e.textContent.trim() || e.getAttribute("aria-label"));
  const lines = (e) => {
    const range = document.createRange();
    range.selectNodeContents(e);
    const tops = [];
    for (const r of range.getClientRects()) if (r.width > 0 && !tops.some((top) => Math.abs(top - r.top) < r.height / 2)) tops.push(r.top);
    return tops.length;
  };
  const wrapped = [...document.querySelectorAll(${JSON.stringify(oneLine)})]
    .filter((e) => lines(e) > 1 || e.scrollWidth > e.clientWidth + 1)
    .map((e) => e.textContent.trim());
  // Scroll bars take their room from the page: its client area is then smaller than the window.
  return { viewport, client: { width: root.clientWidth, height: root.clientHeight }, scroll: { width: root.scrollWidth, height: root.scrollHeight }, outside, wrapped };`;

function expectFits(fit: Fit, what: string) {
  expect(fit.outside, `controls of ${what} outside its ${fit.viewport.width}×${fit.viewport.height} window`).toEqual([]);
  expect(fit.wrapped, `texts of ${what} on more than one line`).toEqual([]);
  expect(fit.client, `the room ${what} leaves beside scroll bars`).toEqual(fit.viewport);
}

describe.skipIf(!hasDisplay)("the small windows fit what they show", () => {
  let desktop: RunningDesktop;
  const invoke = <T = unknown>(label: string, command: string, args: unknown = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  beforeAll(async () => {
    desktop = await startWithRecorderBar();
    await desktop.waitFor("main", bridgeReady);
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
  });

  test.each(["screenshot", "record"])("the bar's %s view", async (mode) => {
    await invoke("recorder", "show_recorder", { mode });
    await desktop.waitForWindow("recorder", (window) => window.visible && window.xid !== 0);
    const view = mode === "screenshot" ? "Area" : "Record";
    await desktop.waitFor("recorder", `return [...document.querySelectorAll(".bar button")].some((b) => b.textContent.includes(${JSON.stringify(view)}))`);
    // The window follows the bar's size a moment after it lays out.
    const fit = await desktop.waitFor<Fit>(
      "recorder",
      `const fit = await (async () => {${measure(".bar-never")}})(); return fit.client.width === fit.viewport.width && fit.client.height === fit.viewport.height && fit.outside.length === 0 ? fit : (window.lastFit = fit, null)`,
    ).catch(async () => desktop.evaluate<Fit>("recorder", "return window.lastFit"));
    expectFits(fit, `the bar's ${mode} view`);
    await invoke("recorder", "hide_recorder");
  });

  test("the recording bar asks whether to discard within its window, and discards when told", { timeout: 60_000 }, async () => {
    await invoke("recorder", "show_recorder", { mode: "record" });
    await desktop.waitFor("recorder", `return [...document.querySelectorAll(".bar button")].some((b) => /Record Video/.test(b.textContent))`);
    await desktop.evaluate("recorder", `[...document.querySelectorAll(".bar button")].find((b) => /Record Video/.test(b.textContent)).click(); return true`);
    await desktop.waitFor("recorder", `return document.querySelector("[data-testid=compact-bar] button:not([disabled])") !== null`, 20_000);
    await desktop.evaluate("recorder", `[...document.querySelectorAll("[data-testid=compact-bar] button")].find((b) => b.textContent === "Discard recording").click(); return true`);
    await desktop.waitFor("recorder", `return document.querySelector("[role=alertdialog]") !== null`);
    const fit = await desktop.waitFor<Fit>(
      "recorder",
      `const fit = await (async () => {${measure(".never")}})(); return fit.outside.length === 0 ? fit : (window.lastFit = fit, null)`,
    ).catch(async () => desktop.evaluate<Fit>("recorder", "return window.lastFit"));
    expectFits(fit, `the discard question in ${JSON.stringify(fit.viewport)}`);
    await desktop.evaluate("recorder", `[...document.querySelectorAll("[role=alertdialog] button")].find((b) => b.textContent === "Discard").click(); return true`);
    await until("the recording going", async () => (await invoke("recorder", "recording_state")) === null);
  });

  test("the guide capture's pill", async () => {
    await invoke("main", "start_sop_capture", { withoutAccessibility: false });
    try {
      await desktop.waitForWindow("sop-pill", (window) => window.visible && window.xid !== 0);
      await desktop.waitFor("sop-pill", `${bridgeReady} && document.querySelector(".sop-pill-buttons") !== null`);
      // 400 by 56 in the page's own units.
      expect(await desktop.evaluate<number[]>("sop-pill", "return [innerWidth, innerHeight]")).toEqual([400, 56]);
      expectFits(await desktop.evaluate<Fit>("sop-pill", measure(".sop-pill-headline, .sop-pill button")), "the pill");
    } finally {
      await invoke("main", "discard_sop_capture").catch(() => undefined);
    }
  });

  // Boxes of the page's elements that `selector` finds.
  const boxes = (label: string, selector: string) =>
    desktop.evaluate<{ x: number; y: number; width: number; height: number; right: number; bottom: number; text: string }[]>(
      label,
      `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom, text: e.textContent.trim() }; })`,
    );

  test("the settings' server fields show the whole address under their names, and a token's row keeps its parts apart", async () => {
    await invoke("main", "create_local_mcp_token", { name: "Claude Code" });
    await desktop.show("main");
    await desktop.waitForWindow("main", (window) => window.visible && window.xid !== 0);
    await desktop.evaluate("main", `document.querySelector(".main-settings-button").click(); return true`);
    await desktop.waitFor("main", `return document.querySelector("#settings-server input") !== null && document.querySelector("[data-token]") !== null`);

    const fields = await desktop.evaluate<{ name: string; labelBottom: number; inputTop: number; cut: boolean }[]>(
      "main",
      `return [...document.querySelectorAll("#settings-server .settings-field")].map((field) => {
        const input = field.querySelector("input");
        const range = document.createRange();
        range.selectNodeContents(field.firstChild);
        return { name: field.firstChild.textContent.trim(), labelBottom: range.getBoundingClientRect().bottom, inputTop: input.getBoundingClientRect().top, cut: input.scrollWidth > input.clientWidth + 1 };
      })`,
    );
    expect(fields.map((field) => field.name)).toEqual(["Tovrenic web address", "Convex deployment URL"]);
    for (const field of fields) {
      expect(field.cut, `the address in ${field.name} is cut off`).toBe(false);
      expect(field.inputTop, `${field.name} stands above its field`).toBeGreaterThanOrEqual(field.labelBottom - 0.5);
    }

    const parts = await boxes("main", "[data-token] > span");
    expect(parts.length).toBe(3);
    for (let i = 1; i < parts.length; i++) {
      const [before, after] = [parts[i - 1], parts[i]];
      const apart = after.x - before.right >= 4 || after.y >= before.bottom;
      expect(apart, `"${before.text}" runs into "${after.text}"`).toBe(true);
    }
  });

  test("the window picker for a screenshot says capture, on the program's dark background", async () => {
    await invoke("recorder", "open_window_picker", { purpose: "screenshot" });
    await desktop.waitForWindow("window-picker", (window) => window.visible && window.xid !== 0);
    await desktop.waitFor("window-picker", `${bridgeReady} && document.querySelector(".picker h1") !== null`);
    expect(await desktop.evaluate<string>("window-picker", `return document.querySelector(".picker h1").textContent`)).toBe("Choose a window to capture");
    const colours = await desktop.evaluate<string[]>(
      "window-picker",
      `return [document.querySelector(".picker"), document.querySelector(".picker-header")].map((e) => getComputedStyle(e).backgroundColor)`,
    );
    for (const colour of colours) {
      const [r, g, b] = (colour.match(/\d+/g) ?? []).map(Number);
      expect(Math.max(r, g, b), `background ${colour}`).toBeLessThan(80);
    }
    // The Escape closes the window, which may take this answer with it.
    await desktop
      .evaluate("window-picker", `setTimeout(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))); return true`)
      .catch(() => undefined);
  });
});
