// The sign-in window of the real program under the test X server: the site's page in a WebKitGTK
// window of its own, the bridge that reports the person through auth_token_ready, sign-out that
// forgets the site's data, and a features probe that an offline start does not pin.
import { describe, expect, test } from "vitest";
import { x11, type RunningDesktop } from "./support/desktop";
import { desktopOnStandin, firstOpened } from "./support/signInHost";

const hasDisplay = Boolean(process.env.DISPLAY);
const auth = "tovrenic-auth";

describe.skipIf(!hasDisplay)("the sign-in window of the desktop program", () => {
  const cloud = desktopOnStandin({ id: "user_windowperson", name: "Dorothy Vaughan", email: "dorothy@example.com", organizations: [] });

  const invoke = (app: RunningDesktop, command: string, args: unknown = {}) =>
    app.evaluate<any>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  async function signInThroughTheWindow(app: RunningDesktop): Promise<void> {
    await invoke(app, "sign_in");
    await app.waitForWindow(auth, (window) => window.visible);
    await app.waitFor(auth, "return document.getElementById('sign-in') !== null", 20_000);
    await app.evaluate(auth, "document.getElementById('sign-in').click(); return true");
  }

  test("the site's page reports the person, the window hides and the account is signed in; sign-out forgets the site", async () => {
    await cloud.standin.control("POST", "settings", { authMode: "window" });
    const app = await cloud.start();
    await signInThroughTheWindow(app);
    await app.waitForWindow(auth, (window) => !window.visible);
    const view = await invoke(app, "refresh_account");
    expect(view).toMatchObject({ signedIn: true, name: "Dorothy Vaughan", email: "dorothy@example.com" });
    expect(await invoke(app, "cloud_token", { force: false })).toMatch(/^backend-/);
    const reported = (await cloud.standin.received()).filter((request) => request.path === "/api/window/token");
    expect(reported.length).toBeGreaterThan(0);

    // Something the site keeps in the window's own storage, to see that sign-out wipes it.
    await app.evaluate(auth, "localStorage.setItem('tovrenic-e2e-marker', '1'); return true");
    await invoke(app, "sign_out");
    await expect.poll(async () => (await app.windows()).some((window) => window.label === auth), { timeout: 15_000 }).toBe(false);
    expect(await invoke(app, "account")).toMatchObject({ signedIn: false });
    expect((await cloud.standin.received()).some((request) => request.path === "/api/window/sign-out")).toBe(true);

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
    await cloud.standin.control("POST", "settings", { authMode: "window" });
    await cloud.standin.control("POST", "requests/clear", {});
    const app = await cloud.start();
    expect(await invoke(app, "refresh_account")).toMatchObject({ signedIn: false });
    expect(await invoke(app, "cloud_token", { force: false })).toBeNull();
    expect((await app.windows()).map((window) => window.label)).not.toContain(auth);
    expect(await cloud.standin.received()).toEqual([]);

    await signInThroughTheWindow(app);
    await expect.poll(async () => (await invoke(app, "account")).signedIn, { timeout: 15_000 }).toBe(true);
    // The sign-in window carries the program's icon like every other window.
    const window = await app.waitForWindow(auth, (found) => found.xid !== 0);
    expect(x11("xprop", "-id", String(window.xid), "_NET_WM_ICON")).toMatch(/Icon \(32 x 32\)/);
  });

  // Organizations go through the site's own sign-in library in the window: it switches the active
  // organization, makes a token for it, says when the person is no longer a member, and a page that
  // reloads while an organization's token is awaited is asked again for that organization.
  test("organizations through the window: a token each, a lost membership, and the waiting one asked again", async () => {
    const acme = { orgId: "org_acme", name: "Acme", slug: "acme", role: "org:admin" };
    const beta = { orgId: "org_beta", name: "Beta", slug: "beta", role: "org:member" };
    await cloud.standin.setUser({ id: "user_windowperson", name: "Dorothy Vaughan", email: "dorothy@example.com", organizations: [acme, beta] });
    await cloud.standin.control("POST", "settings", { authMode: "window" });
    const app = await cloud.start();
    await signInThroughTheWindow(app);
    await app.waitForWindow(auth, (window) => !window.visible);
    const settings = await invoke(app, "get_settings");
    await invoke(app, "save_settings", { settings: { ...settings, organizations: true } });
    const tokenRequests = async () =>
      (await cloud.standin.received())
        .filter((request) => request.path === "/api/window/token")
        .map((request) => (JSON.parse(request.body || "{}") as { organizationId?: string }).organizationId ?? null);

    const inAcme = await invoke(app, "set_active_tenant", { orgId: "org_acme" });
    expect(inAcme).toMatchObject({ organizationsEnabled: true, activeOrgId: "org_acme" });
    expect(inAcme.organizations.map((org: { id: string }) => org.id)).toEqual(["org_acme", "org_beta"]);
    expect(await invoke(app, "cloud_token", { force: false })).toMatch(/^backend-\d+-org_acme$/);
    expect((await cloud.standin.control("GET", "state")).activeOrganization).toBe("org_acme");
    const switches = (await cloud.standin.received()).filter((request) => request.path === "/api/window/set-active");
    expect(switches.map((request) => JSON.parse(request.body).organizationId)).toContain("org_acme");
    expect(await tokenRequests()).toContain("org_acme");

    expect(await invoke(app, "set_active_tenant", { orgId: null })).toMatchObject({ activeOrgId: null });
    expect(await invoke(app, "cloud_token", { force: false })).toMatch(/^backend-\d+-personal$/);

    // The window's page has lost its sign-in library when Beta's token is asked for, as a page has
    // while it goes away; the page that loads then reports on its own, without an organization, and
    // is asked again for Beta. The library goes in the page itself, so that every ask from then on
    // (the program's own, for its cloud connection, as well) reaches that page and is seen there.
    expect(await invoke(app, "set_active_tenant", { orgId: "org_beta" })).toMatchObject({ activeOrgId: "org_beta" });
    await app.evaluate(
      auth,
      `delete window.Clerk;
       const ask = window.__tovrenicRequestToken;
       window.__tovrenicRequestToken = (request) => { window.asked = request; ask(request); };
       return true`,
    );
    await cloud.standin.control("POST", "requests/clear", {});
    const awaited = invoke(app, "cloud_token", { force: true });
    await app.waitFor(auth, "return window.asked !== undefined && window.asked !== null && window.asked.org === 'org_beta'");
    await app.load(auth, `${cloud.standin.web}/videos`);
    expect(await awaited).toMatch(/^backend-\d+-org_beta$/);
    expect(await tokenRequests()).toEqual(expect.arrayContaining([null, "org_beta"]));

    // Acme dropped the person on the site; the next switch to it reads the memberships again.
    await cloud.standin.setUser({ id: "user_windowperson", name: "Dorothy Vaughan", email: "dorothy@example.com", organizations: [beta] });
    const refused = await app.evaluate<{ error?: string; view?: any }>(
      "main",
      `try { return { view: await window.__TOVRENIC__.invoke("set_active_tenant", { orgId: "org_acme" }) }; }
       catch (error) { return { error: String(error && error.message ? error.message : error) }; }`,
    );
    expect(refused.error ?? "").toContain("You are no longer a member of that organization");
    const after = await invoke(app, "account");
    expect(after.organizations.map((org: { id: string }) => org.id)).toEqual(["org_beta"]);
    expect(after.activeOrgId).not.toBe("org_acme");
  });

  test("a probe that found the site offline is asked again, and the browser sign-in follows", async () => {
    await cloud.standin.control("POST", "offline", { web: true });
    const app = await cloud.start();
    await invoke(app, "sign_in");
    await app.waitForWindow(auth);
    await cloud.standin.control("POST", "online", {});

    await invoke(app, "sign_in");
    const address = await firstOpened(cloud.opened);
    expect(address.startsWith(`${cloud.standin.web}/desktop/sign-in?port=`)).toBe(true);
    // The browser follows the site's redirect to the program's loopback listener.
    const answer = await fetch(address);
    expect(answer.status).toBe(200);
    await expect.poll(async () => (await invoke(app, "account")).signedIn, { timeout: 15_000 }).toBe(true);
  });
});
