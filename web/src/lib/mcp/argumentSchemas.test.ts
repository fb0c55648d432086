import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { DESKTOP_TOOLS } from "./agent";
import { callTool } from "./agentTesting";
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
      error: 'Invalid arguments for get_video: unknown argument "versionID" (did you mean "versionId"?).',
    });
    expect(calledCommands()).toEqual([]);
  });

  it("names an unknown argument inside an object argument with what that object takes", async () => {
    expect(await callTool("doc_update_help_centre", { languages: { enabled: true, defaultLanguage: "de" } })).toEqual({
      error: 'Invalid arguments for doc_update_help_centre: unknown argument "defaultLanguage" in languages (it takes "enabled", "defaultLang", "others").',
    });
    expect(calledCommands()).toEqual([]);
  });

  it.each(DESKTOP_TOOLS.map((tool) => tool.name))("refuses an unknown argument to %s", async (name) => {
    const reply = await callTool(name, { notAnArgument: 1 });
    expect(reply.error).toMatch(new RegExp(`^Invalid arguments for ${name}: .*unknown argument "notAnArgument"`));
    expect(calledCommands()).toEqual([]);
  });
});
