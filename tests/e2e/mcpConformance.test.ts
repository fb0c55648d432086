// The official MCP conformance suite's server scenarios against the program's agent endpoint,
// answered by the main window's page in Chromium. The suite runs as its own process under the
// Node it needs; its client sends no token, so a forwarder on another loopback port adds the
// token made here and passes everything else on as it came.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer, request, type IncomingHttpHeaders, type Server } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { callTool, freePort } from "./support/agentClient";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { writeRecordingProject } from "./support/recordingProject";

const require = createRequire(import.meta.url);
const node22 = join(dirname(require.resolve("node/package.json")), "bin", "node");
const conformance = join(dirname(require.resolve("@modelcontextprotocol/conformance/package.json")), "dist", "index.js");

// The scenarios a server that offers tools, and nothing else, must pass.
const APPLICABLE = [
  "server-initialize",
  "ping",
  "tools-list",
  // Answered with empty lists, as a client that asks anyway is owed.
  "resources-list",
  "prompts-list",
  "dns-rebinding-protection",
];

// The suite's other server scenarios, and why they do not apply here.
const NOT_APPLICABLE: Record<string, string> = {
  "logging-set-level": "the endpoint announces no logging capability and sends no log messages",
  "completion-complete": "the endpoint announces no completions capability; it has no prompts or resource templates to complete",
  "tools-call-simple-text": "calls the suite's own test_simple_text tool, which only the suite's reference server has",
  "tools-call-image": "calls the suite's own test_image_content tool",
  "tools-call-audio": "calls the suite's own test_audio_content tool",
  "tools-call-embedded-resource": "calls the suite's own test_embedded_resource tool",
  "tools-call-mixed-content": "calls the suite's own test_multiple_content_types tool",
  "tools-call-with-logging": "calls the suite's own test_tool_with_logging tool, which sends log messages",
  "tools-call-error": "calls the suite's own test_error_handling tool",
  "tools-call-with-progress": "calls the suite's own test_tool_with_progress tool, which sends progress messages",
  "tools-call-sampling": "needs a request from the server to the client, which one JSON reply per connection cannot carry",
  "tools-call-elicitation": "needs a request from the server to the client, which one JSON reply per connection cannot carry",
  "json-schema-2020-12": "looks for the suite's own json_schema_2020_12_tool",
  "elicitation-sep1034-defaults": "needs a request from the server to the client",
  "elicitation-sep1330-enums": "needs a request from the server to the client",
  "server-sse-multiple-streams": "sends its concurrent requests inside a session; this endpoint keeps no sessions (each request stands alone), so the scenario stops at a warning before it checks anything",
  "server-sse-polling": "calls the suite's own test_reconnection tool, which closes an event stream mid-call; this endpoint answers with JSON, never a stream",
  "resources-read-text": "the endpoint offers no resources",
  "resources-read-binary": "the endpoint offers no resources",
  "resources-templates-read": "the endpoint offers no resource templates",
  "resources-subscribe": "the endpoint offers no resources to subscribe to",
  "resources-unsubscribe": "the endpoint offers no resources to subscribe to",
  "prompts-get-simple": "the endpoint offers no prompts",
  "prompts-get-with-args": "the endpoint offers no prompts",
  "prompts-get-embedded-resource": "the endpoint offers no prompts",
  "prompts-get-with-image": "the endpoint offers no prompts",
};

interface Check {
  id: string;
  status: "SUCCESS" | "FAILURE" | "WARNING" | "INFO" | "SKIPPED";
  errorMessage?: string;
}

