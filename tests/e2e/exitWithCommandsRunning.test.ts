// Quitting while the page's async commands are still running: the program waits for them before
// it tears the application down, so none of them touches freed objects. One run under valgrind,
// which also makes the commands slow enough to be running at the moment of the quit.
import { afterAll, expect, test } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./support/browser";
import { startHost, type RunningHost } from "./support/host";

let host: RunningHost | undefined;
let browser: LaunchedBrowser | undefined;

afterAll(async () => {
  await browser?.close();
});

test("quitting with async commands in flight exits cleanly under valgrind", async () => {
  host = await startHost({
    wrapper: ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=no", "--track-origins=no"],
    startTimeoutMs: 120_000,
  });
  browser = await launchBrowser();
  const page = await browser.context.newPage();
  // Everything is slow under valgrind, the page's own files too.
  await page.goto((await host.waitForWindow("main", 120_000)).url, { timeout: 200_000 });
  await page.waitForFunction(() => typeof (window as unknown as { __TOVRENIC__?: unknown }).__TOVRENIC__ === "object", undefined, { timeout: 200_000 });
  // Sent, not awaited: the quit comes while they run.
  const sent = await page.evaluate(() => {
    const api = (window as unknown as { __TOVRENIC__: { invoke(name: string, args?: object): Promise<unknown> } }).__TOVRENIC__;
    for (const name of ["list_windows", "list_displays", "list_windows", "list_displays"]) void api.invoke(name, {}).catch(() => {});
    return true;
  });
  expect(sent).toBe(true);
  const code = await host.stop();
  const { stderr } = host.output();
  expect(stderr).not.toMatch(/Invalid (read|write)|Use of uninitialised|Process terminating/);
  expect(code, stderr.slice(-4000)).toBe(0);
}, 480_000);
