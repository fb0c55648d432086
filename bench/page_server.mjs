// The browser host against bare Node servers on the same machine, both driven from one Chromium:
// a command's round trip (p50 over 400 calls of a cheap command, against a Node server answering
// the same JSON) and the main page's load (median of 5 fresh loads, against a static file server of
// the same built files). Prints each figure and its ratio.
import { spawn } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, mkdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const build = process.argv[2] ?? join(root, "build");
const require = createRequire(join(root, "tests/e2e/package.json"));
const { chromium } = require("playwright-core");
const calls = 400;
const loads = 5;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function startProgram() {
  const home = mkdtempSync(join(tmpdir(), "tovrenic-page-bench-"));
  const env = { ...process.env, HOME: home };
  for (const [name, folder] of [["XDG_CONFIG_HOME", ".config"], ["XDG_DATA_HOME", ".local/share"], ["XDG_CACHE_HOME", ".cache"], ["XDG_VIDEOS_DIR", "Videos"]]) {
    env[name] = join(home, folder);
    mkdirSync(env[name], { recursive: true });
  }
  const child = spawn(join(build, "tovrenic"), ["--host", "browser"], { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n").find((candidate) => candidate.startsWith("control: "));
      if (line) resolve({ child, home, control: line.slice(9).trim() });
    });
    child.once("exit", (code) => reject(new Error(`the program ended with ${code}`)));
  });
}

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

function listen(handler) {
  const server = createServer(handler);
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` })));
}

const dist = join(root, "web/dist");
const staticFiles = await listen((request, response) => {
  const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
  const file = normalize(join(dist, path === "/" ? "index.html" : path));
  if (!file.startsWith(dist + sep) || !existsSync(file) || !statSync(file).isFile()) return response.writeHead(404).end();
  response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  createReadStream(file).pipe(response);
});
const bareJson = await listen((request, response) => {
  if (request.method !== "POST") {
    response.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>anchor</title>");
    return;
  }
  request.resume();
  request.on("end", () => response.writeHead(200, { "content-type": "application/json" }).end('{"os":"linux","arch":"x64"}'));
});

const program = await startProgram();
const browser = await chromium.launch({
  executablePath: process.env.TOVRENIC_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  const windows = await (await fetch(program.control + "windows")).json();
  const main = windows.find((window) => window.label === "main");

  async function loadTime(url) {
    const times = [];
    for (let i = 0; i < loads; i++) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(url, { waitUntil: "load" });
      times.push(await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd));
      await context.close();
    }
    return median(times);
  }

  const ourLoad = await loadTime(main.url);
  const staticLoad = await loadTime(staticFiles.url);

  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(main.url, { waitUntil: "load" });
  const ourCall = await page.evaluate(async (count) => {
    const times = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      await window.__TOVRENIC__.invoke("platform_info", {});
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[Math.floor(count / 2)];
  }, calls);
  // The same call without the browser: its address and headers, then as many calls from Node.
  const request = await page.evaluate(async () => {
    const plain = window.fetch;
    let seen;
    window.fetch = (url, init) => {
      seen = { url: new URL(String(url), location.href).href, headers: Object.fromEntries(new Headers(init?.headers).entries()), body: init?.body };
      return plain(url, init);
    };
    await window.__TOVRENIC__.invoke("platform_info", {});
    window.fetch = plain;
    return seen;
  });
  const fromNode = async (url, init) => {
    const times = [];
    for (let i = 0; i < calls; i++) {
      const start = performance.now();
      const response = await fetch(url, init);
      await response.arrayBuffer();
      if (!response.ok) throw new Error(`the call answered ${response.status}`);
      times.push(performance.now() - start);
    }
    return median(times);
  };
  const ourServer = request ? await fromNode(request.url, { method: "POST", headers: request.headers, body: request.body }) : NaN;
  const bareServer = await fromNode(bareJson.url + "ipc", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
  await page.goto(bareJson.url);
  const bareCall = await page.evaluate(async (count) => {
    const times = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      await (await fetch("/ipc", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" })).json();
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[Math.floor(count / 2)];
  }, calls);
  await context.close();

  console.log(`page server: command round trip p50 ${ourCall.toFixed(2)} ms, bare Node server ${bareCall.toFixed(2)} ms (${(ourCall / bareCall).toFixed(2)}x)`);
  console.log(`page server: the same round trip from Node, without the browser: p50 ${ourServer.toFixed(2)} ms, bare Node server ${bareServer.toFixed(2)} ms (${(ourServer / bareServer).toFixed(2)}x)`);
  console.log(`page server: main page loaded in ${ourLoad.toFixed(0)} ms, static file server ${staticLoad.toFixed(0)} ms (${(ourLoad / staticLoad).toFixed(2)}x)`);
} finally {
  await browser.close();
  program.child.kill("SIGTERM");
  await new Promise((resolve) => program.child.once("exit", resolve));
  rmSync(program.home, { recursive: true, force: true });
  staticFiles.server.close();
  bareJson.server.close();
}
