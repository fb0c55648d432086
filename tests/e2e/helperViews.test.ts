// The helper windows' views in Chromium, served by the program's browser host. Each view is opened by
// loading a window's page with the view's fragment, as the helper windows load it.
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

let host: RunningHost;
let browser: LaunchedBrowser;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await closeBrowser();
});

async function openView(context: BrowserContext, running: RunningHost, fragment: string): Promise<Page> {
  const url = (await running.waitForWindow("main")).url.split("#")[0];
  const page = await context.newPage();
  await page.goto(url + fragment);
  await page.locator("main[data-view]").waitFor();
  return page;
}

// The view follows its events once the program has answered its listen call; until then an event
// is not heard, so it is sent again until the view shows it.
async function emitUntil(page: Page, event: string, payload: unknown, shown: () => Promise<boolean>) {
  await expect
    .poll(async () => {
      await page.evaluate(([name, value]) => (window as any).__TOVRENIC__.emit(name, value), [event, payload] as const);
      return shown();
    })
    .toBe(true);
}

describe("countdown", () => {
  test("shows the number of its fragment", async () => {
    const page = await openView(browser.context, host, "#countdown?n=3");
    await expect(page.getByRole("timer").textContent()).resolves.toBe("3");
    await expect(page.getByRole("timer").getAttribute("aria-label")).resolves.toBe("Recording starts in 3");
    await page.close();
  });

  test("with n = 0 shows nothing until a number arrives", async () => {
    const page = await openView(browser.context, host, "#countdown?n=0");
    expect(await page.getByRole("timer").count()).toBe(0);
    await emitUntil(page, "countdown-value", 2, async () => (await page.getByRole("timer").count()) === 1);
    await expect(page.getByRole("timer").textContent()).resolves.toBe("2");
    await page.close();
  });
});

async function pixelsOf(page: Page, png: Buffer, points: [number, number][]): Promise<number[][]> {
  const decoder = await page.context().newPage();
  const pixels = await decoder.evaluate(
    async ([data, at]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      return at.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data]);
    },
    [png.toString("base64"), points] as const,
  );
  await decoder.close();
  return pixels;
}

describe("recording mask", () => {
  test("dims the window but leaves the hole's pixels clear, with an accent outline", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 400, height: 300 });
    const url = (await host.waitForWindow("main")).url.split("#")[0];
    await page.goto(url + "#recording-mask?hole=10,20,300,200");
    await page.locator(".mask-hole").waitFor();
    const shot = await page.screenshot({ omitBackground: true });
    const [inside, nearEdge, outline, outside, corner] = await pixelsOf(page, shot, [
      [160, 120],
      [15, 30],
      [7, 120],
      [380, 280],
      [2, 2],
    ]);
    expect(inside[3]).toBe(0);
    expect(nearEdge[3]).toBe(0);
    for (const dim of [outside, corner]) {
      expect(dim[3]).toBeGreaterThan(130);
      expect(dim[3]).toBeLessThan(150);
    }
    expect(outline[2]).toBeGreaterThan(outline[0] + 100);
    expect(outline[3]).toBeGreaterThan(200);
    await page.close();
  });

  test("dims everything when the hole is not four numbers", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 200, height: 100 });
    const url = (await host.waitForWindow("main")).url.split("#")[0];
    await page.goto(url + "#recording-mask?hole=10,20,300");
    await page.locator(".mask-full").waitFor();
    const [middle] = await pixelsOf(page, await page.screenshot({ omitBackground: true }), [[100, 50]]);
    expect(middle[3]).toBeGreaterThan(130);
    await page.close();
  });
});

describe("camera bubble", () => {
  test("says the camera is unavailable without a camera", async () => {
    const page = await openView(browser.context, host, "#camera-preview?device=");
    await page.getByText("Camera unavailable").waitFor();
    expect(await page.locator("video").count()).toBe(0);
    await page.close();
  });

  test("shows the fake camera, mirrored", async () => {
    const withCamera = await launchBrowser(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"]);
    try {
      const page = await openView(withCamera.context, host, "#camera-preview?device=");
      const video = page.locator("video");
      await video.waitFor();
      await expect.poll(() => video.evaluate((element: HTMLVideoElement) => element.videoWidth)).toBeGreaterThan(0);
      expect(await video.evaluate((element) => getComputedStyle(element).transform)).toBe("matrix(-1, 0, 0, 1, 0, 0)");
      expect(await page.getByText("Camera unavailable").count()).toBe(0);
    } finally {
      await withCamera.close();
    }
  });
});

describe("teleprompter", () => {
  test("scrolls the script from the marker while the recording runs and stops with it", async () => {
    const url = (await host.waitForWindow("main")).url.split("#")[0];
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 680, height: 360 });
    const script = Array.from({ length: 40 }, (_, index) => `Line number ${index} of the script`).join("\n");
    await page.addInitScript((text) => {
      localStorage.setItem("kestavo-teleprompter", JSON.stringify({ settings: { wordsPerMinute: 260 }, script: text }));
    }, script);
    await page.goto(url + "#teleprompter");
    const area = page.locator(".tp-scroll");
    await area.waitFor();
    const marker = await page.locator(".tp-marker").boundingBox();
    const firstLine = await page.locator(".tp-line").first().boundingBox();
    expect(Math.abs(firstLine!.y - marker!.y)).toBeLessThan(2);

    const position = () => area.evaluate((element) => element.scrollTop);
    await emitUntil(page, "teleprompter-status", { status: "recording" }, async () => (await position()) > 0);
    await expect(page.getByText("Recording", { exact: true }).count()).resolves.toBe(1);
    await page.evaluate(() => (window as any).__TOVRENIC__.emit("teleprompter-status", { status: "paused" }));
    await page.getByText("Paused", { exact: true }).waitFor();
    const held = await position();
    await page.waitForTimeout(300);
    expect(await position()).toBe(held);
    await page.close();
  });
});

describe("window picker", () => {
  // The picker closes its own window, so it gets a program of its own.
  let pickerHost: RunningHost;

  beforeAll(async () => {
    pickerHost = await startHost();
  });

  afterAll(async () => {
    await pickerHost?.stop();
  });

  test("lists an untitled window and, when it is picked, sends it to every window and closes", async () => {
    const entry = { id: 4242, appName: "Editor", title: "", width: 1280, height: 720, thumbnail: null };
    const context = browser.context;
    const main = await context.newPage();
    await main.goto((await pickerHost.waitForWindow("main")).url);
    await main.evaluate(() => (window as any).__TOVRENIC__.invoke("open_window_picker"));
    const picker = await pickerHost.waitForWindow("window-picker");
    const page = await context.newPage();
    // The window list is scripted here: this answer stands for the desktop's windows.
    await page.route("**/ipc/list_windows", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify([entry]) }),
    );
    await page.goto(picker.url);
    const card = page.getByRole("button", { name: /Editor/ });
    await expect(card.locator(".picker-title").textContent()).resolves.toBe("Untitled window · 1280×720");

    await page.evaluate(async () => {
      (window as any).heard = [];
      await (window as any).__TOVRENIC__.listen("window-selected", (event: { payload: unknown }) =>
        (window as any).heard.push(event.payload),
      );
    });
    await card.click();
    await expect.poll(() => page.evaluate(() => (window as any).heard)).toEqual([entry]);
    await expect.poll(async () => (await pickerHost.window("window-picker")) === undefined).toBe(true);
    await page.close();
    await main.close();
  });
});
