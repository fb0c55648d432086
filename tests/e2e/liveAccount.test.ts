// The page's own cloud database client in Chromium, against the stand-in's WebSocket sync: after a
// browser sign-in from Settings the library's list on Tovrenic follows rows written elsewhere
// without a reload, a switch of organization shows that organization's rows, a list the database
// cannot answer says so until it can, and signing out empties it.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { LaunchedBrowser } from "./support/browser";
import type { RunningStandin } from "./support/cloudStandin";
import { startSignInHost, type SignInHost } from "./support/signInHost";

let signIn: SignInHost;
let standin: RunningStandin;
let browser: LaunchedBrowser;
let page: Page;
const userId = "user_liveperson1";

beforeAll(async () => {
  signIn = await startSignInHost(
    {
      id: userId,
      name: "Katherine Johnson",
      email: "katherine@example.com",
      organizations: [{ orgId: "org_langley", name: "Langley", role: "org:member" }],
    },
    "tovrenic-live-e2e-",
  );
  ({ standin, browser, page } = signIn);
});

afterAll(async () => {
  await signIn?.stop();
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
    const address = await signIn.openedAddress();
    const tab = await browser.context.newPage();
    await tab.goto(address);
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

  test("a list the database cannot answer says so, and fills once the database is back", async () => {
    // The toast of the last switch to Langley is gone first, so that the one awaited is this switch's.
    await page.getByText("Switched to Langley").waitFor({ state: "detached", timeout: 15_000 });
    await standin.control("POST", "offline", { convex: true });
    try {
      await page.getByRole("list", { name: "Libraries" }).getByRole("button", { name: /Langley/ }).click();
      await page.getByText("Switched to Langley").waitFor({ timeout: 15_000 });
      await page.getByText("Could not reach Tovrenic. Trying again…").waitFor({ timeout: 15_000 });
      expect(await cloudList().count()).toBe(0);
    } finally {
      await standin.control("POST", "online");
    }
    await cloudList().getByText("Langley second run").waitFor({ timeout: 30_000 });
    expect(await page.getByText("Could not reach Tovrenic. Trying again…").count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__sameDocument)).toBe(true);
  });

  test("signing out empties the list", async () => {
    await page.locator(".settings-nav").getByRole("button", { name: "Account" }).click();
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await page.getByText("Not signed in").waitFor({ timeout: 15_000 });
    expect(await cloudList().count()).toBe(0);
    await page.getByText("Sign in to see your library on Tovrenic.").waitFor();
  });
});
