// A server changed in Settings while the program runs, in Chromium and in the WebKitGTK desktop
// program: started against one stand-in cloud and signed in, the user types the addresses of a
// second one in Settings and saves; after signing in there, the page's own database client lists
// the second site's rows live, and a native cloud call reaches the second site too, all in the
// same document (nothing the user had open is reloaded away).
import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import type { RunningDesktop } from "./support/desktop";
import { startCloudDesktop, startSignInHost, type SignInHost } from "./support/signInHost";
import { until } from "./support/until";

const hasDisplay = Boolean(process.env.DISPLAY);
const userId = "user_serverchange1";
const user = { id: userId, name: "Grace Hopper", email: "grace@example.com", organizations: [] };

// The main window of one host: a script body (ending in `return`) run in its page.
interface MainPage {
  run<T = unknown>(body: string): Promise<T>;
  openedFile: string;
}

const invokeScript = (command: string, args: object = {}) =>
  `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`;

async function waitInPage(main: MainPage, what: string, body: string): Promise<void> {
  await until(async () => Boolean(await main.run(body)), what, 30_000);
}

function openedAddresses(file: string): string[] {
  try {
    return readFileSync(file, "utf8").trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// Signs in as a browser would: the address the program hands to the default browser this time is
// followed, and the site's redirect reaches the program's listener.
async function signIn(main: MainPage): Promise<void> {
  const before = openedAddresses(main.openedFile).length;
  await main.run(invokeScript("sign_in"));
  await until(() => openedAddresses(main.openedFile).length > before, "opening the sign-in page");
  await fetch(openedAddresses(main.openedFile).at(-1)!);
  await until(async () => (await main.run<any>(invokeScript("account"))).signedIn === true, "signing in");
}

const openSection = (label: string) => `
  if (!document.querySelector(".settings-nav")) document.querySelector(".main-settings-button").click();
  const item = [...document.querySelectorAll(".settings-nav button")].find((b) => b.textContent.trim() === ${JSON.stringify(label)});
  if (!item) return false;
  item.click();
  return true`;

const listed = (title: string) =>
  `return [...document.querySelectorAll('ul[aria-label="On Tovrenic"] li')].some((li) => li.textContent.includes(${JSON.stringify(title)}))`;

// Types into the Server section's field as React hears a person typing.
const typeField = (label: string, value: string) => `
  const field = [...document.querySelectorAll("label.settings-field")].find((l) => l.textContent.trim().startsWith(${JSON.stringify(label)}))?.querySelector("input");
  if (!field) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, ${JSON.stringify(value)});
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return true`;

async function insertVideo(standin: RunningStandin, title: string): Promise<void> {
  await standin.control("POST", "tables/videos", { title, orgId: null, ownerId: userId, createdAt: Date.now() });
}

// Back to the library from Settings, as its Library button does.
const leaveSettings = `
  const back = [...document.querySelectorAll(".settings-header button")].find((b) => b.textContent.trim() === "Library");
  if (back) back.click();
  return !document.querySelector(".settings-view")`;

// The whole road on one host, from signing in at `first` to working against `second`. Each sign-in
// happens while the library shows, as soon as the page is up, and the settings are opened after it.
async function changeServer(main: MainPage, first: RunningStandin, second: RunningStandin): Promise<void> {
  await insertVideo(first, "First site take");
  await insertVideo(second, "Second site take");
  await signIn(main);
  await waitInPage(main, "opening the cloud library", openSection("Cloud library"));
  await waitInPage(main, "listing the first site's video", listed("First site take"));
  await main.run(`window.__sameDocument = true; return true`);

  await waitInPage(main, "opening the server section", openSection("Server"));
  expect(await main.run(typeField("Tovrenic web address", second.web))).toBe(true);
  expect(await main.run(typeField("Convex deployment URL", second.convex))).toBe(true);
  await main.run(`[...document.querySelectorAll("button.settings-button")].find((b) => b.textContent.trim() === "Save").click(); return true`);
  await waitInPage(main, "saving the settings", `return document.body.textContent.includes("Settings saved")`);
  expect(await main.run<any>(invokeScript("get_settings"))).toMatchObject({ webUrl: second.web, convexUrl: second.convex });
  // A new site signs the user out of the old one.
  await until(async () => (await main.run<any>(invokeScript("account"))).signedIn === false, "signing out of the first site");
  await waitInPage(main, "going back to the library", leaveSettings);

  await signIn(main);
  await waitInPage(main, "opening the cloud library", openSection("Cloud library"));
  await waitInPage(main, "listing the second site's video", listed("Second site take"));
  expect(await main.run(listed("First site take").replace("return ", "return !"))).toBe(true);
  const synced = (await second.received()).filter((request) => request.origin === "sync");
  expect(synced.some((request) => request.kind === "authenticate")).toBe(true);
  expect(synced.some((request) => request.fn === "videos:list")).toBe(true);
  // Live: a row written at the second site afterwards shows without asking.
  await insertVideo(second, "Second site, later");
  await waitInPage(main, "listing the later video", listed("Second site, later"));

  // The native cloud client follows too.
  const before = (await second.received()).length;
  const videos = await main.run<any[]>(invokeScript("list_cloud_videos"));
  expect(videos.map((video) => video.title).sort()).toEqual(["Second site take", "Second site, later"]);
  expect((await second.received()).slice(before).some((request) => request.origin === "convex" && request.fn === "videos:list")).toBe(true);

  expect(await main.run(`return window.__sameDocument === true`)).toBe(true);
}

describe("a server changed in Settings, in Chromium", () => {
  let host: SignInHost;
  let second: RunningStandin;
  let page: Page;

  beforeAll(async () => {
    host = await startSignInHost(user, "tovrenic-server-change-");
    page = host.page;
    second = await startCloudStandin();
    await second.setUser(user);
  }, 90_000);

  afterAll(async () => {
    await second?.stop();
    await host?.stop();
  });

  test("reaches the second site from the open page and the native client", async () => {
    const main: MainPage = {
      run: (body) => page.evaluate(`(async () => { ${body} })()`),
      openedFile: host.openedFile,
    };
    await changeServer(main, host.standin, second);
  }, 120_000);
});

describe.skipIf(!hasDisplay)("a server changed in Settings, in the desktop program", () => {
  let first: RunningStandin;
  let second: RunningStandin;
  let desktop: RunningDesktop;
  let openedFile = "";

  beforeAll(async () => {
    first = await startCloudStandin();
    second = await startCloudStandin();
    await first.setUser(user);
    await second.setUser(user);
    ({ desktop, openedFile } = await startCloudDesktop(first));
  }, 90_000);

  afterAll(async () => {
    await desktop?.stop();
    await first?.stop();
    await second?.stop();
  });

  test("reaches the second site from the open WebKitGTK page and the native client", async () => {
    const main: MainPage = { run: (body) => desktop.evaluate("main", body), openedFile };
    await desktop.show("main");
    await changeServer(main, first, second);
  }, 120_000);
});
