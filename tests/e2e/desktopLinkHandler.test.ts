// The launcher and the tovrenic:// handler that ./dev install puts in the user's data folder:
// with them installed in a private home, xdg-open of a link starts the program on the desktop
// and the link reaches its main window's page.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";

const root = fileURLToPath(new URL("../..", import.meta.url));
let desktop: RunningDesktop | undefined;

afterAll(async () => {
  await desktop?.stop();
});

test("xdg-open of a tovrenic link starts the installed program, whose main page receives the link", async () => {
  let install = "";
  desktop = await startDesktop("tovrenic", [], {
    prepare(home, env) {
      // Only the private home's folders, and no desktop environment to hand the link to.
      const clean = { PATH: process.env.PATH!, DISPLAY: process.env.DISPLAY!, TOVRENIC_BUILD_DIR: process.env.TOVRENIC_BUILD_DIR ?? join(root, "build") };
      const run = spawnSync(join(root, "dev"), ["install"], { env: { ...clean, ...env }, encoding: "utf8" });
      expect(run.status, run.stderr).toBe(0);
      install = readFileSync(join(env.XDG_DATA_HOME, "applications", "tovrenic.desktop"), "utf8");
      const handler = spawnSync("xdg-mime", ["query", "default", "x-scheme-handler/tovrenic"], { env: { ...clean, ...env }, encoding: "utf8" });
      expect(handler.stdout.trim()).toBe("tovrenic.desktop");
      expect(readFileSync(join(env.XDG_DATA_HOME, "icons/hicolor/scalable/apps/tovrenic.svg"), "utf8")).toContain("<svg");
      return { XDG_CURRENT_DESKTOP: "", DESKTOP_SESSION: "", KDE_FULL_SESSION: "", GNOME_DESKTOP_SESSION_ID: "" };
    },
    via: ["xdg-open", "tovrenic://edit/abc_123"],
  });
  expect(install).toMatch(/^MimeType=x-scheme-handler\/tovrenic;$/m);
  expect(install).toMatch(/^Icon=tovrenic$/m);
  const main = await desktop.waitForWindow("main", (window) => window.visible);
  expect(main.visible).toBe(true);
  // The page shows the download of this video under the link's own toast, whatever the
  // download then answers.
  const toast = await desktop.waitFor<string>(
    "main",
    `return document.querySelector('[data-toast-id="desktop-link-abc_123"]')?.textContent ?? ""`,
    20_000,
  );
  expect(toast.length).toBeGreaterThan(0);
  // The page took the pending link, so none is left.
  expect(await desktop.evaluate("main", `return await window.__TOVRENIC__.invoke("take_desktop_link", {})`)).toBeNull();
});
