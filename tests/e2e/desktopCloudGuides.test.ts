// The guides on Tovrenic in the desktop program under the test X server: a guide made elsewhere
// shows in the library's "On Tovrenic" section of the WebKitGTK main window, opens in the cloud
// guide editor, an edit of its step is saved once with the next revision, and a save by another
// client meanwhile brings the conflict bar, whose "Load latest" shows the other text.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { draftGuideRow, guideDocument } from "./support/cloudGuideRows";
import { until, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { firstOpened, startCloudDesktop } from "./support/signInHost";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

// Types into the step's field as React hears a person typing.
const typeStep = (text: string) => `
  const field = document.querySelector('textarea[aria-label="Step text"]');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, ${JSON.stringify(text)});
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return true`;
const stepValue = `return document.querySelector('textarea[aria-label="Step text"]')?.value ?? null`;

describe.skipIf(!hasDisplay)("guides on Tovrenic in the desktop program", () => {
  let standin: RunningStandin;
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let sopId = "";

  const invoke = <T = any>(command: string, args: Record<string, unknown> = {}) =>
    desktop.evaluate<T>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const guideRow = async () => (await standin.table("sops")).find((row: any) => row._id === sopId);
  const saves = async () => (await standin.received()).filter((request) => request.origin === "sync" && request.fn === "sops:save");

  beforeAll(async () => {
    release = await holdKeyboard();
    standin = await startCloudStandin();
    const started = await startCloudDesktop(standin);
    desktop = started.desktop;
    await invoke("sign_in");
    await fetch(await firstOpened(started.openedFile));
    await until("signing in", async () => (await invoke("account")).signedIn === true);
  }, 90_000);

  afterAll(async () => {
    await desktop?.stop();
    await standin?.stop();
    await release?.();
  });

  test("a guide made elsewhere is listed, opens, and one edit is saved once with the next revision", async () => {
    await desktop.waitFor("main", `return document.querySelector('section[aria-label="On Tovrenic"]')?.textContent.includes("Write your first guide")`, 30_000);
    const [row] = await standin.control("POST", "tables/sops", draftGuideRow("Refund a customer", "Open the order"));
    sopId = row._id;
    const open = `[...document.querySelectorAll('section[aria-label="On Tovrenic"] .cloud-guide-open')].find((b) => b.querySelector("h3")?.textContent === "Refund a customer")`;
    await desktop.waitFor("main", `return Boolean(${open})`, 20_000);
    await desktop.evaluate("main", `${open}.click(); return true`);
    expect(await desktop.waitFor("main", `const value = (() => { ${stepValue} })(); return value === "Open the order" && value`, 20_000)).toBe("Open the order");

    const before = (await saves()).length;
    await desktop.evaluate("main", typeStep("Open the order page"));
    await until("saving the edit", async () => (await guideRow()).revision === 2);
    await new Promise((resolve) => setTimeout(resolve, 1_500));
    expect((await saves()).slice(before)).toHaveLength(1);
    expect((await guideRow()).document.blocks[0].text).toBe("Open the order page");
  });

  test("a save by another client brings the conflict bar, and Load latest shows theirs", async () => {
    const theirs = await standin.callAsOtherClient("mutation", "sops:save", {
      sopId,
      document: guideDocument("Refund a customer", "Their step text"),
      expectedRevision: 2,
      force: false,
    });
    expect(theirs.status).toBe("success");
    await desktop.evaluate("main", typeStep("My step text"));
    await desktop.waitFor("main", `return document.body.textContent.includes("This guide changed in another tab or by an agent.")`, 20_000);
    const load = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Load latest")`;
    await desktop.evaluate("main", `${load}.click(); return true`);
    expect(await desktop.waitFor("main", `const value = (() => { ${stepValue} })(); return value === "Their step text" && value`)).toBe("Their step text");
  });

  test("the Share dialog's lettering stands out from its dark background", async () => {
    const share = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Share")`;
    await desktop.evaluate("main", `${share}.click(); return true`);
    await desktop.waitFor("main", `return document.querySelector('[role=dialog][aria-label="Share guide"] input[type=radio]') !== null`, 20_000);
    // Every piece of lettering in the dialog against the dialog's own background, as WebKitGTK paints them.
    const seen = await desktop.evaluate<{ background: string; texts: { text: string; colour: string }[] }>(
      "main",
      `const dialog = document.querySelector('[role=dialog][aria-label="Share guide"]');
      const texts = [...dialog.querySelectorAll("h2, p, span, label, small, strong")]
        .filter((e) => e.getClientRects().length > 0 && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
        .map((e) => ({ text: e.textContent.trim().slice(0, 40), colour: getComputedStyle(e).color }));
      return { background: getComputedStyle(dialog).backgroundColor, texts }`,
    );
    const rgb = (colour: string) => (colour.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
    const luminance = (colour: string) => {
      const [r, g, b] = rgb(colour).map((value) => {
        const c = value / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const back = luminance(seen.background);
    expect(back, `the dialog's background ${seen.background}`).toBeLessThan(0.1);
    expect(seen.texts.length).toBeGreaterThan(3);
    for (const { text, colour } of seen.texts) {
      const ratio = (Math.max(luminance(colour), back) + 0.05) / (Math.min(luminance(colour), back) + 0.05);
      expect(ratio, `"${text}" in ${colour} on ${seen.background}`).toBeGreaterThanOrEqual(3);
    }
    await desktop.evaluate("main", `document.querySelector('[role=dialog][aria-label="Share guide"] button[aria-label=Close]').click(); return true`);
  });
});
