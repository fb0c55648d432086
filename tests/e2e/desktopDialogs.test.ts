// The desktop host's real GTK file dialogs, answered with keys typed on the test X server.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { pressUntil, startDesktop, until, visibleWindowsOf, x11, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { makeRecording } from "./support/media";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
const importTitle = "Choose a video to import";
const folderTitle = "Choose where to save the exports";
// Each step waits at most 30 s for the dialog or the reply.
const dialogTestMs = 120_000;

// The viewable windows of exactly that title.
function windowsTitled(title: string): string[] {
  const pattern = "^" + title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$";
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", pattern], { encoding: "utf8", timeout: 20_000 });
  return found.status === 0 ? found.stdout.split("\n").filter(Boolean) : [];
}

const dialogTitled = (title: string) => until(`showing the dialog ${title}`, () => windowsTitled(title)[0], 30_000);

// Bounded, since a synchronous wait would stop the test's own timeout from firing.
function xdotool(...args: string[]): string {
  const run = spawnSync("xdotool", args, { encoding: "utf8", timeout: 20_000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${run.error?.message ?? run.stderr}`);
  return run.stdout;
}

// Focuses the dialog and types a path into its location field.
function typeLocation(dialog: string, path: string): void {
  xdotool("windowactivate", "--sync", dialog);
  xdotool("key", "--clearmodifiers", "ctrl+l");
  xdotool("type", "--clearmodifiers", "--delay", "20", path);
  xdotool("key", "--clearmodifiers", "Return");
}

describe.skipIf(!hasDisplay)("the desktop host's file dialogs", () => {
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let work: string;
  let video: string;
  let mainXid: number;

  // Starts the command in the main window's page; `answer()` waits for its reply.
  async function start(command: string, args: Record<string, unknown> = {}) {
    await desktop.evaluate(
      "main",
      `window.answer = undefined;
      window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
        .then((value) => (window.answer = { value }), (error) => (window.answer = { error: String(error) }));
      return true`,
    );
    return {
      answer: () => desktop.waitFor<{ value?: unknown; error?: string }>("main", "return window.answer", 30_000),
    };
  }

  function expectOwnedByMain(dialog: string) {
    expect(Number.parseInt(/window id # (0x[0-9a-f]+)/.exec(x11("xprop", "-id", dialog, "WM_TRANSIENT_FOR"))?.[1] ?? "", 16)).toBe(mainXid);
    expect(x11("xprop", "-id", dialog, "_NET_WM_STATE")).toContain("_NET_WM_STATE_MODAL");
  }

  const projectCount = async () => (await desktop.evaluate<unknown[]>("main", "return await window.__TOVRENIC__.invoke('list_projects')")).length;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "tovrenic-dialogs-"));
    video = join(work, "Team demo.mp4");
    makeRecording(video, 1);
    mkdirSync(join(work, "exports"));
    release = await holdKeyboard();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    mainXid = (await desktop.waitForWindow("main", (window) => window.xid !== 0)).xid;
    await desktop.waitFor("main", bridgeReady);
    await desktop.evaluate(
      "main",
      `window.heard = [];
      for (const name of ["import-started", "import-progress"])
        await window.__TOVRENIC__.listen(name, (event) => window.heard.push([name, event.payload]));
      return true`,
    );
  }, 60_000);

  afterAll(async () => {
    await desktop?.stop();
    await release?.();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test("imports the video picked in the open dialog", async () => {
    const pick = await start("pick_video_file", { title: importTitle });
    const dialog = await dialogTitled(importTitle);
    expectOwnedByMain(dialog);
    typeLocation(dialog, video);
    expect(await pick.answer()).toEqual({ value: video });
    await until("closing the dialog", () => windowsTitled(importTitle).length === 0, 30_000);

    const imported = await start("import_video", { request: { path: video, cameraPath: null, title: null } });
    const { value: project } = (await imported.answer()) as { value: Record<string, unknown> };
    expect(project).toMatchObject({ status: "ready", mode: "screen", title: "Team demo", origin: { kind: "file", name: "Team demo.mp4" } });
    expect(Math.abs(Number(project.durationMs) - 1000)).toBeLessThanOrEqual(100);
    expect(readFileSync(join(String(project.dir), "screen.mp4")).equals(readFileSync(video))).toBe(true);
    const heard = await desktop.waitFor<[string, Record<string, unknown>][]>("main", "return window.heard.length >= 3 && window.heard");
    expect(heard.map(([name, payload]) => [name, payload.stage ?? payload.status])).toEqual([
      ["import-started", "importing"],
      ["import-progress", "copying"],
      ["import-progress", "done"],
    ]);
  }, dialogTestMs);

  test("answers null and creates nothing when the open dialog is cancelled with Escape", async () => {
    const before = await projectCount();
    const pick = await start("pick_video_file", { title: importTitle });
    const dialog = await dialogTitled(importTitle);
    await pressUntil("closing the dialog with Escape", "Escape", () => windowsTitled(importTitle).length === 0, dialog);
    expect(await pick.answer()).toEqual({ value: null });
    expect(await projectCount()).toBe(before);
  }, dialogTestMs);

  test("keeps the folder picked in the folder dialog as a place for exports", async () => {
    const folder = realpathSync(join(work, "exports"));
    const choose = await start("choose_export_folder");
    const dialog = await dialogTitled(folderTitle);
    expectOwnedByMain(dialog);
    typeLocation(dialog, folder);
    expect(await choose.answer()).toEqual({ value: folder });

    const saved = await desktop.evaluate(
      "main",
      `return await window.__TOVRENIC__.invoke("save_export_to_folder", new TextEncoder().encode("# Notes"), {
        headers: { "x-folder": encodeURIComponent(${JSON.stringify(folder)}), "x-file-name": "notes.md" },
      })`,
    );
    expect(saved).toBe(join(folder, "notes.md"));
    expect(readFileSync(join(folder, "notes.md"), "utf8")).toBe("# Notes");
  }, dialogTestMs);

  test("saves the editor's edit backup where the Save dialog says, and the notice names that file", async () => {
    const backupVideo = join(work, "Backup demo.mp4");
    makeRecording(backupVideo, 1);
    const imported = await start("import_video", { request: { path: backupVideo, cameraPath: null, title: null } });
    const { value: project } = (await imported.answer()) as { value: { id: string } };
    const program = Number(xdotool("getwindowpid", String(mainXid)));
    // Clicks the button of that text (inside `scope`, a selector) once the page shows it.
    const click = (text: string, scope = "body") =>
      desktop.waitFor(
        "main",
        `const button = [...(document.querySelector(${JSON.stringify(scope)})?.querySelectorAll("button") ?? [])]
          .find((candidate) => candidate.textContent.trim() === ${JSON.stringify(text)} && !candidate.disabled);
        if (!button) return false;
        button.click();
        return true`,
        30_000,
      );
    await click("Open", `li[data-project-id="${project.id}"]`);
    await click("Export…");
    await click("Download edit backup");
    // The Save dialog: the program's one window owned by the main window.
    const dialog = await until(
      "showing the Save dialog",
      () =>
        visibleWindowsOf(program)
          .map(String)
          .find((xid) => Number(xid) !== mainXid && x11("xprop", "-id", xid, "WM_TRANSIENT_FOR").includes("0x")),
      30_000,
    );
    const target = join(realpathSync(work), "chosen.kestavo.json");
    // The name field comes with the proposed name, its stem selected: all of it is replaced.
    xdotool("windowactivate", "--sync", dialog);
    xdotool("key", "--clearmodifiers", "ctrl+l");
    xdotool("key", "--clearmodifiers", "ctrl+a");
    xdotool("type", "--clearmodifiers", "--delay", "20", target);
    xdotool("key", "--clearmodifiers", "Return");
    const notice = await desktop.waitFor<string>(
      "main",
      `return [...document.querySelectorAll("*")].map((node) => node.childElementCount === 0 ? node.textContent : "").find((text) => text.startsWith("Saved the edit backup to ")) ?? false`,
      30_000,
    );
    expect(notice).toBe(`Saved the edit backup to ${target}`);
    expect(existsSync(target)).toBe(true);
    expect(JSON.parse(readFileSync(target, "utf8"))).toMatchObject({ schema: "kestavo.project", video: { title: "Backup demo" } });
  }, dialogTestMs);

  // Last: it ends the program.
  test("ends when asked to while a dialog is still open", async () => {
    await start("pick_video_file", { title: importTitle });
    const dialog = await dialogTitled(importTitle);
    const program = Number(xdotool("getwindowpid", dialog));
    const ended = await Promise.race([
      desktop.stop(),
      new Promise<string>((resolve) => setTimeout(() => resolve("still running"), 30_000)),
    ]);
    if (ended === "still running") process.kill(program, "SIGKILL");
    expect(ended).toBe(0);
  }, dialogTestMs);
});
