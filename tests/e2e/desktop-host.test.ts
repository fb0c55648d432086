import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, x11, type RunningDesktop } from "./support/desktop";
import { buildDir, temporaryHome } from "./support/host";
import { serveFolder, type StaticServer } from "./support/static-server";

const hasDisplay = Boolean(process.env.DISPLAY);

const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

function mapState(xid: number): string {
  return /Map State: (\w+)/.exec(x11("xwininfo", "-id", String(xid)))?.[1] ?? "";
}

async function until(check: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe.skipIf(!hasDisplay)("the desktop host running the program", () => {
  let desktop: RunningDesktop;
  let shots: string;

  beforeAll(async () => {
    shots = mkdtempSync(join(tmpdir(), "tovrenic-shots-"));
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
  });

  afterAll(async () => {
    await desktop?.stop();
    rmSync(shots, { recursive: true, force: true });
  });

  test("creates the main window unmapped at 1440 × 900 titled Tovrenic", async () => {
    const main = await desktop.waitForWindow("main", (window) => window.xid !== 0);
    expect(main).toMatchObject({ visible: false, width: 1440, height: 900, title: "Tovrenic" });
    const info = x11("xwininfo", "-id", String(main.xid));
    expect(info).toMatch(/Width: 1440\n/);
    expect(info).toMatch(/Height: 900\n/);
    expect(mapState(main.xid)).toBe("IsUnMapped");
    expect(x11("xprop", "-id", String(main.xid), "_NET_WM_NAME")).toContain('"Tovrenic"');
  });

  test("answers platform_info to the main window's page", async () => {
    await desktop.waitFor("main", bridgeReady);
    const info = await desktop.evaluate<{ os: string; features: Record<string, boolean> }>(
      "main",
      "return await window.__TOVRENIC__.invoke('platform_info')",
    );
    expect(info.os).toBe("linux");
    expect(typeof info.features).toBe("object");
  });

  test("shows the rendered page in a screenshot of the main window", async () => {
    const main = await desktop.waitForWindow("main", (window) => window.xid !== 0);
    await desktop.waitFor("main", bridgeReady);
    await desktop.show("main");
    await until(() => mapState(main.xid) === "IsViewable", "mapping the main window");
    await desktop.evaluate("main", "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
    const file = join(shots, "main.png");
    let colours = 0;
    // The first frames after mapping may still be the empty background.
    await until(() => {
      x11("import", "-window", String(main.xid), file);
      colours = Number(x11("identify", "-format", "%k", file));
      return colours > 16;
    }, "a rendered frame");
    expect(colours).toBeGreaterThan(16);
  });
});

describe.skipIf(!hasDisplay)("the desktop host's bridge", () => {
  let desktop: RunningDesktop;
  let remote: StaticServer;
  let stranger: StaticServer;
  let site: string;
  let scope: string;

  beforeAll(async () => {
    site = mkdtempSync(join(tmpdir(), "tovrenic-site-"));
    scope = mkdtempSync(join(tmpdir(), "tovrenic-scope-"));
    writeFileSync(join(scope, "note.txt"), "inside the scope");
    mkdirSync(join(site, "allowed"));
    const page = "<!doctype html><html><head><title>remote</title></head><body>remote</body></html>";
    writeFileSync(join(site, "other.html"), page);
    writeFileSync(join(site, "allowed", "page.html"), page);
    remote = await serveFolder(site);
    stranger = await serveFolder(site);
    desktop = await startDesktop("tovrenic_test_host", ["--host", "desktop", scope]);
    for (const label of ["alpha", "beta", "mask"]) await desktop.waitFor(label, bridgeReady);
  });

  afterAll(async () => {
    await desktop?.stop();
    await remote?.close();
    await stranger?.close();
    rmSync(site, { recursive: true, force: true });
    rmSync(scope, { recursive: true, force: true });
  });

  test("names each window's label and answers calls as that window", async () => {
    expect(await desktop.evaluate("alpha", "return [window.__TOVRENIC__.label, window.__TOVRENIC__.os]")).toEqual([
      "alpha",
      "linux",
    ]);
    expect(await desktop.evaluate("beta", "return await window.__TOVRENIC__.invoke('echo', { text: 'héllo' })")).toEqual({
      label: "beta",
      payload: { text: "héllo" },
    });
  });

  test("refuses arguments nested 100,000 deep with a sentence and answers the next call", async () => {
    // The page's own serializer would give up on such a value, so the text is sent as it stands.
    const reply = await desktop.evaluate(
      "alpha",
      `const deep = '{"id":"p1","editState":' + '{"a":'.repeat(100000) + "1" + "}".repeat(100000) + "}";
      const stringify = JSON.stringify;
      let refused = "resolved";
      JSON.stringify = () => deep;
      try { await window.__TOVRENIC__.invoke("echo", {}); } catch (error) { refused = error; } finally { JSON.stringify = stringify; }
      return [refused, await window.__TOVRENIC__.invoke("echo", { after: 1 })];`,
    );
    expect(reply).toEqual(["The call's arguments nest deeper than 127 levels.", { label: "alpha", payload: { after: 1 } }]);
  });

  test("delivers a raw body with its bytes and headers", async () => {
    const reply = await desktop.evaluate<{ raw: boolean; bytes: number[]; headers: Record<string, string> }>(
      "alpha",
      `return await window.__TOVRENIC__.invoke("inspect_body", new Uint8Array([0, 1, 254, 255]).subarray(1, 3), {
        headers: { "X-Project-Id": "p-1", "x-file-name": encodeURIComponent("My clip & 100% é.mp4") },
      })`,
    );
    expect(reply.raw).toBe(true);
    expect(reply.bytes).toEqual([1, 254]);
    expect(reply.headers["x-project-id"]).toBe("p-1");
    expect(reply.headers["x-file-name"]).toBe("My%20clip%20%26%20100%25%20%C3%A9.mp4");
  });

  test("answers raw bytes and error texts", async () => {
    expect(
      await desktop.evaluate("alpha", "return [...new Uint8Array(await window.__TOVRENIC__.invoke('echo_bytes', new Uint8Array([7, 0, 255])))]"),
    ).toEqual([7, 0, 255]);
    expect(await desktop.evaluate("alpha", "try { await window.__TOVRENIC__.invoke('fail'); return 'resolved' } catch (e) { return e }")).toBe(
      "That did not work.",
    );
    expect(await desktop.evaluate("mask", "try { await window.__TOVRENIC__.invoke('inspect_body'); return 'resolved' } catch (e) { return e }")).toBe(
      "Command inspect_body not allowed by ACL",
    );
  });

  test("sends an event only to its target label", async () => {
    const listen = `window.heard = []; await window.__TOVRENIC__.listen("ping", (e) => window.heard.push([e.payload, e.target ?? null])); return true`;
    await desktop.evaluate("alpha", listen);
    await desktop.evaluate("beta", listen);
    await desktop.evaluate("alpha", `await window.__TOVRENIC__.invoke("native_emit", { target: "beta", event: "ping", payload: { n: 1 } })`);
    await desktop.evaluate("alpha", `await window.__TOVRENIC__.emitTo("beta", "ping", { n: 2 })`);
    await desktop.evaluate("beta", `await window.__TOVRENIC__.emit("ping", { n: 3 })`);
    expect(await desktop.waitFor("beta", "return window.heard.length === 3 && window.heard")).toEqual([
      [{ n: 1 }, "beta"],
      [{ n: 2 }, "beta"],
      [{ n: 3 }, null],
    ]);
    expect(await desktop.waitFor("alpha", "return window.heard.length === 1 && window.heard")).toEqual([[{ n: 3 }, null]]);
  });

  test("serves files inside the asset scope only", async () => {
    const read = (path: string) =>
      `const r = await fetch(window.__TOVRENIC__.convertFileSrc(${JSON.stringify(path)})); return [r.status, await r.text()]`;
    expect(await desktop.evaluate("alpha", read(join(scope, "note.txt")))).toEqual([200, "inside the scope"]);
    const [status] = await desktop.evaluate<[number, string]>("alpha", read(join(scope, "..", "etc", "passwd")));
    expect(status).toBe(403);
  });

  test("shares local storage between windows", async () => {
    await desktop.evaluate("alpha", "localStorage.setItem('shared', 'from alpha'); return true");
    // Another window's page may see the write a moment later.
    expect(await desktop.waitFor("beta", "return localStorage.getItem('shared')")).toBe("from alpha");
  });

  test("gives a page of another origin no bridge and no way to call", async () => {
    await desktop.load("beta", stranger.url + "other.html");
    await desktop.waitFor("beta", "return location.href.endsWith('/other.html') && document.readyState === 'complete'");
    expect(await desktop.evaluate("beta", "return typeof window.__TOVRENIC__")).toBe("undefined");
    const fetched = await desktop.evaluate(
      "beta",
      `try { const r = await fetch("tovrenic://localhost/ipc/echo", { method: "POST", body: "{}" }); return r.status } catch (e) { return "failed" }`,
    );
    expect(fetched).toBe("failed");
    const posted = await desktop.evaluate(
      "beta",
      `return await window.webkit.messageHandlers.tovrenic.postMessage({ command: "echo", payload: {}, headers: { "x-invoke-key": "guess" } })`,
    );
    expect(posted).toEqual({ error: "The call was refused: it did not come from this program's own page." });
  });

  test("gives a remote page the permission set names a bridge limited to its grants", async () => {
    await desktop.evaluate("alpha", `await window.__TOVRENIC__.invoke("grant_remote", { origin: ${JSON.stringify(new URL(remote.url).origin)} })`);
    await desktop.load("beta", remote.url + "allowed/page.html");
    await desktop
      .waitFor("beta", "return location.href.endsWith('/allowed/page.html') && typeof window.__TOVRENIC__ === 'object'")
      .catch(async (error) => {
        const page = await desktop
          .evaluate("beta", "return `${location.href} (${document.readyState}), bridge ${typeof window.__TOVRENIC__}`")
          .catch((failure) => `not answering: ${failure}`);
        throw new Error(`${error.message}; the page is ${page}`);
      });
    expect(await desktop.evaluate("beta", "return await window.__TOVRENIC__.invoke('echo', { a: 1 })")).toEqual({
      label: "beta",
      payload: { a: 1 },
    });
    expect(await desktop.evaluate("beta", "try { await window.__TOVRENIC__.invoke('inspect_body'); return 'resolved' } catch (e) { return e }")).toBe(
      "Command inspect_body not allowed by ACL",
    );
    // Only the program's own page learns the secret address its local files are served under.
    const own = await desktop.evaluate<string>("alpha", `return window.__TOVRENIC__.convertFileSrc("/tmp/x.mp4")`);
    const secret = new URL(own).pathname.split("/")[1];
    expect(own.startsWith("http://127.0.0.1:")).toBe(true);
    expect(await desktop.evaluate<string>("beta", `return window.__TOVRENIC__.convertFileSrc("/tmp/x.mp4")`)).not.toContain(secret);
    // The same host on another port is another origin.
    await desktop.load("beta", stranger.url + "other.html");
    await desktop.waitFor("beta", "return location.href.endsWith('/other.html') && document.readyState === 'complete'");
    expect(await desktop.evaluate("beta", "return typeof window.__TOVRENIC__")).toBe("undefined");
  });

  test("maps the window attributes to the X11 window", async () => {
    await desktop.evaluate(
      "alpha",
      `await window.__TOVRENIC__.invoke("open_window", { label: "bubble", width: 220, height: 200, x: 300, y: 240,
        resizable: false, decorated: false, transparent: true, alwaysOnTop: true, inTaskbar: false, focus: false })`,
    );
    const bubble = await desktop.waitForWindow("bubble", (window) => window.xid !== 0);
    await until(() => mapState(bubble.xid) === "IsViewable", "mapping the bubble");
    const info = x11("xwininfo", "-id", String(bubble.xid));
    expect(info).toMatch(/Width: 220\n/);
    expect(info).toMatch(/Height: 200\n/);
    expect(info).toMatch(/Depth: 32\n/);
    await until(() => /Absolute upper-left X: {2}300\n/.test(x11("xwininfo", "-id", String(bubble.xid))), "placing the bubble");
    expect(x11("xwininfo", "-id", String(bubble.xid))).toMatch(/Absolute upper-left Y: {2}240\n/);
    const state = x11("xprop", "-id", String(bubble.xid), "_NET_WM_STATE");
    expect(state).toContain("_NET_WM_STATE_ABOVE");
    expect(state).toContain("_NET_WM_STATE_SKIP_TASKBAR");
    // Motif hints with the decorations flag set and no decorations.
    expect(x11("xprop", "-id", String(bubble.xid), "_MOTIF_WM_HINTS")).toMatch(/= 0x2, 0x0, 0x0/);
  });

  test("lets clicks pass through a click-through window to the one beneath", async () => {
    const alpha = await desktop.waitForWindow("alpha");
    await desktop.evaluate("alpha", `window.clicks = 0; document.addEventListener("mousedown", () => window.clicks++); return true`);
    // Right of beta and above mask, where alpha is the only window.
    const x = Math.round(alpha.x + 300);
    const y = Math.round(alpha.y + 20);
    const cases = [
      { label: "solid", ignoreCursor: false, reachesBeneath: false },
      { label: "ghost", ignoreCursor: true, reachesBeneath: true },
    ];
    for (const { label, ignoreCursor, reachesBeneath } of cases) {
      await desktop.evaluate("alpha", "window.clicks = 0; return true");
      await desktop.evaluate(
        "alpha",
        `await window.__TOVRENIC__.invoke("open_window", { label: "${label}", width: 200, height: 200, x: ${x}, y: ${y},
          decorated: false, alwaysOnTop: true, focus: false, ignoreCursor: ${ignoreCursor} })`,
      );
      const opened = await desktop.waitForWindow(label, (window) => window.xid !== 0);
      await until(() => mapState(opened.xid) === "IsViewable", `mapping ${label}`);
      await until(() => new RegExp(`Absolute upper-left X: {2}${x}\n`).test(x11("xwininfo", "-id", String(opened.xid))), `placing ${label}`);
      // The window manager takes the input shape over to its frame a moment after mapping: clicked
      // again until a click reaches beneath, however long a busy machine takes. A click that a busy
      // machine delivers late can come after the next one was sent: two reaching beneath is a pass.
      for (const deadline = Date.now() + 30_000; ; ) {
        x11("xdotool", "mousemove", "5", "5", "mousemove", String(x + 100), String(y + 100), "click", "1");
        await new Promise((resolve) => setTimeout(resolve, 200));
        if (!reachesBeneath || (await desktop.evaluate("alpha", "return window.clicks")) || Date.now() > deadline) break;
      }
      expect((await desktop.evaluate<number>("alpha", "return window.clicks")) > 0, label).toBe(reachesBeneath);
      await desktop.evaluate("alpha", `await window.__TOVRENIC__.invoke("close_window", { label: "${label}" })`);
    }
  });
});

describe("the command line and the desktop host without a display", () => {
  const run = (args: string[], display: string | undefined) => {
    const { home, env } = temporaryHome();
    const environment: Record<string, string | undefined> = { ...process.env, ...env };
    delete environment.DISPLAY;
    delete environment.WAYLAND_DISPLAY;
    if (display) environment.DISPLAY = display;
    const result = spawnSync(join(buildDir, "tovrenic"), args, { env: environment, encoding: "utf8", timeout: 20_000 });
    rmSync(home, { recursive: true, force: true });
    return result;
  };

  test.each([
    { args: ["--host", "desktop"], display: undefined, status: 1, says: "No display could be opened: DISPLAY is not set. Start the program with --host browser" },
    // A display that nothing serves.
    { args: ["--host", "desktop"], display: ":59999", status: 1, says: "No display could be opened: the X11 display :59999 did not answer." },
    { args: ["--bogus"], display: undefined, status: 2, says: "tovrenic: --bogus is not an option of this program.\nUsage: tovrenic [--host desktop|browser]" },
    { args: ["--host", "browser", "-x"], display: undefined, status: 2, says: "tovrenic: -x is not an option of this program." },
  ])("$args with DISPLAY $display fails with status $status and a sentence that says why", ({ args, display, status, says }) => {
    const result = run(args, display);
    expect(result.status, `${result.stderr} (signal ${result.signal}; ${result.error?.message ?? "it ended by itself"})`).toBe(status);
    expect(result.stderr).toContain(says);
    expect(result.stderr).not.toContain("error while building");
  });
});
