import { afterEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import { AREAS, type Levels } from "./permissions";
import { addPageUrls, handleMcpMessage, listenForAgentRequests, makeToolSet, requestContext, toolErrorText, type Tool } from "./protocol";
import { INSTRUCTIONS } from "./instructions";

const all = (level: Levels["editing"]): Levels => Object.fromEntries(AREAS.map((area) => [area, level])) as Levels;

const tool = (name: string, call: Tool["call"] = async () => ({ ok: true })): Tool => ({
  name,
  title: name,
  description: `${name} tool`,
  inputSchema: { type: "object" },
  annotations: {},
  write: false,
  call,
});

const seen: unknown[] = [];
const tools = makeToolSet([
  tool("sop_list", async (_backend, args) => {
    seen.push(args);
    return { editorPath: "/sops/1", sharePath: "no-slash" };
  }),
  tool("sop_delete", async () => {
    throw new Error("[CONVEX A(sops:remove)] [Request ID: 12ab] Server Error Uncaught Error: Guide is locked\n  at handler");
  }),
  tool("not_in_table"),
]);

const answer = (message: unknown, levels: Levels = all("edit")) =>
  handleMcpMessage(message, requestContext({}, levels, tools));

afterEach(() => {
  removeBridge();
  seen.length = 0;
});

describe("answering JSON-RPC messages", () => {
  it.each<[string, unknown, unknown]>([
    ["a known protocol version", "2025-03-26", "2025-03-26"],
    ["an unknown version", "2099-01-01", "2025-11-25"],
    ["a number", 20250326, "2025-11-25"],
    ["no version", undefined, "2025-11-25"],
  ])("initialize with %s", async (_, protocolVersion, expected) => {
    expect(await answer({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion } })).toEqual({
      jsonrpc: "2.0",
      id: 1,
      result: {
        protocolVersion: expected,
        capabilities: { tools: { listChanged: false } },
        serverInfo: { name: "tovrenic-local", title: "Tovrenic Desktop", version: "1.0.0" },
        instructions: INSTRUCTIONS,
      },
    });
  });

  it("tells agents the truth about where the projects are kept", () => {
    expect(INSTRUCTIONS).not.toMatch(/Mac/);
    expect(INSTRUCTIONS).not.toContain("\n");
    expect(INSTRUCTIONS).toContain("unknown arguments are refused");
  });

  it.each<[string, unknown, unknown]>([
    ["ping", { jsonrpc: "2.0", id: "a", method: "ping" }, { jsonrpc: "2.0", id: "a", result: {} }],
    ["ping without an id", { jsonrpc: "2.0", method: "ping" }, null],
    ["a notification", { jsonrpc: "2.0", method: "notifications/initialized" }, null],
    ["resources/list", { jsonrpc: "2.0", id: 2, method: "resources/list" }, { jsonrpc: "2.0", id: 2, result: { resources: [] } }],
    ["prompts/list", { jsonrpc: "2.0", id: 3, method: "prompts/list" }, { jsonrpc: "2.0", id: 3, result: { prompts: [] } }],
    [
      "an unknown method",
      { jsonrpc: "2.0", id: 4, method: "tools/explode" },
      { jsonrpc: "2.0", id: 4, error: { code: -32601, message: "Method not found: tools/explode" } },
    ],
    [
      "jsonrpc 1.0",
      { jsonrpc: "1.0", id: 5, method: "ping" },
      { jsonrpc: "2.0", id: 5, error: { code: -32600, message: "Invalid JSON-RPC request" } },
    ],
    [
      "no jsonrpc and no id",
      { method: "ping" },
      { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid JSON-RPC request" } },
    ],
    [
      "a method that is not text",
      { jsonrpc: "2.0", id: 6, method: 7 },
      { jsonrpc: "2.0", id: 6, error: { code: -32600, message: "Invalid JSON-RPC request" } },
    ],
    ["a response", { jsonrpc: "2.0", id: 7, result: {} }, null],
    ["an error response without jsonrpc", { id: 7, error: { code: 1 } }, null],
    [
      "a value that is not an object",
      "ping",
      { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid JSON-RPC request" } },
    ],
  ])("%s", async (_, message, expected) => {
    expect(await answer(message)).toEqual(expected);
  });

  it("lists only the permitted tools that the table knows, in the set's order", async () => {
    const names = async (levels: Levels) =>
      ((await answer({ jsonrpc: "2.0", id: 1, method: "tools/list", params: { cursor: "x" } }, levels)) as never as {
        result: { tools: { name: string }[] };
      }).result.tools.map((entry) => entry.name);
    expect(await names(all("edit"))).toEqual(["sop_list", "sop_delete"]);
    expect(await names({ ...all("none"), sops: "read" })).toEqual(["sop_list"]);
    const listed = (await answer({ jsonrpc: "2.0", id: 1, method: "tools/list" })) as { result: { tools: object[] } };
    expect(Object.keys(listed.result.tools[0]!)).toEqual(["name", "title", "description", "inputSchema", "annotations"]);
  });

  it.each<[string, unknown, Levels, string]>([
    ["no name", {}, all("edit"), "Unknown tool: (none)"],
    ["a name outside the set", { name: "sop_get" }, all("edit"), "Unknown tool: sop_get"],
    ["a name outside the table", { name: "not_in_table" }, all("edit"), "Unknown tool: not_in_table"],
    [
      "a tool the token may not use",
      { name: "sop_delete" },
      { ...all("edit"), sops: "read" },
      "Permission denied: sop_delete needs Guides (SOPs): Edit, and this token has Guides (SOPs): Read. Ask the owner to change this token's permissions in Tovrenic Desktop → Settings → AI agents.",
    ],
  ])("refuses a call with %s", async (_, params, levels, message) => {
    expect(await answer({ jsonrpc: "2.0", id: 9, method: "tools/call", params }, levels)).toEqual({
      jsonrpc: "2.0",
      id: 9,
      error: { code: -32602, message },
    });
  });

  it("runs a tool with an empty argument object when the call has no arguments, and adds page URLs", async () => {
    for (const params of [{ name: "sop_list" }, { name: "sop_list", arguments: {} }, { name: "sop_list", arguments: undefined }]) {
      const reply = (await answer({ jsonrpc: "2.0", id: 1, method: "tools/call", params })) as {
        result: { content: { type: string; text: string }[] };
      };
      expect(JSON.parse(reply.result.content[0]!.text)).toEqual({ editorPath: "/sops/1", editorUrl: "/sops/1", sharePath: "no-slash" });
      expect(reply.result.content[0]!.text).toContain('\n  "editorPath"');
    }
    expect(seen).toEqual([{}, {}, {}]);
  });

  it("answers a failing tool as a tool error with the cleaned text", async () => {
    expect(await answer({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "sop_delete" } })).toEqual({
      jsonrpc: "2.0",
      id: 1,
      result: { content: [{ type: "text", text: "Guide is locked" }], isError: true },
    });
  });
});

describe("tool error texts", () => {
  it.each<[string, unknown, string]>([
    ["data text", Object.assign(new Error("x"), { data: "  Not yours  " }), "Not yours"],
    ["data message", Object.assign(new Error("x"), { data: { message: "Too big" } }), "Too big"],
    ["blank data", Object.assign(new Error("Fallen"), { data: "  " }), "Fallen"],
    ["a ConvexError", new Error("Uncaught ConvexError: Limit reached"), "Limit reached"],
    ["a blank message", new Error("   "), "Tovrenic could not complete the request. Try again."],
    ["a non-error", 42, "Tovrenic could not complete the request. Try again."],
  ])("%s", (_, error, expected) => expect(toolErrorText(error)).toBe(expected));
});

describe("page URLs", () => {
  it("lets a later editorUrl win and leaves non-objects alone", () => {
    expect(addPageUrls([{ editorPath: "/a", editorUrl: "https://x/a" }, 3, null], "")).toEqual([
      { editorPath: "/a", editorUrl: "https://x/a" },
      3,
      null,
    ]);
    expect(addPageUrls({ inner: { sharePath: "/s/1" } }, "https://site")).toEqual({
      inner: { sharePath: "/s/1", shareUrl: "https://site/s/1" },
    });
  });
});

describe("the request listener", () => {
  it("tells the native half it is ready, answers each request by its id and stops when removed", async () => {
    const bridge = installScriptedBridge();
    const stop = listenForAgentRequests(async (message, levels) => ({ echoed: message, editing: levels.editing }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls.map((call) => call.name)).toEqual(["local_mcp_host_starting", "local_mcp_host_ready"]);
    bridge.calls.length = 0;
    bridge.deliver("local-mcp-request", { requestId: 7, access: "edit", permissions: { editing: "bogus" }, message: { id: 1 } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls[0]).toEqual({
      name: "local_mcp_respond",
      payload: { requestId: 7, response: { echoed: { id: 1 }, editing: "none" } },
    });
    stop();
    expect(bridge.listeners("local-mcp-request")).toBe(0);

    // A listener registered again in the same page only says it is ready.
    const again = listenForAgentRequests(async () => null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls.slice(1).map((call) => call.name)).toEqual(["local_mcp_host_ready"]);
    again();
  });

  it("answers an internal error with id null when answering fails", async () => {
    const bridge = installScriptedBridge();
    bridge.answer("local_mcp_host_ready", { reject: "Not now" });
    const stop = listenForAgentRequests(async () => {
      throw new Error("");
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    bridge.deliver("local-mcp-request", { requestId: 3, permissions: {}, message: {} });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls.at(-1)).toEqual({
      name: "local_mcp_respond",
      payload: {
        requestId: 3,
        response: { jsonrpc: "2.0", id: null, error: { code: -32603, message: "Tovrenic could not complete the request" } },
      },
    });
    stop();
  });

  it("unregisters at once when removed before its registration completed", async () => {
    const bridge = installScriptedBridge();
    const stop = listenForAgentRequests(async () => null);
    stop();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.listeners("local-mcp-request")).toBe(0);
    expect(bridge.calls).toEqual([]);
  });
});
