import { describe, expect, it } from "vitest";
import { allLevels, manualSetup, setupInstructions } from "./agentSetup";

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
