// Every view of the page in Chromium against the program's browser host, checked by axe-core: none
// may have a serious or critical violation (contrast, names, roles). The main window's screens are
// reached the way a person reaches them; each helper window's view is loaded at its fragment.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { seriousFindings } from "./support/axe";
import { launchBrowser } from "./support/browser";
import { png, writeCapturedDraft } from "./support/guideDraft";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { writeRecordingProject } from "./support/recordingProject";
import { answerQuestions } from "./support/questions";

let host: RunningHost;
let page: Page;
const title = "Quarterly walkthrough";
const guideTitle = "Pay an invoice";

async function emit(on: Page, event: string, payload: unknown): Promise<void> {
  await on.evaluate(([name, value]) => (window as any).__TOVRENIC__.emit(name, value), [event, payload] as const);
}

beforeAll(async () => {
  host = await startHost();
  writeRecordingProject(host.home, { title, seconds: 3 });
  writeCapturedDraft(
    host.home,
    "0b7e4f2a-9c3d-4a51-8e6f-1d2c3b4a5f61",
    {
      version: 1,
      title: guideTitle,
      blocks: [
        { id: "head-aaaaaaaaaaaa", kind: "header", text: "Paying", level: 1 },
        {
          id: "step-aaaaaaaaaaaa",
          kind: "step",
          text: "Open **Invoices**",
          image: { assetId: "shot-1", width: 320, height: 200, viewMode: "full", click: { x: 80, y: 42 }, highlight: { style: "ring", color: "#ff2d55" } },
        },
        { id: "step-bbbbbbbbbbbb", kind: "step", text: "Confirm the payment" },
      ],
    },
    { "shot-1": png(320, 200, 0x60) },
  );
  page = await host.open("main");
  await page.locator("main[data-view='main']").waitFor();
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
});

