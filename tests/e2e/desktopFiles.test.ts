// Where the desktop program keeps what it writes, as a file manager or `ls -l` shows it: what can
// be made again (WebKit's caches, window previews, the tray's picture) under XDG_CACHE_HOME, the
// site data it stores under XDG_DATA_HOME, and settings files readable by their owner only.
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, until, type RunningDesktop } from "./support/desktop";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const id = "com.tovrenic.desktop";

describe.skipIf(!hasDisplay)("the desktop program's files", () => {
  let desktop: RunningDesktop;

  const invoke = <T = unknown>(command: string, args: unknown = {}) =>
    desktop.evaluate<T>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  beforeAll(async () => {
    desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
      // What an older build left: a cache beside the stored site data, and previews.
      prepare(home) {
        const webkit = join(home, ".local/share", id, "webkit");
        mkdirSync(join(webkit, "cache"), { recursive: true });
        writeFileSync(join(webkit, "cache", "old-entry"), "cached");
        mkdirSync(join(webkit, "data"), { recursive: true });
        writeFileSync(join(webkit, "data", "kept"), "the user's site data");
        mkdirSync(join(home, ".local/share", id, "window-previews"), { recursive: true });
      },
    });
    await desktop.waitFor("main", bridgeReady);
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
  });

  test("caches, previews and the tray picture live in the cache folder; stored site data stays", async () => {
    const data = join(desktop.home, ".local/share", id);
    const cache = join(desktop.home, ".cache", id);
    const previews = (await invoke<{ thumbnail: string | null }[]>("list_windows")).map((window) => window.thumbnail).filter(Boolean) as string[];
    expect(existsSync(join(cache, "window-previews"))).toBe(true);
    for (const preview of previews) expect(preview.startsWith(join(cache, "window-previews"))).toBe(true);
    expect(existsSync(join(cache, "icons", "tovrenic-tray.png"))).toBe(true);
    await until("WebKit writing its cache", () => existsSync(join(cache, "webkit", "cache")));
    expect(existsSync(join(data, "webkit", "cache"))).toBe(false);
    expect(existsSync(join(data, "window-previews"))).toBe(false);
    expect(existsSync(join(data, "tray-icon.png"))).toBe(false);
    expect(readdirSync(join(data, "webkit", "data"))).toContain("kept");
  });

  test("settings files are readable by their owner only", async () => {
    const settings = await invoke<{ webUrl: string; convexUrl: string }>("get_settings");
    await invoke("save_settings", { settings: { ...settings, organizations: true } });
    const folder = join(desktop.home, ".config", id);
    expect(statSync(folder).mode & 0o777).toBe(0o700);
    const files = readdirSync(folder).filter((name) => name.endsWith(".json"));
    expect(files).toContain("settings.json");
    for (const name of files) expect((statSync(join(folder, name)).mode & 0o777).toString(8), name).toBe("600");
  });
});
