import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

let host: RunningHost;
let page: Page;
const policyViolations: string[] = [];

beforeAll(async () => {
  host = await startHost();
  const main = await host.waitForWindow("main");
  expect(main).toMatchObject({ visible: false, width: 1440, height: 900 });
  page = await host.open("main");
  page.on("console", (message) => {
    if (message.text().includes("Content Security Policy")) policyViolations.push(message.text());
  });
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
});

async function invoke(name: string): Promise<unknown> {
  return page.evaluate(async (command) => {
    try {
      return await (window as any).__TOVRENIC__.invoke(command);
    } catch (error) {
      return { rejected: error };
    }
  }, name);
}

test("the embedded page renders its main view under the content policy", async () => {
  await expect(page.locator("main").getAttribute("data-view")).resolves.toBe("main");
  await expect(page.locator("h1").textContent()).resolves.toBe("Tovrenic");
  await expect(page.title()).resolves.toBe("Tovrenic");
  expect(policyViolations).toEqual([]);
});

test("platform_info answers linux with every feature", async () => {
  const info = await invoke("platform_info");
  expect(info).toEqual({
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
  expect(await invoke("platform_info")).toEqual(info);
});

test("the framework reports the program's name and version", async () => {
  expect(await invoke("framework:app.name")).toBe("Tovrenic");
  expect(await invoke("framework:app.version")).toBe("0.1.1");
});

test("a name that differs in case or by a trailing space is not found", async () => {
  expect(await invoke("Platform_info")).toEqual({ rejected: "Command Platform_info not found" });
  expect(await invoke("platform_info ")).toEqual({ rejected: "Command platform_info  not found" });
});

test("each start has its own invoke key and refuses another's", async () => {
  const other = await startHost();
  try {
    const keyOf = async (running: RunningHost) => {
      const document = await (await fetch((await running.window("main"))!.url)).text();
      // The key is written as a JSON string, where a "/" may stand escaped.
      return JSON.parse(/"key":("(?:[^"\\]|\\.)*")/.exec(document)![1]) as string;
    };
    const [mine, theirs] = [await keyOf(host), await keyOf(other)];
    expect(mine).toHaveLength(20);
    expect(theirs).toHaveLength(20);
    expect(mine).not.toBe(theirs);
    const url = (await host.window("main"))!.url;
    const response = await fetch(url + "ipc/platform_info", {
      method: "POST",
      headers: { "x-invoke-key": theirs, "content-type": "application/json" },
      body: "{}",
    });
    expect(response.status).toBe(400);
    expect(await response.json()).toBe("The call was refused: it carries no valid invoke key.");
  } finally {
    await other.stop();
  }
});

test("SIGTERM ends the program as an exit, with status 0", async () => {
  const other = await startHost();
  expect(await other.stop()).toBe(0);
});
