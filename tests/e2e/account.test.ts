// Signing in from Settings in Chromium: the program opens the web app's sign-in page in "the
// default browser" (here a BROWSER command that hands the address to the test), Chromium follows
// the stand-in's redirect to the program's loopback listener, and the page shows the account.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { LaunchedBrowser } from "./support/browser";
import type { RunningStandin } from "./support/cloudStandin";
import { startSignInHost, type SignInHost } from "./support/signInHost";

let signIn: SignInHost;
let standin: RunningStandin;
let browser: LaunchedBrowser;
let page: Page;

beforeAll(async () => {
  signIn = await startSignInHost(
    {
      id: "user_e2eperson1",
      name: "Grace Hopper",
      email: "grace@example.com",
      organizations: [{ orgId: "org_navy", name: "Navy", role: "org:admin" }],
    },
    "tovrenic-account-e2e-",
  );
  ({ standin, browser, page } = signIn);
});

afterAll(async () => {
  await signIn?.stop();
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

    const address = await signIn.openedAddress();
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
