// The page's own cloud database client in Chromium, against the stand-in's WebSocket sync: after a
// browser sign-in from Settings the library's list on Tovrenic follows rows written elsewhere
// without a reload, a switch of organization shows that organization's rows, and signing out
// empties it.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { closeBrowser, removeTemporaryHome, startHost, type RunningHost } from "./support/host";

let standin: RunningStandin;
let host: RunningHost;
let browser: LaunchedBrowser;
let page: Page;
let scratch: string;
const openedFile = () => join(scratch, "opened.txt");
const userId = "user_liveperson1";

beforeAll(async () => {
  standin = await startCloudStandin();
  await standin.setUser({
    id: userId,
    name: "Katherine Johnson",
    email: "katherine@example.com",
    organizations: [{ orgId: "org_langley", name: "Langley", role: "org:member" }],
  });
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-live-e2e-"));
  const config = join(scratch, "config");
  mkdirSync(join(config, "com.tovrenic.desktop"), { recursive: true });
  writeFileSync(
    join(config, "com.tovrenic.desktop", "settings.json"),
    JSON.stringify({ webUrl: standin.web, convexUrl: standin.convex, organizations: true }, null, 2),
  );
  const opener = join(scratch, "browser.sh");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile()}'\n`);
  chmodSync(opener, 0o755);
  host = await startHost({
    env: { XDG_CONFIG_HOME: config, BROWSER: opener, DISPLAY: "", WAYLAND_DISPLAY: "", XDG_CURRENT_DESKTOP: "" },
  });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto((await host.waitForWindow("main")).url);
  await page.locator("main[data-view='main']").waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await standin?.stop();
  await closeBrowser();
  if (scratch) await removeTemporaryHome(scratch);
});

async function insertVideo(title: string, orgId: string | null): Promise<void> {
  await standin.control("POST", "tables/videos", { title, orgId, ownerId: userId, createdAt: Date.now() });
}

const cloudList = () => page.getByRole("list", { name: "On Tovrenic" });

describe("the page's live cloud client", () => {
  test("signs in by the browser from Settings and lists the personal library live", async () => {
    await insertVideo("Trajectory notes", null);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.locator(".settings-nav").getByRole("button", { name: "Account" }).click();
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect.poll(() => existsSync(openedFile()), { timeout: 15_000 }).toBe(true);
    const tab = await browser.context.newPage();
    await tab.goto(readFileSync(openedFile(), "utf8").trim().split("\n")[0]);
    await tab.getByText("You're signed in").waitFor();
    await tab.close();
    await page.locator(".settings-account-name", { hasText: "Katherine Johnson" }).waitFor({ timeout: 15_000 });

    await page.locator(".settings-nav").getByRole("button", { name: "Cloud library" }).click();
    await cloudList().getByText("Trajectory notes").waitFor({ timeout: 15_000 });
    await page.evaluate(() => ((window as any).__sameDocument = true));

    await insertVideo("Orbit check", null);
    await cloudList().getByText("Orbit check").waitFor();
    expect(await page.evaluate(() => (window as any).__sameDocument)).toBe(true);
    expect(await cloudList().getByRole("listitem").allTextContents()).toEqual(["Orbit check", "Trajectory notes"]);

    const sync = (await standin.received()).filter((request) => request.origin === "sync");
    expect(sync.some((request) => request.kind === "authenticate")).toBe(true);
    expect(sync.some((request) => request.fn === "videos:list")).toBe(true);
  });

  test("a switch of organization shows that organization's rows through a new client", async () => {
    await insertVideo("Langley wind tunnel", "org_langley");
    await page.getByRole("list", { name: "Libraries" }).getByRole("button", { name: /Langley/ }).click();
    await page.getByText("Switched to Langley").waitFor({ timeout: 15_000 });
    await cloudList().getByText("Langley wind tunnel").waitFor({ timeout: 15_000 });
    expect(await cloudList().getByRole("listitem").allTextContents()).toEqual(["Langley wind tunnel"]);
    await insertVideo("Langley second run", "org_langley");
    await cloudList().getByText("Langley second run").waitFor();
    expect(await page.evaluate(() => (window as any).__sameDocument)).toBe(true);

    await page.getByRole("list", { name: "Libraries" }).getByRole("button", { name: /Katherine Johnson/ }).click();
    await cloudList().getByText("Orbit check").waitFor({ timeout: 15_000 });
    expect(await cloudList().getByText("Langley wind tunnel").count()).toBe(0);
  });

  test("signing out empties the list", async () => {
    await page.locator(".settings-nav").getByRole("button", { name: "Account" }).click();
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await page.getByText("Not signed in").waitFor({ timeout: 15_000 });
    expect(await cloudList().count()).toBe(0);
    await page.getByText("Sign in to see your library on Tovrenic.").waitFor();
  });
});
