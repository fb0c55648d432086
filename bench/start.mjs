// How long the program takes from its start to a usable main window, in both hosts: the main page
// rendered and answering a command. A first run starts in a fresh home (no caches of its own, as
// after installing); a warm start in a home the program ran in before. Each figure is the median
// of a few starts, with the time to the control line (the end of the native start) beside it, and
// the goal as its anchor.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const build = process.argv[2] ?? join(root, "build");
const require = createRequire(join(root, "tests/e2e/package.json"));
const { chromium } = require("playwright-core");
const starts = Number(process.env.TOVRENIC_BENCH_STARTS ?? 5);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "tovrenic-start-bench-"));
  const env = { HOME: home };
  for (const [name, folder] of [["XDG_CONFIG_HOME", ".config"], ["XDG_DATA_HOME", ".local/share"], ["XDG_CACHE_HOME", ".cache"], ["XDG_VIDEOS_DIR", "Videos"]]) {
    env[name] = join(home, folder);
    mkdirSync(env[name], { recursive: true });
  }
  return { home, env };
}

// The page is usable once its view is in the document and a command it sends is answered. The
// page itself waits for the view (a watcher of its own document, for at most 10 s), so the bench
// sends one request per document rather than polling the program while it starts.
const usableCheck = `
  const shown = () => document.querySelector('main[data-view="main"]');
  if (!shown()) {
    await new Promise((resolve) => {
      const watcher = new MutationObserver(() => shown() && (watcher.disconnect(), resolve()));
      watcher.observe(document, { childList: true, subtree: true });
      setTimeout(resolve, 10000);
    });
  }
  if (!shown()) return false;
  await window.__TOVRENIC__.invoke("platform_info", {});
  return Date.now();
`;

// A web process of the program may still write its caches for a moment after the program ended.
const removeHome = (home) => rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });

// Starts the program and resolves with its control address and the time its control line came.
function startProgram(args, env) {
  const started = Date.now();
  const child = spawn(join(build, "tovrenic"), args, {
    env: { ...process.env, ...env, TOVRENIC_TEST_CONTROL: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  child.stderr.on("data", (chunk) => (err += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n").find((candidate) => candidate.startsWith("control: "));
      if (line) resolve({ child, exited, started, controlAt: Date.now(), control: line.slice(9).trim() });
    });
    child.once("exit", (code) => reject(new Error(`the program ended with ${code}: ${err}`)));
  });
}

async function stopProgram(program) {
  program.child.kill("SIGTERM");
  await program.exited;
}

async function until(what, probe) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within 60 s`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

async function desktopStart(env) {
  const program = await startProgram([], env);
  try {
    const usableAt = await until("the main window's page", async () => {
      const response = await fetch(program.control + "windows/main/eval", { method: "POST", body: usableCheck });
      return response.ok ? await response.json() : false;
    });
    return { control: program.controlAt - program.started, usable: usableAt - program.started };
  } finally {
    await stopProgram(program);
  }
}

async function browserStart(browser, env) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const program = await startProgram(["--host", "browser"], env);
  try {
    const windows = await (await fetch(program.control + "windows")).json();
    await page.goto(windows.find((window) => window.label === "main").url, { waitUntil: "commit" });
    const usableAt = await until("the main page", () => page.evaluate(`(async () => { ${usableCheck} })()`));
    return { control: program.controlAt - program.started, usable: usableAt - program.started };
  } finally {
    await context.close();
    await stopProgram(program);
  }
}

async function measure(name, start) {
  const first = [];
  for (let i = 0; i < starts; i++) {
    const { home, env } = freshHome();
    try {
      first.push(await start(env));
    } finally {
      removeHome(home);
    }
  }
  const warm = [];
  const { home, env } = freshHome();
  try {
    await start(env);
    for (let i = 0; i < starts; i++) warm.push(await start(env));
  } finally {
    removeHome(home);
  }
  for (const [kind, runs, goal] of [["warm start", warm, 500], ["first run", first, 1000]]) {
    const usable = median(runs.map((run) => run.usable));
    const control = median(runs.map((run) => run.control));
    console.log(`start ${name} ${kind}: main window usable after ${usable} ms (goal < ${goal} ms, ${(usable / goal).toFixed(2)}x), control line after ${control} ms`);
  }
}

if (!process.env.DISPLAY) {
  console.log("start bench: needs a display (bench/start.sh runs it inside the test services)");
} else {
  await measure("desktop host", desktopStart);
}
const browser = await chromium.launch({
  executablePath: process.env.TOVRENIC_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  await measure("browser host", (env) => browserStart(browser, env));
} finally {
  await browser.close();
}