// Forwards every request to the endpoint with the token added. A Host or Origin naming the
// forwarder is rewritten to name the endpoint; any other is passed on unchanged, so the
// endpoint still judges foreign ones.
function startForwarder(endpointPort: number, token: string): Promise<{ server: Server; url: string }> {
  return new Promise((resolve, reject) => {
    let ownPort = 0;
    const local = (value: string | undefined, scheme: string) => {
      for (const host of ["127.0.0.1", "localhost", "[::1]"])
        if (value?.toLowerCase() === `${scheme}${host}:${ownPort}`) return `${scheme}${host}:${endpointPort}`;
      return value;
    };
    const server = createServer((incoming, outgoing) => {
      const headers: IncomingHttpHeaders = { ...incoming.headers, authorization: `Bearer ${token}` };
      headers.host = local(incoming.headers.host, "");
      if (incoming.headers.origin !== undefined) headers.origin = local(incoming.headers.origin, "http://");
      const forwarded = request(
        { host: "127.0.0.1", port: endpointPort, method: incoming.method, path: incoming.url, headers },
        (reply) => {
          outgoing.writeHead(reply.statusCode ?? 502, reply.headers);
          reply.pipe(outgoing);
        },
      );
      forwarded.on("error", (error) => {
        outgoing.writeHead(502, { "content-type": "text/plain" });
        outgoing.end(String(error));
      });
      incoming.pipe(forwarded);
    });
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      ownPort = (server.address() as { port: number }).port;
      resolve({ server, url: `http://127.0.0.1:${ownPort}/mcp` });
    });
  });
}

