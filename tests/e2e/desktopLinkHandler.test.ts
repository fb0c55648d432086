// The launcher, the bus's service file and the tovrenic:// handler that ./dev install puts in the
// user's data folder: with them installed in a private home, xdg-open of a link starts the program
// on the desktop and the link reaches its main window's page.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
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
  let launcher = "";
  let handler = "";
  let service = "";
  desktop = await startDesktop("tovrenic", [], {
    prepare(home, env) {
      // Only the private home's folders, and no desktop environment to hand the link to.
      const clean = { PATH: process.env.PATH!, DISPLAY: process.env.DISPLAY!, TOVRENIC_BUILD_DIR: process.env.TOVRENIC_BUILD_DIR ?? join(root, "build") };
      // A launcher an earlier install left under the name it had before it became the bus name.
      const apps = join(env.XDG_DATA_HOME, "applications");
      mkdirSync(apps, { recursive: true });
      writeFileSync(join(apps, "tovrenic.desktop"), "[Desktop Entry]\nType=Application\nName=Tovrenic\nExec=/old/tovrenic %u\nMimeType=x-scheme-handler/tovrenic;\n");
      const run = spawnSync(join(root, "dev"), ["install"], { env: { ...clean, ...env }, encoding: "utf8" });
      expect(run.status, run.stderr).toBe(0);
      expect(existsSync(join(apps, "tovrenic.desktop"))).toBe(false);
      for (const entry of ["com.tovrenic.desktop.desktop", "com.tovrenic.desktop.links.desktop"]) {
        const check = spawnSync("desktop-file-validate", [join(apps, entry)], { encoding: "utf8" });
        expect(check.status, check.stdout + check.stderr).toBe(0);
      }
      launcher = readFileSync(join(apps, "com.tovrenic.desktop.desktop"), "utf8");
      handler = readFileSync(join(apps, "com.tovrenic.desktop.links.desktop"), "utf8");
      service = readFileSync(join(env.XDG_DATA_HOME, "dbus-1/services/com.tovrenic.desktop.service"), "utf8");
      const registered = spawnSync("xdg-mime", ["query", "default", "x-scheme-handler/tovrenic"], { env: { ...clean, ...env }, encoding: "utf8" });
      expect(registered.stdout.trim()).toBe("com.tovrenic.desktop.links.desktop");
      expect(readFileSync(join(env.XDG_DATA_HOME, "icons/hicolor/scalable/apps/tovrenic.svg"), "utf8")).toContain("<svg");
      return { XDG_CURRENT_DESKTOP: "", DESKTOP_SESSION: "", KDE_FULL_SESSION: "", GNOME_DESKTOP_SESSION_ID: "" };
    },
    via: ["xdg-open", "tovrenic://edit/abc_123"],
  });
  // The launcher is started through the bus, by the name the service file starts the program for;
  // links go to the program file itself, which checks who holds the name before it hands a link over.
  const program = join(process.env.TOVRENIC_BUILD_DIR ?? join(root, "build"), "tovrenic");
  expect(launcher).toMatch(/^DBusActivatable=true$/m);
  expect(launcher).not.toMatch(/^MimeType=/m);
  expect(launcher).toMatch(/^Icon=tovrenic$/m);
  expect(handler).toMatch(/^MimeType=x-scheme-handler\/tovrenic;$/m);
  expect(handler).not.toMatch(/^DBusActivatable=/m);
  expect(handler).toMatch(/^NoDisplay=true$/m);
  expect(service).toMatch(/^\[D-BUS Service\]$/m);
  expect(service).toMatch(/^Name=com\.tovrenic\.desktop$/m);
  expect(service).toContain(`Exec=${program} --host desktop --bus-service`);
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
