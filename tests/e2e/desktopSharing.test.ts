// Sharing a screenshot from its capture card in the desktop program under the test X server:
// the card's "Upload and copy link" puts the stand-in's share link on the X clipboard, writes it
// beside the file and into the listing, and turns the card's action into "Copy link".
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { until, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { firstOpened, startCloudDesktop } from "./support/signInHost";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

function clipboard(): string {
  const read = spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10_000 });
  return read.status === 0 ? read.stdout : "";
}

describe.skipIf(!hasDisplay)("sharing a screenshot from the desktop", () => {
  let standin: RunningStandin;
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;

  const invoke = <T = any>(label: string, command: string, args: Record<string, unknown> = {}) =>
    desktop.evaluate<T>(label, `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  beforeAll(async () => {
    release = await holdKeyboard();
    standin = await startCloudStandin();
    await standin.setUser({ id: "user_sharer", name: "Katherine Johnson", email: "katherine@example.com", organizations: [] });
    const started = await startCloudDesktop(standin);
    desktop = started.desktop;
    // Sign in the way a browser would: follow the site's redirect to the program's listener.
    await invoke("main", "sign_in");
    await fetch(await firstOpened(started.openedFile));
    await until("signing in", async () => (await invoke("main", "account")).signedIn === true);
    await desktop.waitFor("recorder", bridgeReady);
  }, 90_000);

  afterAll(async () => {
    await desktop?.stop();
    await standin?.stop();
    await release?.();
  });

  test("the card's upload copies the link, writes it beside the file and shows it in the listing", async () => {
    const saved = await invoke<{ path: string }>("recorder", "take_screenshot", { source: null, name: "Release Checklist" });
    await desktop.waitFor("capture-stack", bridgeReady);
    const card = `article[aria-label="Release Checklist"]`;
    const button = (name: string) => `[...document.querySelectorAll('${card} button')].find((item) => item.textContent.trim() === '${name}' || item.getAttribute('aria-label') === '${name}')`;
    await desktop.waitFor("capture-stack", `return Boolean(${button("Upload and copy link")})`, 20_000);
    await desktop.evaluate("capture-stack", `${button("Upload and copy link")}.click(); return true`);

    const [row] = await until("storing the screenshot", async () => {
      const rows = await standin.table("screenshots");
      return rows.length > 0 ? rows : undefined;
    });
    expect(row.title).toBe("Release Checklist");
    const link = `${standin.web}/s/${row.shareToken}`;
    await until("copying the link", () => clipboard() === link);
    const sidecar = join(dirname(saved.path), "Release Checklist.share.json");
    // The upload notes itself there as pending before the link replaces that record.
    const sidecarLink = () => (existsSync(sidecar) ? JSON.parse(readFileSync(sidecar, "utf8")).shareUrl : undefined);
    await until("writing the link beside the file", () => sidecarLink() === link);
    const listed = await invoke<{ fileName: string; shareUrl: string | null }[]>("main", "list_screenshots");
    expect(listed.find((entry) => entry.fileName === "Release Checklist.png")?.shareUrl).toBe(link);
    await desktop.waitFor("capture-stack", `return Boolean(${button("Copy link")})`);
  }, 90_000);
});