// Runs one scenario in the suite's own process and reads the checks it wrote.
function runScenario(url: string, scenario: string): Promise<{ checks: Check[]; output: string }> {
  const results = mkdtempSync(join(tmpdir(), "tovrenic-conformance-"));
  return new Promise((resolve, reject) => {
    const child = spawn(node22, [conformance, "server", "--url", url, "--scenario", scenario, "--output-dir", results], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    child.stdout.on("data", (chunk: Buffer) => (output += chunk.toString()));
    child.stderr.on("data", (chunk: Buffer) => (output += chunk.toString()));
    child.once("error", reject);
    child.once("exit", () => {
      try {
        const checks: Check[] = [];
        const walk = (folder: string) => {
          for (const entry of readdirSync(folder, { withFileTypes: true })) {
            const path = join(folder, entry.name);
            if (entry.isDirectory()) walk(path);
            else if (entry.name === "checks.json") checks.push(...(JSON.parse(readFileSync(path, "utf8")) as Check[]));
          }
        };
        walk(results);
        resolve({ checks, output });
      } catch (error) {
        reject(error);
      } finally {
        rmSync(results, { recursive: true, force: true });
      }
    });
  });
}

let host: RunningHost;
let page: Page;
let forwarder: Server;
let url: string;
let endpoint: string;
let token: string;
let recordingId: string;

async function invoke(name: string, payload: object = {}): Promise<any> {
  return page.evaluate(([command, args]) => (window as any).__TOVRENIC__.invoke(command, args), [name, payload] as const);
}

beforeAll(async () => {
  host = await startHost();
  recordingId = writeRecordingProject(host.home, { title: "Conformance take", seconds: 2 }).id;
  page = await host.open("main");
  const port = await freePort();
  endpoint = `http://127.0.0.1:${port}/mcp`;
  await invoke("save_local_mcp_settings", { settings: { enabled: true, port } });
  ({ token } = await invoke("create_local_mcp_token", { name: "Conformance suite" }));
  ({ server: forwarder, url } = await startForwarder(port, token));
}, 60_000);

afterAll(async () => {
  await new Promise((resolve) => forwarder?.close(resolve));
  await host?.stop();
  await closeBrowser();
});

describe("the official MCP conformance suite", () => {
  test("lists no server scenario this file does not account for", async () => {
    const listing = await new Promise<string>((resolve, reject) => {
      const child = spawn(node22, [conformance, "list", "--server"], { stdio: ["ignore", "pipe", "inherit"] });
      let text = "";
      child.stdout.on("data", (chunk: Buffer) => (text += chunk.toString()));
      child.once("error", reject);
      child.once("exit", () => resolve(text));
    });
    const listed = [...listing.matchAll(/^\s*-\s+(\S+)/gm)].map((match) => match[1]);
    expect(listed.length).toBeGreaterThan(0);
    const accounted = new Set([...APPLICABLE, ...Object.keys(NOT_APPLICABLE)]);
    expect(listed.filter((scenario) => !accounted.has(scenario))).toEqual([]);
  });

  test.each(APPLICABLE)("passes %s", async (scenario) => {
    const { checks, output } = await runScenario(url, scenario);
    expect(checks.length, output).toBeGreaterThan(0);
    // A warning counts: it means the scenario stopped short of what it checks.
    const faults = checks.filter((check) => check.status !== "SUCCESS" && check.status !== "INFO");
    expect(faults.map((check) => `${check.id} ${check.status}: ${check.errorMessage ?? ""}`), output).toEqual([]);
  }, 60_000);
});

describe("the official MCP SDK client", () => {
  let client: Client;

  afterAll(async () => {
    await client?.close();
  });

  test("connects with the token, lists the tools and calls one", async () => {
    client = new Client({ name: "tovrenic-e2e", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(endpoint), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    expect(client.getServerVersion()).toMatchObject({ name: "tovrenic-local", version: "1.0.0" });
    expect(client.getServerCapabilities()).toEqual({ tools: { listChanged: false } });

    // The SDK checks the listing against the protocol's own schema as it reads it.
    const { tools } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    expect(names.slice(0, 4)).toEqual(["list_videos", "list_screenshots", "get_video", "get_transcript"]);
    expect(new Set(names).size).toBe(names.length);
    for (const tool of tools) expect(tool.inputSchema, tool.name).toMatchObject({ type: "object", additionalProperties: false });

    const listed = await callTool(client, "list_videos", {});
    expect(JSON.stringify(listed)).toContain(recordingId);
    expect(await callTool(client, "get_video", { videoId: recordingId })).toMatchObject({ title: "Conformance take" });
  });

  test("a client that asks for a newer version, in the body and the header, is answered with the newest known one", async () => {
    // The SDK sends the version it would like; this one also names a future version in the
    // header of its initialize, as a newer client may. Later requests carry the negotiated one.
    const sent: { method: string; header: string | null }[] = [];
    const newer: typeof fetch = async (input, init) => {
      const headers = new Headers(init?.headers);
      let body = init?.body;
      if (typeof body === "string" && JSON.parse(body).method === "initialize") {
        const message = JSON.parse(body);
        message.params.protocolVersion = "2099-01-01";
        body = JSON.stringify(message);
        headers.set("MCP-Protocol-Version", "2099-01-01");
      }
      if (typeof body === "string") sent.push({ method: JSON.parse(body).method, header: headers.get("MCP-Protocol-Version") });
      return fetch(input, { ...init, headers, body });
    };
    const newerClient = new Client({ name: "tovrenic-e2e-newer", version: "1.0.0" });
    await newerClient.connect(
      new StreamableHTTPClientTransport(new URL(endpoint), { requestInit: { headers: { Authorization: `Bearer ${token}` } }, fetch: newer }),
    );
    try {
      expect((newerClient.transport as StreamableHTTPClientTransport).protocolVersion).toBe("2025-11-25");
      expect(newerClient.getInstructions()).toContain("unknown arguments are refused");
      expect((await newerClient.listTools()).tools.length).toBeGreaterThan(0);
      expect(sent[0]).toEqual({ method: "initialize", header: "2099-01-01" });
      expect(sent.at(-1)).toEqual({ method: "tools/list", header: "2025-11-25" });
    } finally {
      await newerClient.close();
    }
  });

  test("a misspelled argument is refused as a tool error that names it", async () => {
    const reply = (await client.callTool({ name: "get_video", arguments: { videoId: recordingId, versionID: "main" } })) as {
      content: { text: string }[];
      isError?: boolean;
    };
    expect(reply.isError).toBe(true);
    expect(reply.content[0]!.text).toContain('unknown argument "versionID" (did you mean "versionId"?)');
  });
});
