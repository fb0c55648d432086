// The program behind a cloud stand-in, its default browser a BROWSER command that writes down each
// address it is handed, so that a test can follow the sign-in the program starts; and, for the
// sign-in suites, the same program signed out with a person the stand-in knows and its main window
// open in Chromium.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { startCloudStandin, type RunningStandin } from "./cloudStandin";
import { startDesktop, type RunningDesktop } from "./desktop";
import { closeBrowser, removeTemporaryHome, startHost, type RunningHost } from "./host";
import { invokeOrRefusal } from "./pageInvoke";
import { until } from "./until";

export interface SignInHost {
  standin: RunningStandin;
  host: RunningHost;
  browser: LaunchedBrowser;
  page: Page;
  // Where the BROWSER command writes the addresses, one a line.
  openedFile: string;
  // The first address the program handed to the default browser, once it has.
  openedAddress(): Promise<string>;
  stop(): Promise<void>;
}

// The program with its settings pointing at the stand-in and its default browser a BROWSER command
// that writes each address it is handed to `openedFile`, all in a scratch folder of its own.
export interface CloudHost {
  host: RunningHost;
  openedFile: string;
}

// `args` go to the program after "--host browser" (a desktop link, for example); `env` joins its
// environment.
export async function startCloudHost(
  standin: RunningStandin,
  scratch: string,
  organizations: boolean,
  args: string[] = [],
  env: Record<string, string> = {},
): Promise<CloudHost> {
  const openedFile = join(scratch, "opened.txt");
  const config = join(scratch, "config");
  mkdirSync(join(config, "com.tovrenic.desktop"), { recursive: true });
  writeFileSync(
    join(config, "com.tovrenic.desktop", "settings.json"),
    JSON.stringify({ webUrl: standin.web, convexUrl: standin.convex, organizations }, null, 2),
  );
  const opener = join(scratch, "browser.sh");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`);
  chmodSync(opener, 0o755);
  const host = await startHost({
    args,
    env: {
      XDG_CONFIG_HOME: config,
      BROWSER: opener,
      // xdg-open then has no desktop to ask and hands the address to BROWSER.
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      XDG_CURRENT_DESKTOP: "",
      ...env,
    },
  });
  return { host, openedFile };
}

// The addresses the stand-in browser was handed, each once its line is written whole: the
// opener's `>>` makes the file a moment before its printf fills it.
function openedLines(file: string): string[] {
  const text = existsSync(file) ? readFileSync(file, "utf8") : "";
  return text.includes("\n") ? text.slice(0, text.lastIndexOf("\n")).split("\n").map((line) => line.trim()) : [];
}

// The address the stand-in browser was handed after the first `skip` ones.
async function openedAfter(file: string, skip: number): Promise<string> {
  let line = "";
  await until(() => {
    line = openedLines(file)[skip] ?? "";
    return line !== "";
  }, "opening the sign-in page");
  return line;
}

// The first address the stand-in browser was handed.
export async function firstOpened(file: string): Promise<string> {
  return openedAfter(file, 0);
}

// Signs the program in from `page` as a browser would: `sign_in`, then the address the program
// handed to the default browser for this sign-in is followed, and the web app's redirect reaches the
// program's listener.
export async function signInFrom(page: Page, openedFile: string): Promise<void> {
  const earlier = openedLines(openedFile).length;
  await invokeOrRefusal(page, "sign_in", {});
  await fetch(await openedAfter(openedFile, earlier));
  await until(async () => (await invokeOrRefusal(page, "account", {})).signedIn === true, "signing in");
}

// Ends what a suite on the stand-in started, whichever of its parts did start.
export async function stopCloudSuite(parts: { host?: RunningHost; standin?: RunningStandin; scratch?: string }): Promise<void> {
  await parts.host?.stop();
  await parts.standin?.stop();
  await closeBrowser();
  if (parts.scratch) await removeTemporaryHome(parts.scratch);
}

// The desktop program under the test X server with its settings pointing at the stand-in, and
// "the default browser" an xdg-open that writes down each address it is given. `signedInBefore`
// says the person last signed in through the sign-in window here.
export async function startCloudDesktop(
  standin: RunningStandin,
  { signedInBefore = false }: { signedInBefore?: boolean } = {},
): Promise<{ desktop: RunningDesktop; openedFile: string }> {
  let openedFile = "";
  const desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
    prepare(home) {
      const folder = join(home, ".config", "com.tovrenic.desktop");
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "settings.json"), JSON.stringify({ webUrl: standin.web, convexUrl: standin.convex, organizations: false }));
      if (signedInBefore) writeFileSync(join(folder, "window-sign-in.json"), JSON.stringify({ site: standin.web }));
      openedFile = join(home, "opened.txt");
      mkdirSync(join(home, "bin"));
      const opener = join(home, "bin", "xdg-open");
      writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`);
      chmodSync(opener, 0o755);
      return { PATH: `${join(home, "bin")}:${process.env.PATH}` };
    },
  });
  await desktop.waitFor("main", "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'");
  return { desktop, openedFile };
}

// A suite of the desktop program against one stand-in, registered in the calling describe: the
// stand-in runs for all its tests and knows just `user` at the start of each, and the program a
// test starts is stopped after that test. `opened` is where that program's default browser
// writes the addresses it is handed.
export interface DesktopOnStandin {
  readonly standin: RunningStandin;
  readonly opened: string;
  start(options?: { signedInBefore?: boolean }): Promise<RunningDesktop>;
}

export function desktopOnStandin(user: Record<string, unknown>): DesktopOnStandin {
  let standin: RunningStandin | undefined;
  let desktop: RunningDesktop | undefined;
  let opened = "";
  beforeAll(async () => {
    standin = await startCloudStandin();
  });
  afterAll(async () => {
    await standin?.stop();
  });
  beforeEach(async () => {
    await standin!.reset();
    await standin!.setUser(user);
  });
  afterEach(async () => {
    await desktop?.stop();
    desktop = undefined;
  });
  return {
    get standin() {
      return standin!;
    },
    get opened() {
      return opened;
    },
    async start(options = {}) {
      const started = await startCloudDesktop(standin!, options);
      desktop = started.desktop;
      opened = started.openedFile;
      return desktop;
    },
  };
}

export async function startSignInHost(user: Record<string, unknown>, scratchPrefix: string): Promise<SignInHost> {
  const running: Partial<SignInHost> & { scratch?: string } = {};
  const stop = async () => {
    await running.browser?.close();
    await running.host?.stop();
    await running.standin?.stop();
    await closeBrowser();
    if (running.scratch) await removeTemporaryHome(running.scratch);
  };
  try {
    const standin = (running.standin = await startCloudStandin());
    await standin.setUser(user);
    running.scratch = mkdtempSync(join(tmpdir(), scratchPrefix));
    const { host, openedFile } = await startCloudHost(standin, running.scratch, true);
    running.host = host;
    const browser = (running.browser = await launchBrowser());
    const page = await browser.context.newPage();
    await page.goto((await host.waitForWindow("main")).url);
    await page.locator("main[data-view='main']").waitFor();
    const openedAddress = () => firstOpened(openedFile);
    return { standin, host, browser, page, openedFile, openedAddress, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