describe("the main window", () => {
  test("the library", async () => {
    await page.locator("li[data-project-id] h3", { hasText: title }).waitFor();
    await page.getByRole("button", { name: `Open ${guideTitle}` }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });

  test("the new recording menu", async () => {
    await page.locator(".new-recording-button").click();
    await page.getByRole("menu", { name: "New recording" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.keyboard.press("Escape");
    await page.getByRole("menu", { name: "New recording" }).waitFor({ state: "detached" });
  });

  test("the transcripts", async () => {
    await page.getByRole("button", { name: "Transcripts", exact: true }).click();
    await page.locator("[data-view='transcripts']").waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.getByRole("button", { name: "Transcripts", exact: true }).click();
    await page.locator("[data-view='transcripts']").waitFor({ state: "detached" });
  });

  test("the sign-in waiting for the browser, and its failure", async () => {
    const address = "http://127.0.0.1:9/sign-in?state=abc";
    await expect
      .poll(async () => {
        await emit(page, "tovrenic-sign-in-waiting", { address });
        return page.getByRole("status", { name: "Signing in" }).count();
      })
      .toBe(1);
    expect(await seriousFindings(page)).toEqual([]);
    await emit(page, "tovrenic-sign-in-waiting", { address, browserFailure: "The browser did not start." });
    await page.locator(".sign-in-waiting-failure").waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.getByRole("status", { name: "Signing in" }).getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("status", { name: "Signing in" }).waitFor({ state: "detached" });
  });

  test("the review of a guide draft", async () => {
    await page.getByRole("button", { name: `Open ${guideTitle}` }).click();
    await page.getByText("Confirm the payment").first().waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.reload();
    await page.locator("main[data-view='main']").waitFor();
  });

  test("the editor, in each of its tabs", async () => {
    await page.locator("li[data-project-id]", { hasText: title }).getByRole("button", { name: "Open", exact: true }).click();
    const editor = page.getByRole("region", { name: "Editor" });
    await editor.waitFor();
    const tabs = editor.getByRole("tab");
    await expect.poll(() => tabs.count()).toBeGreaterThan(1);
    for (const tab of await tabs.all()) {
      await tab.click();
      await expect.poll(() => tab.getAttribute("aria-selected")).toBe("true");
      expect([await tab.textContent(), ...(await seriousFindings(page))]).toEqual([await tab.textContent()]);
    }
  });

  test("the editor's export choices", async () => {
    await page.getByRole("button", { name: "Export…" }).click();
    await page.getByLabel("Estimated size").waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });

  test("the settings, section by section", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = page.locator("[data-view='settings']");
    await settings.waitFor();
    expect(await seriousFindings(page, "[data-view='settings'] .settings-header")).toEqual([]);
    expect(await seriousFindings(page, "[data-view='settings'] .settings-nav")).toEqual([]);
    const sections = await settings.locator("[data-settings-section]").evaluateAll((cards) =>
      cards.map((card) => (card as HTMLElement).dataset.settingsSection!),
    );
    expect(sections.length).toBeGreaterThan(5);
    for (const [index, section] of sections.entries()) {
      await settings.locator(".settings-nav button").nth(index).click();
      await expect.poll(() => settings.locator(".settings-nav [aria-current='true']").count()).toBe(1);
      expect([section, ...(await seriousFindings(page, `[data-settings-section='${section}']`))]).toEqual([section]);
    }
  });
});

// A helper window's view, loaded at its fragment in a page of its own; `ready` is what shows once
// the view has what it needs.
interface HelperView {
  name: string;
  fragment: string | (() => string);
  ready: string;
  script?: (on: Page) => Promise<unknown>;
  after?: (on: Page) => Promise<void>;
  size?: { width: number; height: number };
}

const captureStack = {
  cards: [
    {
      capture: { id: "a", kind: "screenshot", path: "/tmp/a.png", projectId: null, title: "Screenshot 1", width: 640, height: 360, durationMs: null, thumbnail: null, createdAt: 1, displayId: null, makingGif: false },
      pinned: false,
    },
    {
      capture: { id: "b", kind: "video", path: "/tmp/b.mp4", projectId: null, title: "Recording 1", width: 640, height: 360, durationMs: 12_000, thumbnail: null, createdAt: 2, displayId: null, makingGif: false },
      pinned: true,
    },
  ],
  settings: { corner: "bottom-right", autoDismissSeconds: 0 },
  collapsed: false,
};

const textCapture = (on: Page, status: number, reply: unknown) =>
  on.route("**/ipc/text_capture_result", (route) => route.fulfill({ status, contentType: "application/json", body: JSON.stringify(reply) }));

const helperViews: HelperView[] = [
  { name: "recorder bar", fragment: "#recorder", ready: "main[data-view='recorder'] button" },
  { name: "screenshot bar", fragment: "#recorder?mode=screenshot", ready: "main[data-view='recorder'] button" },
  { name: "area picker", fragment: "#area-picker?display=0", ready: "main[data-view='area-picker']" },
  { name: "camera bubble without a camera", fragment: "#camera-preview?device=", ready: "text=Camera unavailable" },
  {
    name: "window picker with windows",
    fragment: "#window-picker",
    ready: ".picker-title",
    script: (on) =>
      on.route("**/ipc/list_windows", (route) =>
        route.fulfill({
          contentType: "application/json",
          body: JSON.stringify([
            { id: 4242, appName: "Editor", title: "Notes", width: 1280, height: 720, thumbnail: null },
            { id: 4243, appName: "Terminal", title: "", width: 800, height: 600, thumbnail: null },
          ]),
        }),
      ),
  },
  {
    name: "empty window picker",
    fragment: "#window-picker",
    ready: "main[data-view='window-picker'] p",
    script: (on) => on.route("**/ipc/list_windows", (route) => route.fulfill({ contentType: "application/json", body: "[]" })),
  },
  { name: "recording mask", fragment: "#recording-mask?hole=10,20,300,200", ready: ".mask-hole" },
  { name: "countdown", fragment: "#countdown?n=3", ready: "[role='timer']" },
  { name: "scroll capture", fragment: "#scroll-capture", ready: "main[data-view='scroll-capture']" },
  { name: "teleprompter", fragment: "#teleprompter", ready: "main[data-view='teleprompter']" },
  {
    name: "teleprompter with a script",
    fragment: "#teleprompter",
    ready: ".tp-line",
    script: (on) =>
      on.addInitScript(() =>
        localStorage.setItem(
          "kestavo-teleprompter",
          JSON.stringify({ settings: { wordsPerMinute: 160, scrollMode: "auto" }, script: "Welcome to the walkthrough.\nFirst, open Invoices." }),
        ),
      ),
  },
  {
    name: "screenshot editor",
    fragment: () => `#screenshot-editor?path=${encodeURIComponent(join(host.home, "Videos", "Tovrenic", "Screenshots", "Shot.png"))}`,
    ready: "canvas[aria-label='Screenshot']",
  },
  { name: "screenshot editor that cannot open its file", fragment: "#screenshot-editor?path=%2Fnowhere.png", ready: ".shot-error" },
  {
    name: "text toast with the copied text and codes",
    fragment: "#text-toast",
    ready: ".text-toast-codes",
    script: (on) => textCapture(on, 200, {
      result: {
        text: "Invoice 2041\nTotal due",
        lines: [{ text: "Invoice 2041" }, { text: "Total due" }],
        barcodes: [{ payload: "https://example.test/pay", symbology: "QR" }, { payload: "4006381333931", symbology: "EAN13" }],
      },
      copied: "text",
      error: null,
    }),
  },
  {
    name: "text toast with a failed capture",
    fragment: "#text-toast",
    ready: ".text-toast-error",
    script: (on) => textCapture(on, 200, { result: null, copied: null, error: "The text could not be copied to the clipboard." }),
  },
  {
    name: "text toast that cannot read its capture",
    fragment: "#text-toast",
    ready: ".text-toast-error",
    script: (on) => textCapture(on, 500, "The text capture is gone."),
  },
  {
    name: "capture stack",
    fragment: "#capture-stack",
    ready: ".stack-card",
    script: (on) =>
      on.route("**/ipc/capture_stack_view", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(captureStack) })),
  },
  { name: "guide pill", fragment: "#sop-pill", ready: "main[data-view='sop-pill']" },
  {
    name: "guide pill while capturing",
    fragment: "#sop-pill",
    ready: "main[data-view='sop-pill'] button",
    after: async (on) => {
      await expect
        .poll(async () => {
          await emit(on, "sop-capture-state", { phase: "capturing", stepCount: 2, events: [] });
          return on.locator("main[data-view='sop-pill'] button").count();
        })
        .toBeGreaterThan(0);
    },
  },
];

