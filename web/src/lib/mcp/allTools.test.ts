import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import { answerAgentMessage } from "./agent";
import { callTool, levelsAt } from "./agentTesting";
import { forgetAvailability, forgetSiteFeatures } from "./backend";
import permissionTable from "../../../../src/config/tool-permissions.json";

beforeEach(() => {
  forgetAvailability();
  forgetSiteFeatures();
  const native = installScriptedBridge();
  native.answer("account", { value: { signedIn: true } });
  native.answer("get_settings", { value: { webUrl: "https://site.example" } });
  native.answer("media_cloud_call", { value: { ok: true, value: { enabled: true } } });
  native.answer("list_projects", { value: [] });
  native.answer("list_sop_drafts", { value: [] });
  const features = { docs: true, knowledgeBase: true, recordingLinks: true, mediaOverlays: true, aiVoiceover: true };
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(features), { status: 200 })));
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

it("lists every tool for a signed-in token with every permission, and each answers with something of its own", async () => {
  const reply = (await answerAgentMessage({ jsonrpc: "2.0", id: 1, method: "tools/list" }, levelsAt("edit"))) as {
    result: { tools: { name: string }[] };
  };
  const names = reply.result.tools.map((tool) => tool.name);
  expect(names).toHaveLength(105);
  expect(new Set(names)).toEqual(new Set(Object.keys(permissionTable.tools)));
  const unavailable: string[] = [];
  for (const name of names) {
    const outcome = await callTool(name, {});
    expect(outcome?.refused, name).toBeUndefined();
    if (/not available|unknown tool/i.test(JSON.stringify(outcome))) unavailable.push(`${name}: ${JSON.stringify(outcome)}`);
  }
  expect(unavailable).toEqual([]);
}, 60_000);
