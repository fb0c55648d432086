// "Copy as rich text" of a guide draft in the desktop program, clicked as a person clicks: the
// desktop's clipboard then holds the guide as HTML for editors that paste rich text, and as plain
// text for any other.
import { spawnSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { clickOn, startDesktop, until, type RunningDesktop } from "./support/desktop";
import { png, writeCapturedDraft } from "./support/guideDraft";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

// What another program is handed when it asks the clipboard for `target`.
function clipboardAs(target: string): string {
  const result = spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", target], { encoding: "utf8", timeout: 10_000 });
  return result.status === 0 ? result.stdout : "";
}

describe.skipIf(!hasDisplay)("copying a guide as rich text in the desktop program", () => {
  let desktop: RunningDesktop;

  // Clicks the middle of the element `find` (an expression of the page) answers, on the screen,
  // once it can be clicked: the guide's Export button, for one, waits for the guide to be read.
  const click = async (what: string, find: string) => {
    await desktop.waitFor("main", `const e = ${find}; return e ? !e.disabled : false`, 20_000).catch((error: Error) => {
      throw new Error(`${what}: ${error.message}`);
    });
    await clickOn(desktop, "main", find);
  };
  const button = (name: string) =>
    `[...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === ${JSON.stringify(name)} || (!b.hasAttribute("aria-label") && b.textContent?.trim() === ${JSON.stringify(name)}))`;

  beforeAll(async () => {
    desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
      prepare(home) {
        writeCapturedDraft(
          home,
          "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
          {
            version: 1,
            title: "Pay an invoice",
            blocks: [
              { id: "step-aaaaaaaaaaaa", kind: "step", text: "Open **Invoices**", image: { assetId: "shot-1", width: 320, height: 200, viewMode: "full", highlight: { style: "none", color: "#ff2d55" } } },
              { id: "step-bbbbbbbbbbbb", kind: "step", text: "Click **Pay**" },
              { id: "step-cccccccccccc", kind: "step", text: "Confirm the payment" },
            ],
          },
          { "shot-1": png(320, 200, 0x60) },
        );
      },
    });
    await desktop.waitFor("main", bridgeReady, 20_000);
    await desktop.show("main");
    // Something else holds the clipboard first.
    spawnSync("sh", ["-c", "printf before | xclip -selection clipboard"], { timeout: 10_000 });
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
  });

  test("the clipboard holds the steps as HTML and as text, and the page says it copied", async () => {
    await click("the guide in the library", `document.querySelector("li[data-sop-id='6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b'] .sop-draft-open")`);
    await desktop.waitFor("main", `return document.querySelector('[aria-label="Guide review"]') !== null`, 20_000);
    await click("Export", button("Export"));
    await click("Copy as rich text", `document.querySelector('button[data-export-format="rich-html"]')`);
    const toast = await desktop.waitFor<string>(
      "main",
      `const t = [...document.querySelectorAll(".toast")].map((e) => e.textContent ?? "").find((text) => /Copied|Copy is not|Could not copy/.test(text)); return t ?? ""`,
      20_000,
    );
    expect(toast).toContain("Copied. Paste it into your page.");
    const html = await until("the HTML on the clipboard", () => clipboardAs("text/html") || undefined);
    expect(html).toContain("<h1>Pay an invoice</h1>");
    expect(html).toContain("<strong>Invoices</strong>");
    const text = clipboardAs("UTF8_STRING");
    for (const step of ["Invoices", "Pay", "Confirm the payment"]) expect(text).toContain(step);
    expect(text).not.toContain("<");
  });
});
