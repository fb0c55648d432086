// Settings → AI agents in the desktop host, as its owner uses it: switch the endpoint on at a
// port, make a token, copy it and the setup instructions from the X clipboard, and connect the
// official MCP SDK client with what was copied. The copied save-token command then runs in a
// real terminal with the token typed at its prompt: the file it writes is the user's alone, and
// neither the terminal nor the shell's history shows the token.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callTool, freePort } from "./support/agentClient";
import { startDesktop, until, type RunningDesktop } from "./support/desktop";
import { holdKeyboard } from "./support/keyboardLock";
import { writeRecordingProject } from "./support/recordingProject";

const hasDisplay = Boolean(process.env.DISPLAY);
const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";

function clipboard(): string {
  const read = spawnSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10_000 });
  return read.status === 0 ? read.stdout : "";
}

// Script for the section's page: a button of the section by its text or label.
const section = "document.querySelector('.agents-section')";
const button = (name: string, inside = section) =>
  `[...${inside}.querySelectorAll('button')].find((item) => item.textContent.trim() === ${JSON.stringify(name)} || item.getAttribute('aria-label') === ${JSON.stringify(name)})`;
// Types into a field the way React hears it.
const type = (selector: string, text: string) => `
  const field = ${section}.querySelector(${JSON.stringify(selector)});
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, ${JSON.stringify(text)});
  field.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;

describe.skipIf(!hasDisplay)("the AI agents section in the desktop host", () => {
  let desktop: RunningDesktop;
  let release: (() => Promise<void>) | undefined;
  let client: Client | undefined;
  let recordingId: string;
  let port: number;
  let token = "";
  let saveTokenCommand = "";

  beforeAll(async () => {
    release = await holdKeyboard();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    recordingId = writeRecordingProject(desktop.home, { title: "Agent setup take", seconds: 2 }).id;
    await desktop.waitFor("main", bridgeReady);
    port = await freePort();
  }, 60_000);

  afterAll(async () => {
    await client?.close();
    await desktop?.stop();
    await release?.();
  });

  test("switches the endpoint on at the port typed in, and makes a token to copy", async () => {
    // Asked again until the page, which may still be starting, has heard it and shows the section.
    await desktop.waitFor(
      "main",
      `if (!${section}) window.__TOVRENIC__.emit("open-settings", { section: "agents" }); return Boolean(${section}?.querySelector('#agents-port'))`,
      20_000,
    );
    await desktop.evaluate("main", type("#agents-port", String(port)));
    await desktop.waitFor("main", `return ${button("Save")}?.disabled === false`);
    await desktop.evaluate("main", `${button("Save")}.click(); return true`);
    await desktop.waitFor("main", `return ${button("Save")}?.disabled === true && ${section}.querySelector('#agents-port').value === ${JSON.stringify(String(port))}`);
    await desktop.evaluate("main", `${section}.querySelector('input[role="switch"]').click(); return true`);
    const url = `http://127.0.0.1:${port}/mcp`;
    expect(await desktop.waitFor<string>("main", `const state = ${section}.querySelector('.agents-state')?.textContent; return state?.startsWith('Running') && state`, 20_000)).toBe(
      `Running at ${url}`,
    );

    await desktop.evaluate("main", type('input[aria-label="Token name"]', "SDK agent"));
    await desktop.waitFor("main", `return ${button("Create")}?.disabled === false`);
    await desktop.evaluate("main", `${button("Create")}.click(); return true`);
    const shown = await desktop.waitFor<string>("main", `return ${section}.querySelector('[data-revealed] [data-copy="Token"] pre')?.textContent`);
    expect(shown).toMatch(/^tvr_\S+$/);
    await desktop.evaluate("main", `${button("Copy", `${section}.querySelector('[data-revealed] [data-copy="Token"]')`)}.click(); return true`);
    token = await until("copying the token", () => (clipboard() === shown ? shown : undefined));
    // The new token is listed by its name.
    expect(await desktop.evaluate<string>("main", `return ${section}.textContent`)).toContain("SDK agent");
  }, 60_000);

  test("the copied setup instructions connect the MCP SDK client, which lists the tools and calls one", async () => {
    expect(token).not.toBe("");
    await desktop.evaluate("main", `${button("Copy setup instructions for your agent")}.click(); return true`);
    const instructions = await until("copying the setup instructions", () => {
      const text = clipboard();
      return text.includes("Connection details:") ? text : undefined;
    });
    const url = /^- URL: (\S+)$/m.exec(instructions)?.[1];
    const copiedToken = /^- Token: (\S+)$/m.exec(instructions)?.[1];
    expect(url).toBe(`http://127.0.0.1:${port}/mcp`);
    expect(copiedToken).toBe(token);

    client = new Client({ name: "tovrenic-e2e", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(url!), { requestInit: { headers: { Authorization: `Bearer ${copiedToken}` } } }));
    const { tools } = await client.listTools();
    expect(tools.map((tool) => tool.name)).toEqual(expect.arrayContaining(["list_videos", "get_video", "apply_edits", "sop_list"]));
    const listed = await callTool(client, "list_videos", { type: "all" });
    expect(listed).toEqual(expect.arrayContaining([expect.objectContaining({ videoId: recordingId, title: "Agent setup take" })]));
  }, 60_000);

  test("the copied save-token command keeps the token out of the terminal and the shell history", async () => {
    expect(token).not.toBe("");
    const block = `${section}.querySelector('[data-copy="Save the token (Terminal)"]')`;
    await desktop.evaluate("main", `${button("Copy", block)}.click(); return true`);
    saveTokenCommand = await until("copying the save-token command", () => {
      const text = clipboard();
      return text.includes("local-mcp-token") ? text : undefined;
    });

    const home = mkdtempSync(join(tmpdir(), "tovrenic-terminal-"));
    try {
      const history = join(home, ".bash_history");
      // An interactive bash on a pseudo-terminal of its own, as in a terminal window.
      const terminal = spawn("script", ["--quiet", "--return", "--command", "bash --norc --noprofile -i", "/dev/null"], {
        env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home, HISTFILE: history, PS1: "$ ", TERM: "dumb" },
        stdio: ["pipe", "pipe", "pipe"],
      });
      let screen = "";
      terminal.stdout.on("data", (chunk: Buffer) => (screen += chunk.toString()));
      terminal.stderr.on("data", (chunk: Buffer) => (screen += chunk.toString()));
      const ended = new Promise<number | null>((resolve) => terminal.once("exit", (code) => resolve(code)));

      await until("the shell's prompt", () => screen.includes("$ "), 20_000);
      terminal.stdin.write(`${saveTokenCommand}\n`);
      await until("the command's prompt for the token", () => screen.includes("Paste the token, then press Enter: "), 20_000);
      terminal.stdin.write(`${token}\n`);
      await until("saving the token", () => screen.includes("Saved."), 20_000);
      terminal.stdin.write("exit\n");
      expect(await ended).toBe(0);

      const file = join(home, ".config", "tovrenic", "local-mcp-token");
      expect(readFileSync(file, "utf8")).toBe(`${token}\n`);
      expect(statSync(file).mode & 0o777).toBe(0o600);
      expect(statSync(join(home, ".config", "tovrenic")).mode & 0o077).toBe(0);
      // The shell kept its history, with the command but not the token.
      const kept = readFileSync(history, "utf8");
      expect(kept).toContain("local-mcp-token");
      expect(kept).not.toContain(token);
      // Typed while echo was off, the token never showed in the terminal.
      expect(screen).not.toContain(token);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  }, 60_000);
});
