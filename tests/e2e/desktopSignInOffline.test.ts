// The program started while its site cannot be reached, under the test X server. The sign-in
// window it opens then holds only the web view's failure to load the site; once the site answers
// again that window must not linger: the sign-in window's mode opens one that loads the site, and
// the browser sign-in leaves none behind.
import { describe, expect, test } from "vitest";
import type { RunningDesktop } from "./support/desktop";
import { desktopOnStandin, firstOpened } from "./support/signInHost";

const hasDisplay = Boolean(process.env.DISPLAY);
const auth = "tovrenic-auth";

describe.skipIf(!hasDisplay)("a start with the site unreachable", () => {
  const cloud = desktopOnStandin({ id: "user_offline", name: "Mary Jackson", email: "mary@example.com", organizations: [] });

  const invoke = (app: RunningDesktop, command: string, args: unknown = {}) =>
    app.evaluate<any>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  test("in the sign-in window's mode, Sign in shows the site's own page once it answers, and signs in", { timeout: 120_000 }, async () => {
    await cloud.standin.control("POST", "settings", { authMode: "window" });
    await cloud.standin.control("POST", "offline", { web: true });
    const app = await cloud.start({ signedInBefore: true });
    // The start-up read of the account asks the hidden window, whose page cannot load: the web
    // view shows its own failure there.
    await app.waitForWindow(auth, (window) => !window.visible);
    await app.waitFor(auth, "return document.readyState === 'complete' && (document.body?.innerText ?? '').trim() !== ''");
    expect(await app.evaluate(auth, "return document.getElementById('sign-in') === null")).toBe(true);
    expect((await invoke(app, "account")).signedIn).toBe(false);

    await cloud.standin.control("POST", "online", {});
    await invoke(app, "sign_in");
    await app.waitForWindow(auth, (window) => window.visible);
    await app.waitFor(auth, "return document.getElementById('sign-in') !== null", 30_000);
    await app.evaluate(auth, "document.getElementById('sign-in').click(); return true");
    await expect.poll(async () => (await invoke(app, "account")).signedIn, { timeout: 20_000 }).toBe(true);
    await app.waitForWindow(auth, (window) => !window.visible);
  });

  test("a sign-in window opened while the site was offline is gone once the browser sign-in starts", { timeout: 120_000 }, async () => {
    await cloud.standin.control("POST", "offline", { web: true });
    const app = await cloud.start();
    await invoke(app, "sign_in");
    await app.waitForWindow(auth, (window) => window.visible);
    await app.waitFor(auth, "return document.readyState === 'complete' && (document.body?.innerText ?? '').trim() !== ''");

    await cloud.standin.control("POST", "online", {});
    await invoke(app, "sign_in");
    expect((await firstOpened(cloud.opened)).startsWith(`${cloud.standin.web}/desktop/sign-in?port=`)).toBe(true);
    expect((await app.windows()).map((window) => window.label)).not.toContain(auth);
  });
});
