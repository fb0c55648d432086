// The guide capture's pill on a Wayland desktop (./dev with-services --wayland [gnome]), in the desktop
// host and in Chromium: its line says which clicks become steps, and every text of the pill reads
// whole inside its 400 × 56 window.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const notice = "Wayland: only clicks in X11 programs are steps.";

interface PillFit {
  viewport: [number, number];
  line: string;
  // Texts and buttons cut short or outside the window.
  cut: string[];
}

const measure = `
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const viewport = [innerWidth, innerHeight];
  const cut = [...document.querySelectorAll(".sop-pill-headline, .sop-pill-line, .sop-pill button")]
    .filter((e) => { const r = e.getBoundingClientRect(); return e.scrollWidth > e.clientWidth || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight; })
    .map((e) => e.textContent.trim());
  return { viewport, line: document.querySelector(".sop-pill-line")?.textContent ?? "", cut };`;

function expectWhole(fit: PillFit) {
  expect(fit.viewport).toEqual([400, 56]);
  expect(fit.line).toBe(`0 steps ${notice}`);
  expect(fit.cut, "texts of the pill that do not fit").toEqual([]);
}

describe.skipIf(!process.env.TOVRENIC_TEST_WAYLAND)("the guide capture's pill on a Wayland desktop", () => {
  describe("in the desktop host", () => {
    let desktop: RunningDesktop;
    const call = (command: string, args: unknown = {}) =>
      desktop.evaluate<any>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

    beforeAll(async () => {
      desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
      await desktop.waitForWindow("main", (window) => window.xid !== 0);
      await desktop.waitFor("main", bridgeReady);
    }, 60_000);

    afterAll(async () => {
      await desktop?.stop();
    });

    test("reads whole", async () => {
      await call("start_sop_capture", { withoutAccessibility: false });
      try {
        await desktop.waitForWindow("sop-pill", (window) => window.visible && window.xid !== 0);
        await desktop.waitFor("sop-pill", `${bridgeReady} && document.querySelector(".sop-pill-line") !== null`);
        expectWhole(await desktop.evaluate<PillFit>("sop-pill", measure));
      } finally {
        await call("discard_sop_capture").catch(() => undefined);
      }
    });
  });

  describe("in Chromium", () => {
    let host: RunningHost;
    let main: Page;

    beforeAll(async () => {
      host = await startHost();
      main = await host.open("main");
    }, 60_000);

    afterAll(async () => {
      await host?.stop();
      await closeBrowser();
    });

    test("reads whole", async () => {
      await main.evaluate(() => (window as any).__TOVRENIC__.invoke("start_sop_capture", { withoutAccessibility: false }));
      try {
        const pill = await host.open("sop-pill");
        await pill.setViewportSize({ width: 400, height: 56 });
        await pill.waitForSelector(".sop-pill-line");
        expectWhole(await pill.evaluate(`(async () => {${measure}})()`));
      } finally {
        await main.evaluate(() => (window as any).__TOVRENIC__.invoke("discard_sop_capture")).catch(() => undefined);
      }
    });
  });
});