describe("the helper windows", () => {
  beforeAll(() => {
    const folder = join(host.home, "Videos", "Tovrenic", "Screenshots");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "Shot.png"), png(480, 270, 0x80));
  });

  test("the camera bubble showing a camera", async () => {
    const withCamera = await launchBrowser(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"]);
    try {
      const bubble = await withCamera.context.newPage();
      await bubble.goto((await host.waitForWindow("main")).url.split("#")[0] + "#camera-preview?device=");
      await expect.poll(() => bubble.locator("video").evaluate((video: HTMLVideoElement) => video.videoWidth)).toBeGreaterThan(0);
      expect(await seriousFindings(bubble)).toEqual([]);
    } finally {
      await withCamera.close();
    }
  });

  test("the recorder bar while it records", async () => {
    const url = (await host.waitForWindow("main")).url.split("#")[0];
    const bar = await page.context().newPage();
    try {
      await bar.addInitScript(() => localStorage.setItem("tovrenic-self-timer", JSON.stringify({ record: 0, screenshot: 0 })));
      await bar.goto(url + "#recorder");
      await bar.locator(".bar-mode").first().click();
      await bar.getByTestId("compact-bar").waitFor({ timeout: 30_000 });
      await bar.getByRole("button", { name: "Pause" }).waitFor();
      expect(await seriousFindings(bar)).toEqual([]);
      await bar.getByRole("button", { name: "Pause" }).click();
      await bar.getByRole("button", { name: "Resume" }).waitFor();
      expect(await seriousFindings(bar)).toEqual([]);
      await answerQuestions(bar, () => true);
      await bar.getByRole("button", { name: "Discard recording" }).click();
      await bar.getByTestId("compact-bar").waitFor({ state: "detached", timeout: 30_000 });
    } finally {
      await bar.close();
    }
  });

  test.each(helperViews)("the $name", async (view) => {
    const url = (await host.waitForWindow("main")).url.split("#")[0];
    const context = page.context();
    const helper = await context.newPage();
    try {
      await helper.setViewportSize(view.size ?? { width: 900, height: 600 });
      await view.script?.(helper);
      await helper.goto(url + (typeof view.fragment === "function" ? view.fragment() : view.fragment));
      await helper.locator("main[data-view]").waitFor();
      await view.after?.(helper);
      await helper.locator(view.ready).first().waitFor();
      expect(await seriousFindings(helper)).toEqual([]);
    } finally {
      await helper.close();
    }
  });
});
