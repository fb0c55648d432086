// A guide draft delivered from its review screen in the desktop host (WebKitGTK) under the test X
// server: its backup export goes through the real GTK Save dialog, and its upload makes the cloud
// copy on the stand-in.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { until, type RunningDesktop } from "./support/desktop";
import { draftsFolder, png, writeCapturedDraft } from "./support/guideDraft";
import { holdKeyboard } from "./support/keyboardLock";
import { firstOpened, startCloudDesktop } from "./support/signInHost";
import { zipEntries } from "./support/zipEntries";

const hasDisplay = Boolean(process.env.DISPLAY);
const draftId = "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a24";
const stepTestMs = 120_000;

function xdotool(...args: string[]): { ok: boolean; out: string } {
  const run = spawnSync("xdotool", args, { encoding: "utf8", timeout: 20_000 });
  return { ok: run.status === 0, out: run.stdout ?? "" };
}

// The visible windows that are dialogs of the window `owner`.
function dialogsOf(owner: number): string[] {
  const listed = xdotool("search", "--onlyvisible", "--name", ".*");
  if (!listed.ok) return [];
  return listed.out
    .split("\n")
    .filter(Boolean)
    .filter((id) => {
      const transient = spawnSync("xprop", ["-id", id, "WM_TRANSIENT_FOR"], { encoding: "utf8", timeout: 20_000 }).stdout ?? "";
      const match = /window id # (0x[0-9a-f]+)/.exec(transient);
      return match !== null && Number.parseInt(match[1], 16) === owner;
    });
}

describe.skipIf(!hasDisplay)("delivering a guide draft in the desktop host", () => {
  let standin: RunningStandin;
  let app: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let mainXid = 0;

  const invoke = (command: string, args: unknown = {}) =>
    app.evaluate<any>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  // Clicks the button of that accessible name (its label, else its text) in the main window.
  const click = (name: string | RegExp) =>
    app.waitFor(
      "main",
      `const wanted = ${name instanceof RegExp ? `new RegExp(${JSON.stringify(name.source)})` : JSON.stringify(name)};
      const button = [...document.querySelectorAll("button")].find((found) => {
        const label = (found.getAttribute("aria-label") || found.textContent || "").trim();
        return !found.disabled && (typeof wanted === "string" ? label === wanted : wanted.test(label));
      });
      if (!button) return false;
      button.click();
      return true`,
      30_000,
    );

  beforeAll(async () => {
    standin = await startCloudStandin();
    await standin.setUser({ id: "user_guideperson", name: "Mary Jackson", email: "mary@example.com", organizations: [] });
    release = await holdKeyboard();
    const started = await startCloudDesktop(standin);
    app = started.desktop;
    mainXid = (await app.waitForWindow("main", (window) => window.xid !== 0)).xid;

    // The browser sign-in: the site's redirect reaches the program's loopback listener.
    await invoke("sign_in");
    await fetch(await firstOpened(started.openedFile));
    await until("signing in", async () => (await invoke("account")).signedIn === true, 15_000);

    const image = (assetId: string, width: number, height: number) => ({ assetId, width, height, viewMode: "full" });
    writeCapturedDraft(
      app.home,
      draftId,
      {
        version: 1,
        title: "Pay an invoice",
        blocks: [
          { id: "step-aaaaaaaaaaaa", kind: "step", text: "Open **Invoices**", image: image("shot-1", 64, 40) },
          { id: "step-bbbbbbbbbbbb", kind: "step", text: "Click **Pay**", image: image("shot-2", 48, 30) },
        ],
      },
      { "shot-1": png(64, 40), "shot-2": png(48, 30) },
    );
    mkdirSync(join(app.home, "Downloads"), { recursive: true });
    // The old page stays complete until the new one replaces it: the wait is for a page without the mark.
    await app.evaluate("main", "window.__reloading = true; location.reload(); return true").catch(() => undefined);
    await app.waitFor("main", "return !window.__reloading && typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'");
    await click(/^Open\s+Pay an invoice/);
    await app.waitFor("main", `return document.querySelector('[aria-label="Guide review"]') !== null`, 30_000);
  }, stepTestMs);

  afterAll(async () => {
    await app?.stop();
    await release?.();
    await standin?.stop();
  });

  test("the backup export is saved where the Save dialog says, with the draft and its images", async () => {
    await click("Export");
    await click(/^Tovrenic backup/);
    const dialog = await until("showing the Save dialog", () => dialogsOf(mainXid)[0], 30_000);
    xdotool("windowactivate", "--sync", dialog);
    xdotool("key", "--clearmodifiers", "Return");
    const saved = join(app.home, "Downloads", "pay-an-invoice-draft-tovrenic.zip");
    await until("writing the backup", () => existsSync(saved), 30_000);
    await app.waitFor("main", `return document.body.textContent.includes("Backup downloaded")`, 30_000);
    const entries = zipEntries(readFileSync(saved));
    const manifestName = [...entries.keys()].find((name) => name.endsWith("sop.json"));
    expect(manifestName).toBeTruthy();
    const manifest = JSON.parse(entries.get(manifestName!)!.toString("utf8"));
    expect(manifest).toMatchObject({ format: "tovrenic.sop/v1", document: { title: "Pay an invoice" } });
    expect(manifest.uid).toMatch(/^[0-9a-f]{32}$/);
    const images = [...entries.keys()].filter((name) => name.endsWith(".png"));
    expect(images).toHaveLength(2);
    expect(existsSync(join(draftsFolder(app.home), draftId, "sop.json"))).toBe(true);
  }, stepTestMs);

  test("the PDF export opens the print dialog on the guide from its frame", async () => {
    await click("Export");
    await click(/^PDF/);
    // From the frame that runs none of the page's scripts; the page waits while the dialog is open.
    const dialog = await until("showing the print dialog", () => dialogsOf(mainXid)[0], 30_000);
    xdotool("windowactivate", "--sync", dialog);
    xdotool("key", "--clearmodifiers", "Escape");
    await until("closing the print dialog", () => dialogsOf(mainXid).length === 0, 30_000);
    await app.waitFor("main", `return document.body.textContent.includes("Print dialog opened")`, 30_000);
  }, stepTestMs);

  test("the upload makes the cloud copy with both images and links the draft to it", async () => {
    await click(/^Upload to Tovrenic$/);
    await app.waitFor(
      "main",
      `return [...document.querySelectorAll("button")].some((button) => button.textContent.trim() === "Update on Tovrenic")`,
      30_000,
    );
    const [guide] = await standin.table("sops");
    expect(guide).toMatchObject({ title: "Pay an invoice" });
    const link = JSON.parse(readFileSync(join(draftsFolder(app.home), draftId, "cloud.json"), "utf8"));
    expect(link).toMatchObject({ convexUrl: standin.convex, sopId: guide._id });
    expect(Object.keys(link.assets).sort()).toEqual(["shot-1", "shot-2"]);
    const puts = (await standin.received()).filter((request) => request.origin === "storage" && request.method === "PUT");
    expect(puts.length).toBeGreaterThanOrEqual(2);
  }, stepTestMs);
});
