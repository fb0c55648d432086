// The sign-in window of the real program under the test X server: the site's page in a WebKitGTK
// window of its own, the bridge that reports the person through auth_token_ready, sign-out that
// forgets the site's data, and a features probe that an offline start does not pin.
import { existsSync, readFileSync } from "node:fs";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { x11, type RunningDesktop } from "./support/desktop";
import { startCloudDesktop } from "./support/signInHost";

const hasDisplay = Boolean(process.env.DISPLAY);
const auth = "tovrenic-auth";

describe.skipIf(!hasDisplay)("the sign-in window of the desktop program", () => {
  let standin: RunningStandin;
  let desktop: RunningDesktop | undefined;
  let opened = "";

  beforeAll(async () => {
    standin = await startCloudStandin();
  });

  afterAll(async () => {
    await standin?.stop();
  });

  beforeEach(async () => {
    await standin.reset();
    await standin.setUser({ id: "user_windowperson", name: "Dorothy Vaughan", email: "dorothy@example.com", organizations: [] });
  });

  afterEach(async () => {
    await desktop?.stop();
    desktop = undefined;
  });

  async function start(): Promise<RunningDesktop> {
    const started = await startCloudDesktop(standin);
    desktop = started.desktop;
    opened = started.openedFile;
    return desktop;
  }

  const invoke = (app: RunningDesktop, command: string, args: unknown = {}) =>
    app.evaluate<any>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  async function signInThroughTheWindow(app: RunningDesktop): Promise<void> {
    await invoke(app, "sign_in");
    await app.waitForWindow(auth, (window) => window.visible);
    await app.waitFor(auth, "return document.getElementById('sign-in') !== null", 20_000);
    await app.evaluate(auth, "document.getElementById('sign-in').click(); return true");
  }

  test("the site's page reports the person, the window hides and the account is signed in; sign-out forgets the site", async () => {
    await standin.control("POST", "settings", { authMode: "window" });
    const app = await start();
    await signInThroughTheWindow(app);
    await app.waitForWindow(auth, (window) => !window.visible);
    const view = await invoke(app, "refresh_account");
    expect(view).toMatchObject({ signedIn: true, name: "Dorothy Vaughan", email: "dorothy@example.com" });
    expect(await invoke(app, "cloud_token", { force: false })).toMatch(/^backend-/);
    const reported = (await standin.received()).filter((request) => request.path === "/api/window/token");
    expect(reported.length).toBeGreaterThan(0);

    // Something the site keeps in the window's own storage, to see that sign-out wipes it.
    await app.evaluate(auth, "localStorage.setItem('tovrenic-e2e-marker', '1'); return true");
    await invoke(app, "sign_out");
    await expect.poll(async () => (await app.windows()).some((window) => window.label === auth), { timeout: 15_000 }).toBe(false);
    expect(await invoke(app, "account")).toMatchObject({ signedIn: false });
    expect((await standin.received()).some((request) => request.path === "/api/window/sign-out")).toBe(true);

    // The new window starts without the old session: it offers the sign-in again.
    await invoke(app, "sign_in");
    await app.waitForWindow(auth, (window) => window.visible);
    await app.waitFor(auth, "return document.getElementById('sign-in') !== null", 20_000);
    expect(await app.evaluate(auth, "return localStorage.getItem('tovrenic-e2e-marker')")).toBeNull();
    expect(await invoke(app, "account")).toMatchObject({ signedIn: false });
  });

  // Settings promise that the cloud is used only when the user shares: a start with nobody signed in
  // asks the site nothing, neither the program nor a hidden web view. The page's own start-up read
  // of the account is made once more here and awaited, so whatever it would send has been sent.
  test("a fresh start sends the site nothing, and signing in through the window works afterwards", async () => {
    await standin.control("POST", "settings", { authMode: "window" });
    await standin.control("POST", "requests/clear", {});
    const app = await start();
    expect(await invoke(app, "refresh_account")).toMatchObject({ signedIn: false });
    expect(await invoke(app, "cloud_token", { force: false })).toBeNull();
    expect((await app.windows()).map((window) => window.label)).not.toContain(auth);
    expect(await standin.received()).toEqual([]);

    await signInThroughTheWindow(app);
    await expect.poll(async () => (await invoke(app, "account")).signedIn, { timeout: 15_000 }).toBe(true);
    // The sign-in window carries the program's icon like every other window.
    const window = await app.waitForWindow(auth, (found) => found.xid !== 0);
    expect(x11("xprop", "-id", String(window.xid), "_NET_WM_ICON")).toMatch(/Icon \(32 x 32\)/);
  });

  test("a probe that found the site offline is asked again, and the browser sign-in follows", async () => {
    await standin.control("POST", "offline", { web: true });
    const app = await start();
    await invoke(app, "sign_in");
    await app.waitForWindow(auth);
    await standin.control("POST", "online", {});

    await invoke(app, "sign_in");
    await expect.poll(() => existsSync(opened), { timeout: 15_000 }).toBe(true);
    const address = readFileSync(opened, "utf8").trim().split("\n")[0];
    expect(address.startsWith(`${standin.web}/desktop/sign-in?port=`)).toBe(true);
    // The browser follows the site's redirect to the program's loopback listener.
    const answer = await fetch(address);
    expect(answer.status).toBe(200);
    await expect.poll(async () => (await invoke(app, "account")).signedIn, { timeout: 15_000 }).toBe(true);
  });
});
