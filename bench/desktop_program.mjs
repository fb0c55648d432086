// The built desktop program with its test control, in a home of its own, for the benchmarks that
// measure the page in the desktop host's WebKitGTK: run script in a window's page, show a window.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { root } from "./page_bundle.mjs";

export const programPath = join(process.env.TOVRENIC_BUILD_DIR ?? process.env.BUILD ?? join(root, "build"), "tovrenic");

export function canRunProgram() {
  return existsSync(programPath) && Boolean(process.env.DISPLAY);
}

// A "ready" screen recording project in `home`'s library around `screenFile` (copied in), as the
// recorder leaves one behind.
export function writeProject(home, { id, title, screen, durationMs, width, height }) {
  const folder = join(home, "Videos/Tovrenic", `${id}.tovrenic`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "screen.mp4"), screen);
  const now = Date.now();
  writeFileSync(
    join(folder, "project.json"),
    JSON.stringify({
      schema: "tovrenic.desktop.project",
      version: 1,
      id,
      title,
      createdAt: now,
      updatedAt: now,
      mode: "screen",
      status: "ready",
      durationMs,
      width,
      height,
      files: { screen: "screen.mp4", camera: null, cursor: null, thumbnail: null },
      editState: null,
      zoomEffects: [],
      editRevision: 0,
      pausedRanges: [],
    }),
  );
  return folder;
}

// Starts the program; `prepare(home)` runs on the fresh home first. Resolves once the main
// window's page is loaded with its bridge.
export async function startProgram(prepare = () => {}) {
  const home = mkdtempSync(join(tmpdir(), "tovrenic-bench-home-"));
  for (const folder of [".config", ".local/share", ".cache", "Videos/Tovrenic"]) mkdirSync(join(home, folder), { recursive: true });
  prepare(home);
  const child = spawn(programPath, ["--host", "desktop"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_VIDEOS_DIR: join(home, "Videos"),
      TOVRENIC_TEST_CONTROL: "1",
    },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    await exited;
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const control = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const line = text.split("\n").find((candidate) => candidate.startsWith("control: "));
        if (line) resolve(line.slice("control: ".length).trim());
      });
      child.once("exit", (code) => reject(new Error(`the program ended with ${code}`)));
    });
    const post = async (path, body) => {
      const response = await fetch(`${control}${path}`, { method: "POST", body });
      const answer = await response.json();
      if (!response.ok) throw new Error(JSON.stringify(answer));
      return answer;
    };
    const evaluate = (body, label = "main") => post(`windows/${label}/eval`, body);
    const waitFor = async (body, what, label = "main") => {
      for (let tries = 0; !(await evaluate(body, label).catch(() => false)); tries++) {
        if (tries > 600) throw new Error(`${what} did not happen`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    // A call of the test control may last 30 s: longer work runs on in the page and is asked after.
    const evaluateLong = async (body, label = "main") => {
      await evaluate(`window.benchJob = (async () => {${body}\n})().then((value) => ({ value }), (error) => ({ error: String(error) })); return true;`, label);
      for (;;) {
        await new Promise((resolve) => setTimeout(resolve, 500));
        const outcome = await evaluate("return await Promise.race([window.benchJob, new Promise((resolve) => setTimeout(() => resolve(null), 100))]);", label);
        if (outcome?.error) throw new Error(outcome.error);
        if (outcome) return outcome.value;
      }
    };
    await waitFor("return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'", "the main window's loading");
    return { home, evaluate, evaluateLong, waitFor, show: (label = "main") => post(`windows/${label}/show`), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
