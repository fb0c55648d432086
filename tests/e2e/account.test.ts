// Signing in from Settings in Chromium: the program opens the web app's sign-in page in "the
// default browser" (here a BROWSER command that hands the address to the test), Chromium follows
// the stand-in's redirect to the program's loopback listener, and the page shows the account.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, existsSync, writeFileSync } from "node:fs";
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

beforeAll(async () => {
  standin = await startCloudStandin();
  await standin.setUser({
    id: "user_e2eperson1",
    name: "Grace Hopper",
    email: "grace@example.com",
    organizations: [{ orgId: "org_navy", name: "Navy", role: "org:admin" }],
  });
  scratch = mkdtempSync(join(tmpdir(), "tovrenic-account-e2e-"));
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
    env: {
      XDG_CONFIG_HOME: config,
      BROWSER: opener,
      // xdg-open then has no desktop to ask and hands the address to BROWSER.
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      XDG_CURRENT_DESKTOP: "",
    },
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

async function openAccountSettings(): Promise<void> {
  if ((await page.locator("[data-view='settings']").count()) === 0)
    await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.locator("[data-view='settings']").waitFor();
  await page.locator(".settings-nav").getByRole("button", { name: "Account" }).click();
}

describe("browser sign-in through the cloud stand-in", () => {
  test("Sign in opens the web app, the redirect signs the program in, and Settings shows the person", async () => {
    await openAccountSettings();
    await page.getByText("Not signed in").waitFor();
    await page.getByRole("button", { name: "Sign in", exact: true }).click();

    await expect.poll(() => existsSync(openedFile()), { timeout: 15_000 }).toBe(true);
    const address = readFileSync(openedFile(), "utf8").trim().split("\n")[0];
    const signInPage = new URL(address);
    expect(signInPage.origin + signInPage.pathname).toBe(`${standin.web}/desktop/sign-in`);
    expect(signInPage.searchParams.get("code_challenge_method")).toBe("S256");
    expect(signInPage.searchParams.get("state")).toHaveLength(32);

    const tab = await browser.context.newPage();
    await tab.goto(address);
    await tab.getByText("You're signed in").waitFor();
    expect(new URL(tab.url()).hostname).toBe("127.0.0.1");
    await tab.close();

    await page.locator(".settings-account-name", { hasText: "Grace Hopper" }).waitFor({ timeout: 15_000 });
    await page.locator(".settings-account-email", { hasText: "grace@example.com" }).waitFor();

    const received = await standin.received();
    const exchange = received.find((request) => request.path === "/api/auth/desktop/exchange");
    expect(exchange?.headers.authorization).toBeUndefined();
    expect(received.some((request) => request.path === "/api/query")).toBe(true);

    const view = await page.evaluate(() => (window as any).__TOVRENIC__.invoke("account"));
    expect(view).toMatchObject({ signedIn: true, organizationsEnabled: true, activeOrgId: null });
    expect(view.organizations.map((entry: { id: string }) => entry.id)).toEqual(["org_navy"]);
    const token = await page.evaluate(() => (window as any).__TOVRENIC__.invoke("cloud_token", { force: false }));
    expect(token).toMatch(/^backend-/);
  });

  test("Sign out forgets the session: the page shows Not signed in and gets no token", async () => {
    await openAccountSettings();
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await page.getByText("Not signed in").waitFor({ timeout: 15_000 });
    const token = await page.evaluate(() => (window as any).__TOVRENIC__.invoke("cloud_token", { force: true }));
    expect(token).toBeNull();
    expect((await standin.received()).some((request) => request.path === "/api/auth/sign-out")).toBe(true);
  });
});
