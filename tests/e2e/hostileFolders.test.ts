// What another program of the same user can put in the program's own folders in place of a file:
// a FIFO (whose reader waits for a writer that never comes) and a link to /dev/zero (which never
// ends). The program starts and keeps answering, sets the settings files aside with a sentence,
// and lists the screenshots beside such sidecars.
import { existsSync, lstatSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startDesktop, type RunningDesktop } from "./support/desktop";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
// A 1×1 PNG.
const onePixel = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

function fifo(path: string): void {
  const made = spawnSync("mkfifo", [path], { encoding: "utf8" });
  expect(made.status, made.stderr).toBe(0);
}

describe.skipIf(!hasDisplay)("files another program put in the program's folders", () => {
  let desktop: RunningDesktop;
  const settings = () => join(desktop.home, ".config", "com.tovrenic.desktop");

  beforeAll(async () => {
    desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
      prepare(home) {
        const folder = join(home, ".config", "com.tovrenic.desktop");
        mkdirSync(folder, { recursive: true });
        fifo(join(folder, "capture-prefs.json"));
        fifo(join(folder, "settings.json"));
        symlinkSync("/dev/zero", join(folder, "shortcuts.json"));
        symlinkSync("/dev/zero", join(folder, "keystrokes.json"));
        writeFileSync(join(folder, "sop-capture.json"), `{"pad":"${"x".repeat(5 * 1024 * 1024)}"}`);
      },
    });
    await desktop.waitFor("main", bridgeReady, 30_000);
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
  });

  test("a FIFO, a link to /dev/zero and an oversized file among the settings are set aside, and the settings commands answer", async () => {
    for (const name of ["capture-prefs.json", "settings.json", "shortcuts.json", "keystrokes.json", "sop-capture.json"]) {
      expect(existsSync(join(settings(), name)), name).toBe(false);
      expect(lstatSync(join(settings(), `${name}.damaged`), { throwIfNoEntry: false }), name).toBeDefined();
    }
    expect(desktop.output().stderr).toContain(
      "the settings file capture-prefs.json could not be read (it is not a regular file); it is kept as capture-prefs.json.damaged.",
    );
    expect(desktop.output().stderr).toContain("the settings file sop-capture.json could not be read (it is larger than 4 MiB)");
    const answers = await desktop.evaluate<unknown[]>(
      "main",
      "return [await window.__TOVRENIC__.invoke('get_capture_prefs'), await window.__TOVRENIC__.invoke('get_shortcuts'), await window.__TOVRENIC__.invoke('sop_settings')]",
      10,
    );
    expect(answers).toHaveLength(3);
    for (const answer of answers) expect(typeof answer).toBe("object");
  });

  test("a FIFO and a link to /dev/zero put beside screenshots while the program runs leave the list answering", async () => {
    const shots = join(desktop.home, "Videos", "Tovrenic", "Screenshots");
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, "Shot.png"), onePixel);
    fifo(join(shots, "Shot.share.json"));
    writeFileSync(join(shots, "Other.png"), onePixel);
    symlinkSync("/dev/zero", join(shots, "Other.share.json"));
    const listed = await desktop.evaluate<{ fileName: string; width: number; shareUrl: string | null }[]>(
      "main",
      "return await window.__TOVRENIC__.invoke('list_screenshots')",
      10,
    );
    expect(listed.map((entry) => [entry.fileName, entry.width, entry.shareUrl]).sort()).toEqual([
      ["Other.png", 1, null],
      ["Shot.png", 1, null],
    ]);
  });
});
