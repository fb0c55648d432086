import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { serveFolder, type StaticServer } from "./support/static-server";

const dist = fileURLToPath(new URL("../../web/dist", import.meta.url));
let browser: LaunchedBrowser;
let server: StaticServer;

beforeAll(async () => {
  server = await serveFolder(dist);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

test("the built page renders its main view", async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await expect(page.locator("main").getAttribute("data-view")).resolves.toBe("main");
  await expect(page.locator("h1").textContent()).resolves.toBe("Tovrenic");
});
