import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { QuestionHost } from "../../shell/QuestionHost";
import { clearToasts } from "../../shell/toast";
import { forgetSiteFeatures } from "../../lib/mcp/backend";
import { answerQuestions } from "../../testing/questions";
import { AgentsSection } from "./AgentsSection";
import { allLevels, choosePreset, levelsSummary, levelsToSend, setupInstructions, shownAreas, validPort } from "./agentSetup";

let native: ScriptedBridge;
const every = (level: string) =>
  Object.fromEntries(["editing", "export", "sharing", "library", "screenshots", "sops", "docs", "bugs"].map((area) => [area, level]));

const token = (id: string, name: string, permissions = every("edit"), lastUsedAt: number | null = null) => ({
  id,
  name,
  access: "edit",
  permissions,
  prefix: `tvr_${id}`,
  createdAt: 1,
  lastUsedAt,
});

const status = (tokens: unknown[] = [], extra: object = {}) => ({
  enabled: true,
  port: 47823,
  running: true,
  url: "http://127.0.0.1:47823/mcp",
  error: null,
  tokens,
  ...extra,
});

function features(body: object | null) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => (body ? new Response(JSON.stringify(body), { status: 200 }) : new Response("", { status: 500 }))),
  );
}

beforeEach(() => {
  native = installScriptedBridge();
  native.answer("get_settings", { value: { webUrl: "https://site.example" } });
  native.answer("account", { value: { signedIn: true } });
  features({ docs: true, recordingLinks: false, knowledgeBase: true });
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  forgetSiteFeatures();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function open(tokens: unknown[] = []) {
  native.answer("local_mcp_status", { value: status(tokens) });
  render(
    <>
      <AgentsSection />
      <Toaster />
      <QuestionHost />
    </>,
  );
  await screen.findByText("Running at http://127.0.0.1:47823/mcp");
  // The site's features arrive after the status.
  await waitFor(() => expect(fetch).toHaveBeenCalled());
}

const sentOf = (name: string) => native.calls.filter((call) => call.name === name).map((call) => call.payload);

describe("the AI agents section", () => {
  it("says why when the status cannot be read, and Retry reads it again", async () => {
    native.answer("local_mcp_status", { reject: "The endpoint state is damaged." });
    render(<AgentsSection />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("The endpoint state is damaged.");
    expect(screen.getByRole("heading").textContent).toBe("AI agents");
    expect(screen.queryByText(/Tokens/)).toBeNull();
    native.answer("local_mcp_status", { value: "not a status" });
    fireEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("a status it could not read"));
    native.answer("local_mcp_status", { value: status() });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByText("Running at http://127.0.0.1:47823/mcp");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(sentOf("local_mcp_status")).toHaveLength(3);
  });

  it("asks the site nothing while nobody is signed in, and keeps its areas hidden", async () => {
    native.answer("account", { value: { signedIn: false } });
    native.answer("local_mcp_status", { value: status() });
    render(<AgentsSection />);
    await screen.findByText("Running at http://127.0.0.1:47823/mcp");
    await waitFor(() => expect(native.calls.some((call) => call.name === "account")).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(fetch).not.toHaveBeenCalled();
  });

  it("creates a token once, shows its text once and puts it into the setup instructions", async () => {
    await open();
    expect(screen.getByText("No tokens yet. Create one for each agent.")).toBeTruthy();
    native.answer("create_local_mcp_token", {
      value: { token: "tvr_secret", status: status([token("a", "Claude Code")]) },
    });
    fireEvent.change(screen.getByLabelText("Token name"), { target: { value: "  Codex  " } });
    fireEvent.click(screen.getByText("Create"));
    await screen.findByText("Copy the token for “Codex” now. It is not shown again.");
    expect(sentOf("create_local_mcp_token")).toEqual([{ name: "  Codex  ", permissions: every("edit") }]);
    expect(screen.getByText("tvr_secret")).toBeTruthy();
    expect(screen.getByText(/They include the token you just created\./)).toBeTruthy();
    fireEvent.click(screen.getByText("Copy setup instructions for your agent"));
    await screen.findByText("Copied. Paste it into your agent");
    const copied = String((sentOf("copy_text")[0] as { text: string }).text);
    expect(copied).toContain("- Token: tvr_secret");
    expect(copied).toContain('--header "Authorization: Bearer $(cat ~/.config/tovrenic/local-mcp-token)"');
    expect(copied).not.toMatch(/Mac\b/);
  });

  it("sends custom levels without the areas it does not show, and presets whole", async () => {
    await open();
    native.answer("create_local_mcp_token", { value: { token: "tvr_x", status: status() } });
    fireEvent.click(screen.getByText("Create"));
    await waitFor(() => expect(sentOf("create_local_mcp_token")).toHaveLength(1));
    const editor = document.querySelector('[data-permissions="new"]') as HTMLElement;
    fireEvent.click(within(editor).getByText("Custom"));
    // Bugs is off on this site, so it is not shown; sharing drops to none on leaving Everything.
    expect(editor.querySelector('[data-area="bugs"]')).toBeNull();
    const sharing = editor.querySelector('[data-area="sharing"]') as HTMLElement;
    expect(within(sharing).getByText("None").getAttribute("aria-checked")).toBe("true");
    expect(within(sharing).getByText("No access.")).toBeTruthy();
    fireEvent.click(screen.getByText("Create"));
    await waitFor(() => expect(sentOf("create_local_mcp_token")).toHaveLength(2));
    expect(sentOf("create_local_mcp_token")).toEqual([
      { name: "Claude Code", permissions: every("edit") },
      { name: "Claude Code", permissions: { ...every("edit"), sharing: "none", bugs: "none" } },
    ]);
  });

  it("saves a token's permissions, closes the editor and says when agents see it", async () => {
    await open([token("a", "Claude Code", every("read"), Date.UTC(2026, 0, 2, 3, 4))]);
    const row = () => document.querySelector('[data-token="a"] .agents-token-summary')!.textContent;
    expect(row()).toBe("Read only");
    fireEvent.click(screen.getByLabelText("Permissions for Claude Code"));
    const editor = document.querySelector('[data-permissions="a"]') as HTMLElement;
    fireEvent.click(within(editor).getByText("Everything"));
    native.answer("set_local_mcp_token_permissions", { value: status([token("a", "Claude Code")]) });
    fireEvent.click(screen.getByText("Save permissions"));
    await screen.findByText("Permissions saved. Agents using the token see the change on their next request.");
    expect(sentOf("set_local_mcp_token_permissions")).toEqual([{ id: "a", permissions: every("edit") }]);
    expect(document.querySelector('[data-permissions="a"]')).toBeNull();
    expect(row()).toBe("Everything");
  });

  it("rotates after asking, revealing the new text with the rotated token's levels", async () => {
    const levels = { ...every("none"), sops: "edit" };
    await open([token("a", "Agent A", levels)]);
    fireEvent.click(screen.getByTitle("Rotate"));
    const question = await screen.findByRole("alertdialog", { name: "Rotate token" });
    expect(question.textContent).toContain(
      'Rotate "Agent A"? The current token stops working at once, and agents using it need the new one.',
    );
    fireEvent.click(within(question).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(sentOf("rotate_local_mcp_token")).toEqual([]);
    native.answer("rotate_local_mcp_token", { value: { token: "tvr_new", status: status([token("a", "Agent A", levels)]) } });
    fireEvent.click(screen.getByTitle("Rotate"));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Rotate" }));
    await screen.findByText("Copy the token for “Agent A” now. It is not shown again.");
    fireEvent.click(screen.getByText("Copy setup instructions for your agent"));
    await waitFor(() => expect(sentOf("copy_text")).toHaveLength(1));
    const copied = String((sentOf("copy_text")[0] as { text: string }).text);
    expect(copied).toContain("- Guides (SOPs): Edit. You may list, read and export guides and create,");
    expect(copied).toContain("- Video editing: None. You cannot use these tools.");
  });

  it("revokes after asking and shows a refusal in a toast, keeping the list", async () => {
    await open([token("a", "Agent A")]);
    answerQuestions(true);
    native.answer("revoke_local_mcp_token", { reject: "Tokens are unavailable" });
    fireEvent.click(screen.getByTitle("Revoke"));
    await screen.findByText("Tokens are unavailable");
    expect(screen.getByText("Agent A")).toBeTruthy();
    native.answer("revoke_local_mcp_token", { value: status([]) });
    fireEvent.click(screen.getByTitle("Revoke"));
    await screen.findByText("No tokens yet. Create one for each agent.");
    expect(sentOf("revoke_local_mcp_token")).toEqual([{ id: "a" }, { id: "a" }]);
  });

  it.each<[string, string, boolean]>([
    ["the current port with blanks", " 47823 ", false],
    ["a port below 1024", "80", false],
    ["an empty field", "", false],
    ["a new port", "50000", true],
  ])("port field with %s", async (_, text, enabled) => {
    await open();
    fireEvent.change(screen.getByLabelText("Port"), { target: { value: text } });
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(!enabled);
    expect(screen.queryByText("Choose a port from 1024 to 65535.") !== null).toBe(text === "80");
  });

  it("shows a token that was never used and the server's error instead of the state", async () => {
    native.answer("local_mcp_status", { value: status([token("a", "A")], { error: "Address already in use", running: false }) });
    render(<AgentsSection />);
    await screen.findByText("Address already in use");
    expect(screen.getByText(/tvr_a… · never used/)).toBeTruthy();
  });
});

describe("agent setup texts", () => {
  it.each<[string, Record<string, string>, string]>([
    ["all edit", every("edit"), "Everything"],
    ["all read", every("read"), "Read only"],
    ["none", every("none"), "No access"],
    ["mixed", { ...every("none"), sops: "edit", docs: "edit", library: "read" }, "Edit: Guides (SOPs), Documentation articles; Read: Library"],
    ["read only parts", { ...every("none"), bugs: "read" }, "Read: Bug reports"],
  ])("summarises %s", (_, levels, text) => expect(levelsSummary(levels as never)).toBe(text));

  it("switches presets as the editor does", () => {
    expect(choosePreset(allLevels("read"), "custom")).toEqual({ ...allLevels("read"), editing: "edit" });
    const custom = { ...allLevels("none"), docs: "read" as const };
    expect(choosePreset(custom, "custom")).toBe(custom);
    expect(levelsToSend(allLevels("edit"), shownAreas({ docs: false, bugs: false, knowledgeBase: false }))).toEqual(allLevels("edit"));
  });

  it("reads ports as whole numbers in range", () => {
    expect(["1024", "65535", "1023", "65536", "5000.5", "abc", " 2000 "].map(validPort)).toEqual([
      1024, 65535, undefined, undefined, undefined, undefined, 2000,
    ]);
  });

  it("without a token names the environment variable and the shown areas", () => {
    const text = setupInstructions(47823, undefined, { docs: false, bugs: false, knowledgeBase: false });
    expect(text).toContain("- Token: in the file ~/.config/tovrenic/local-mcp-token or the TOVRENIC_LOCAL_TOKEN environment variable.");
    expect(text).toContain('export TOVRENIC_LOCAL_TOKEN="$(cat ~/.config/tovrenic/local-mcp-token)"');
    expect(text).toContain("stty -echo");
    expect(text).toContain(
      "Each feature area (video editing, export and render, sharing and publishing, library, screenshots, guides (sops)) is None, Read or Edit.",
    );
    expect(text).not.toContain("Documentation articles live");
  });
});
