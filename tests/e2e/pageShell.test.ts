// The real page in Chromium, served by the program's browser host: every window fragment renders
// its view, and the page asks the program for its platform record as it starts.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

let host: RunningHost;
let browser: LaunchedBrowser;
let mainUrl: string;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
  mainUrl = (await host.waitForWindow("main")).url.split("#")[0];
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
});

describe("the page shell", () => {
  test.each([
    ["", "main"],
    ["#settings", "main"],
    ["#recorder", "recorder"],
    ["#area-picker?display=1", "area-picker"],
    ["#camera-preview", "camera-preview"],
    ["#window-picker", "window-picker"],
    ["#recording-mask", "recording-mask"],
    ["#countdown?n=3", "countdown"],
    ["#scroll-capture", "scroll-capture"],
    ["#teleprompter", "teleprompter"],
    ["#screenshot-editor", "screenshot-editor"],
    ["#text-toast", "text-toast"],
    ["#capture-stack", "capture-stack"],
    ["#sop-pill", "sop-pill"],
  ])("fragment %j renders the %s view", async (fragment, view) => {
    const page = await browser.context.newPage();
    const failures: string[] = [];
    page.on("pageerror", (error) => failures.push(error.message));
    await page.goto(mainUrl + fragment);
    await page.locator("main[data-view]").first().waitFor();
    expect(await page.locator("main[data-view]").first().getAttribute("data-view")).toBe(view);
    expect(failures).toEqual([]);
    await page.close();
  });

  test("asks the program for the platform record as it starts", async () => {
    const page = await browser.context.newPage();
    const answer = page.waitForResponse((response) => response.url().endsWith("/ipc/platform_info"));
    await page.goto(mainUrl);
    const response = await answer;
    expect(response.request().method()).toBe("POST");
    expect(response.request().postData()).toBe("{}");
    expect(response.status()).toBe(200);
    expect(await response.json()).toEqual({
      os: "linux",
      features: {
        recording: true,
        screenshots: true,
        scrollCapture: true,
        textRecognition: true,
        localTranscription: true,
        keystrokes: true,
        sopCapture: true,
      },
    });
    await page.locator("main[data-view='main']").waitFor();
    await page.close();
  });

  // The page's scripts are split by view: a window loads the code of the view it shows, and the
  // main window the code of a screen when the screen is first shown.
  test.each([
    ["#countdown?n=3", "countdown", ["CountdownView-"], ["MainView-", "RecorderView-", "EditorView-"]],
    ["#recorder", "recorder", ["RecorderView-"], ["MainView-", "EditorView-", "SettingsView-"]],
    ["", "main", ["MainView-"], ["RecorderView-", "EditorView-", "SettingsView-", "agent-", "CloudGuideScreen-"]],
  ])("fragment %j loads the %s view's code and none of the others'", async (fragment, _view, loaded, absent) => {
    const page = await browser.context.newPage();
    // A routed page bypasses the cache, so that every script it loads is requested.
    await page.route("**/*", (route) => route.continue());
    const scripts: string[] = [];
    page.on("request", (request) => {
      if (request.resourceType() === "script") scripts.push(new URL(request.url()).pathname.split("/").pop()!);
    });
    await page.goto(mainUrl + fragment);
    await page.locator("main[data-view]").first().waitFor();
    for (const name of loaded) expect(scripts.some((script) => script.startsWith(name)), name).toBe(true);
    for (const name of absent) expect(scripts.filter((script) => script.startsWith(name))).toEqual([]);
    await page.close();
  });

  test("loads the settings' code when the main window first shows them", async () => {
    const page = await browser.context.newPage();
    const failures: string[] = [];
    page.on("pageerror", (error) => failures.push(error.message));
    await page.goto(mainUrl);
    await page.locator("main[data-view='main']").waitFor();
    const settingsCode = page.waitForRequest((request) => /\/SettingsView-[^/]+\.js$/.test(request.url()));
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await settingsCode;
    await page.locator("[data-view='settings']").waitFor();
    expect(failures).toEqual([]);
    await page.close();
  });
});
