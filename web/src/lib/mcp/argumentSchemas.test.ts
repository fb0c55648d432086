import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { answerAgentMessage, DESKTOP_TOOLS } from "./agent";
import { callTool, levelsAt } from "./agentTesting";
import { forgetAvailability, forgetSiteFeatures } from "./backend";

let native: ScriptedBridge;

beforeEach(() => {
  forgetAvailability();
  forgetSiteFeatures();
  native = installScriptedBridge();
  native.answer("account", { value: { signedIn: true } });
  native.answer("get_settings", { value: { webUrl: "https://site.example" } });
  native.answer("media_cloud_call", { value: { ok: true, value: { enabled: true } } });
  native.answer("get_project", { value: { id: "p1", title: "Demo", status: "ready", editRevision: 1, versions: [{ id: "v-abcdef", name: "Short" }] } });
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ aiVoiceover: true }), { status: 200 })));
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

// Commands a refused call may make: those that only learn which tools the site offers.
const probes = new Set(["account", "get_settings", "media_cloud_call"]);
const calledCommands = () => native.calls.map((call) => call.name).filter((name) => !probes.has(name));

describe("arguments held to the published input schema", () => {
  it("refuses a misspelled argument, naming it and the one meant, before the tool runs", async () => {
    expect(await callTool("get_video", { videoId: "p1", versionID: "v-abcdef" })).toEqual({
      error: 'Invalid arguments for get_video: unknown argument "versionID" (did you mean "versionId"?). Unknown arguments are refused.',
    });
    expect(calledCommands()).toEqual([]);
  });

  it("names an unknown argument inside an object argument with what that object takes", async () => {
    expect(await callTool("doc_update_help_centre", { languages: { enabled: true, defaultLanguage: "de" } })).toEqual({
      error: 'Invalid arguments for doc_update_help_centre: unknown argument "defaultLanguage" in languages (it takes "enabled", "defaultLang", "others"). Unknown arguments are refused.',
    });
    expect(calledCommands()).toEqual([]);
  });

  it.each(DESKTOP_TOOLS.map((tool) => tool.name))("refuses an unknown argument to %s", async (name) => {
    const reply = await callTool(name, { notAnArgument: 1 });
    expect(reply.error).toMatch(new RegExp(`^Invalid arguments for ${name}: .*unknown argument "notAnArgument"`));
    expect(calledCommands()).toEqual([]);
  });

  it.each<[string, string, unknown, string]>([
    ["a number for a text", "get_video", { videoId: 12345 }, "Invalid arguments for get_video: videoId must be a string, not an integer."],
    ["a number for a version name", "get_video", { videoId: "p1", versionId: 7 }, "Invalid arguments for get_video: versionId must be a string, not an integer."],
    ["text for a whole number", "list_videos", { limit: "5" }, "Invalid arguments for list_videos: limit must be an integer, not a string."],
    ["an array for the arguments", "list_videos", [], "Invalid arguments for list_videos: the arguments must be an object of names and values, not an array."],
    ["text for the arguments", "list_videos", "x", "Invalid arguments for list_videos: the arguments must be an object of names and values, not a string."],
    ["null for the arguments", "list_videos", null, "Invalid arguments for list_videos: the arguments must be an object of names and values, not null."],
    ["a number for the arguments", "list_videos", 7, "Invalid arguments for list_videos: the arguments must be an object of names and values, not an integer."],
  ])("refuses %s before the tool runs", async (_what, name, args, error) => {
    const reply = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name, arguments: args } }, levelsAt("edit"))) as {
      result: { content: { text: string }[]; isError?: boolean };
    };
    expect(reply.result).toEqual({ content: [{ type: "text", text: error }], isError: true });
    expect(calledCommands()).toEqual([]);
  });

  it("runs a tool called without arguments", async () => {
    native.answer("list_projects", { value: [] });
    const reply = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "list_videos" } }, levelsAt("edit"))) as {
      result: { isError?: boolean };
    };
    expect(reply.result.isError).toBeUndefined();
  });

  it("answers a flood of unknown names at once, on their count, and names a few faults of a nested one", async () => {
    const flood: Record<string, number> = {};
    for (let i = 0; i < 45_000; i++) flood[`name${i}`] = i;
    const counted = await callTool("get_video", flood);
    expect(counted.error).toBe('Invalid arguments for get_video: the call names 45000 arguments, and get_video takes at most 2 ("videoId", "versionId"). Unknown arguments are refused.');

    // Within one argument the schema names no count, so every name is checked: the refusal names
    // five of them and counts the rest.
    const nested = await callTool("doc_update_help_centre", { languages: flood });
    expect(nested.error).toBe(
      'Invalid arguments for doc_update_help_centre: unknown argument "name0" in languages (it takes "enabled", "defaultLang", "others"); ' +
        'unknown argument "name1" in languages (it takes "enabled", "defaultLang", "others"); unknown argument "name2" in languages (it takes "enabled", "defaultLang", "others"); ' +
        'unknown argument "name3" in languages (it takes "enabled", "defaultLang", "others"); unknown argument "name4" in languages (it takes "enabled", "defaultLang", "others"); ' +
        "and 44995 more faults. Unknown arguments are refused.",
    );
    expect(calledCommands()).toEqual([]);
  });
});
