// Files dragged from another program (a GTK drag source speaking XDND as file managers do) and
// dropped on the library in the desktop host's WebKitGTK view: the import dialog opens filled in
// from the dropped files, and the import that follows stores them.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import { buildDir } from "./support/host";
import { screenBox, startDesktop, until, x11, type Box, type RunningDesktop } from "./support/desktop";
import { makeRecording } from "./support/media";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

interface Summary {
  id: string;
  mode: string;
  status: string;
  title: string;
  dir: string;
  origin?: { kind: string; name: string } | null;
  files: { screen: string | null; camera: string | null };
}

describe.skipIf(!hasDisplay)("dropping files from a file manager on the desktop", () => {
  let desktop: RunningDesktop;
  let source: ChildProcess | undefined;
  let downloads: string;

  const invoke = <T = unknown>(command: string, args: unknown = {}) =>
    desktop.evaluate<T>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  // Where an element of the main window lies on the screen.
  async function onScreen(selector: string): Promise<Box> {
    const main = (await desktop.windows()).find((window) => window.label === "main")!;
    const inside = await desktop.evaluate<Box>(
      "main",
      `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height }`,
    );
    const place = screenBox(main.xid!);
    const scale = place.width / (await desktop.evaluate<number>("main", "return window.innerWidth"));
    return { x: place.x + inside.x * scale, y: place.y + inside.y * scale, width: inside.width * scale, height: inside.height * scale };
  }

  // Starts the drag source with the files and answers where its drag area lies on the screen.
  async function startSource(files: string[]): Promise<{ x: number; y: number; log: string }> {
    const log = join(desktop.home, `drag-${Date.now()}.txt`);
    source = spawn(join(buildDir, "tovrenic_gtk_file_source"), [log, ...files], { stdio: "ignore" });
    const line = await until("the drag source on the screen", () => existsSync(log) && /^source (\d+) (\d+)$/m.exec(readFileSync(log, "utf8")));
    return { x: Number(line[1]), y: Number(line[2]), log };
  }

  // Presses on the source, moves with the button held in small steps the way a hand does, and
  // lets go over the target once the page shows that the drag is over it (`over`, a script's body
  // answering true; by default the library's drop highlight).
  async function dragTo(
    from: { x: number; y: number },
    to: { x: number; y: number },
    over = `return document.querySelector("section.library.library-dropping") !== null`,
  ) {
    x11("xdotool", "mousemove", String(from.x), String(from.y));
    x11("xdotool", "mousedown", "1");
    const steps = 24;
    for (let step = 1; step <= steps; step++) {
      const x = Math.round(from.x + ((to.x - from.x) * step) / steps);
      const y = Math.round(from.y + ((to.y - from.y) * step) / steps);
      x11("xdotool", "mousemove", String(x), String(y));
    }
    let wiggle = 0;
    await until("the page seeing the drag over it", async () => {
      x11("xdotool", "mousemove", String(to.x + (wiggle++ % 2)), String(to.y));
      return desktop.evaluate<boolean>("main", over);
    });
    x11("xdotool", "mouseup", "1");
  }

  beforeAll(async () => {
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitFor("main", bridgeReady);
    await desktop.show("main");
    await desktop.waitForWindow("main", (window) => window.visible && window.xid !== 0);
    await desktop.waitFor("main", `return document.querySelector("section.library") !== null`);
    downloads = join(desktop.home, "Downloads", "clips for review");
    mkdirSync(downloads, { recursive: true });
  }, 60_000);

  afterEach(() => {
    source?.kill();
    source = undefined;
  });

  afterAll(async () => {
    await desktop?.stop();
    if (downloads) rmSync(downloads, { recursive: true, force: true });
  });

  test("two videos dropped on the library open the import dialog as screen and camera layer, and import", { timeout: 120_000 }, async () => {
    const screen = join(downloads, "Quarterly talk #2.mp4");
    const camera = join(downloads, "webcam take.mp4");
    makeRecording(screen, 2);
    makeRecording(camera, 2);
    // The camera file first, as a person may pick them: the name says which is which.
    const drag = await startSource([camera, screen]);
    const library = await onScreen("section.library");
    await dragTo(drag, { x: Math.round(library.x + library.width * 0.6), y: Math.round(library.y + library.height * 0.6) });

    await until("the drag source told that its drop was taken", () => /^ended taken$/m.test(readFileSync(drag.log, "utf8")));
    const shown = await desktop.waitFor<{ video: string; camera: string; title: string }>(
      "main",
      `const dialog = document.querySelector('[role="dialog"][aria-label="Import a video"]');
      if (!dialog) return null;
      const files = dialog.querySelectorAll(".import-file");
      return { video: files[0].title, camera: files[1].title, title: dialog.querySelector('input[aria-label="Title"]').value };`,
    );
    expect(shown).toEqual({ video: screen, camera, title: "Quarterly talk #2" });

    const before = new Set((await invoke<Summary[]>("list_projects")).map((project) => project.id));
    await desktop.evaluate("main", `document.querySelector('[role="dialog"] button[type="submit"]').click(); return true;`);
    const imported = await until("the dropped videos imported", async () =>
      (await invoke<Summary[]>("list_projects")).find((project) => !before.has(project.id) && project.status === "ready"),
    );
    expect(imported).toMatchObject({
      mode: "screen_camera",
      title: "Quarterly talk #2",
      origin: { kind: "file", name: "Quarterly talk #2.mp4" },
      files: { screen: "screen.mp4", camera: "camera.mp4" },
    });
    expect(statSync(join(imported.dir, "screen.mp4")).size).toBe(statSync(screen).size);
    expect(statSync(join(imported.dir, "camera.mp4")).size).toBe(statSync(camera).size);
  });

  test("a dropped file that is no video is answered with what can be dropped", { timeout: 60_000 }, async () => {
    await desktop.evaluate("main", `document.querySelector('[role="dialog"]')?.querySelector("button:not([type=submit])")?.click(); return true;`);
    const notes = join(downloads, "notes.txt");
    writeFileSync(notes, "not a video");
    // The page counts the drops that reach the library, for a failure to say.
    await desktop.evaluate(
      "main",
      `window.__libraryDrops = 0;
      document.querySelector("section.library").addEventListener("drop", () => window.__libraryDrops++, { capture: true });
      return true;`,
    );
    const drag = await startSource([notes]);
    const library = await onScreen("section.library");
    await dragTo(drag, { x: Math.round(library.x + library.width * 0.6), y: Math.round(library.y + library.height * 0.6) });
    const alert = await desktop
      .waitFor<string>("main", `return document.querySelector('section.library [role="alert"]')?.textContent || null`)
      .catch(async (error) => {
        const page = await desktop
          .evaluate<string>(
            "main",
            `return "drops on the library: " + window.__libraryDrops + ", dialog: " + (document.querySelector('[role="dialog"]')?.getAttribute("aria-label") ?? "none")`,
          )
          .catch((failure) => `not answering: ${failure}`);
        throw new Error(
          `${error.message}; the drag source's log: ${JSON.stringify(readFileSync(drag.log, "utf8"))}; ${page}; the program's last output: ${desktop.output().stderr.slice(-1500)}`,
        );
      });
    expect(alert).toBe("Drop an MP4, MOV or WebM video to import it.");
  });
  test("a file dropped beside the library leaves the program's page in place", { timeout: 60_000 }, async () => {
    const address = await desktop.evaluate<string>("main", "return location.href");
    const notes = join(downloads, "stray notes.txt");
    writeFileSync(notes, "dropped on the header");
    // The page counts the drag's motions over the header beside the library, which is no drop target.
    await desktop.evaluate(
      "main",
      `window.__overHeader = 0;
      document.querySelector(".main-header").addEventListener("dragover", () => window.__overHeader++);
      return true;`,
    );
    const drag = await startSource([notes]);
    // Its right end, away from the drag source at the screen's top left.
    const header = await onScreen(".main-header");
    await dragTo(drag, { x: Math.round(header.x + header.width - 30), y: Math.round(header.y + header.height / 2) }, "return window.__overHeader > 0");
    // The browser's answer to a drop nobody took, loading the file, is asked for before the drag
    // source hears that its drag ended.
    await until("the drag ending", () => /^ended /m.test(readFileSync(drag.log, "utf8")));
    await desktop.waitFor("main", "return document.readyState === 'complete'");
    expect(await desktop.evaluate<string>("main", "return location.href")).toBe(address);
    expect(await desktop.evaluate<boolean>("main", `return document.querySelector("section.library") !== null`)).toBe(true);
  });
});
