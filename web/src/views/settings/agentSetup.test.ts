import { describe, expect, it } from "vitest";
import { allLevels, manualSetup, saveTokenCommand, setupInstructions } from "./agentSetup";

describe("the setup texts", () => {
  it("keep a revealed token out of every command and config, and give it to the agent to save in the file", () => {
    const revealed = { name: "Codex", token: "tvr_secret", levels: allLevels("edit") };
    const manual = manualSetup(47823);
    expect(manual.claude).toBe(
      'claude mcp add --scope user --transport http tovrenic-local http://127.0.0.1:47823/mcp --header "Authorization: Bearer $(cat ~/.config/tovrenic/local-mcp-token)"',
    );
    expect(JSON.parse(manual.stdio).mcpServers["tovrenic-local"]).toEqual({
      command: "sh",
      args: ["-c", "AUTH_HEADER=\"Bearer $(cat ~/.config/tovrenic/local-mcp-token)\" exec npx -y mcp-remote http://127.0.0.1:47823/mcp --header 'Authorization:${AUTH_HEADER}'"],
    });
    const text = setupInstructions(47823, revealed, { docs: false, bugs: false, knowledgeBase: false });
    expect(text).toContain("write the file with your file-writing tool (not a shell command");
    expect(text.split("\n").filter((line) => line.includes("tvr_secret"))).toEqual(["- Token: tvr_secret"]);
  });
});

describe("the save-token command", () => {
  // Runs the command in a shell on a pseudo-terminal of its own and presses Ctrl-C at its prompt.
  // dash keeps the terminal's modes as a command leaves them (bash's line editor would mend them).
  // Node's own modules, loaded at run time: the page's types know nothing of them.
  const nodeModule = (name: string): Promise<any> => import(/* @vite-ignore */ name);

  async function echoAfterCtrlC(command: string): Promise<string> {
    const { spawn } = await nodeModule("node:child_process");
    const fs = await nodeModule("node:fs");
    const { tmpdir } = await nodeModule("node:os");
    const env = (globalThis as any).process.env as Record<string, string | undefined>;
    const home: string = fs.mkdtempSync(`${tmpdir()}/tovrenic-stty-`);
    const terminal = spawn("script", ["--quiet", "--return", "--command", "sh -i", "/dev/null"], {
      env: { PATH: env.PATH ?? "/usr/bin:/bin", HOME: home, PS1: "$ ", TERM: "dumb" },
      stdio: ["pipe", "pipe", "pipe"],
    });
    let screen = "";
    terminal.stdout.on("data", (chunk: unknown) => (screen += String(chunk)));
    const until = (seen: () => boolean) =>
      new Promise<void>((resolve, reject) => {
        const started = Date.now();
        const tick = setInterval(() => {
          if (seen()) {
            clearInterval(tick);
            resolve();
          } else if (Date.now() - started > 10_000) {
            clearInterval(tick);
            reject(new Error(`The terminal showed only: ${screen}`));
          }
        }, 20);
      });
    const ended = new Promise((resolve) => terminal.once("exit", resolve));
    await until(() => screen.includes("$ "));
    terminal.stdin.write(`${command}\n`);
    await until(() => screen.includes("Paste the token, then press Enter: "));
    terminal.stdin.write("\x03");
    // The terminal throws away what is typed before the interrupt is handled: wait for the prompt.
    const asked = screen.indexOf("Paste the token, then press Enter: ");
    await until(() => screen.indexOf("$ ", asked) > asked);
    terminal.stdin.write("stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo | sed 's/^/MODE:/'; exit\n");
    await ended;
    fs.rmSync(home, { recursive: true, force: true });
    return /MODE:(-?echo)/.exec(screen)?.[1] ?? `no mode in ${screen}`;
  }

  it("gives the terminal its echo back when Ctrl-C ends it at the prompt", async () => {
    expect(await echoAfterCtrlC(saveTokenCommand)).toBe("echo");
  }, 20_000);
});
