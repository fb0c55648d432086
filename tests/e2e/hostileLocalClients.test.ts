// Hostile programs on the same machine against the real program: connections that dribble their
// head and are made again when cut, a flood of argument names, mistyped arguments, calls at the
// endpoint's documented concurrency, and a thousand idle connections to the page's own server.
// Every call is checked as the official MCP SDK client or a plain HTTP client sees it.
import { connect, type Socket } from "node:net";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { freePort } from "./support/agentClient";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { writeRecordingProject } from "./support/recordingProject";

let host: RunningHost;
let page: Page;
let port: number;
let token: string;
let client: Client;
let recordingId: string;

async function invoke(name: string, payload: object = {}): Promise<any> {
  return page.evaluate(([command, args]) => (window as any).__TOVRENIC__.invoke(command, args), [name, payload] as const);
}

// One JSON-RPC message posted as an agent would, with the token.
async function post(message: object): Promise<{ status: number; body: any }> {
  const response = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
    body: JSON.stringify(message),
  });
  const text = await response.text();
  return { status: response.status, body: text === "" ? null : JSON.parse(text) };
}

const callText = (reply: { body: any }) => reply.body?.result?.content?.[0]?.text as string | undefined;

// Connections that each send one byte of a head every `everyMs`, made again as soon as one is
// cut, until stopped.
function dribble(count: number, everyMs: number): { stop(): void; reopened(): number } {
  const head = `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: `;
  let stopped = false;
  let reopened = 0;
  const sockets = new Set<Socket>();
  const open = () => {
    if (stopped) return;
    const socket = connect(port, "127.0.0.1");
    sockets.add(socket);
    let at = 0;
    const timer = setInterval(() => socket.write(head[at++ % head.length]!), everyMs);
    socket.on("error", () => {});
    socket.on("close", () => {
      clearInterval(timer);
      sockets.delete(socket);
      reopened++;
      open();
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    stop() {
      stopped = true;
      for (const socket of sockets) socket.destroy();
    },
    reopened: () => reopened,
  };
}

beforeAll(async () => {
  host = await startHost();
  recordingId = writeRecordingProject(host.home, { title: "Hostile take", seconds: 2 }).id;
  page = await host.open("main");
  port = await freePort();
  await invoke("save_local_mcp_settings", { settings: { enabled: true, port } });
  ({ token } = await invoke("create_local_mcp_token", { name: "Hostile test" }));
  client = new Client({ name: "tovrenic-e2e", version: "1.0.0" });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }),
  );
}, 60_000);

afterAll(async () => {
  await client?.close();
  await host?.stop();
  await closeBrowser();
});

describe("the agent endpoint under attack", () => {
  test("a hundred dribbling connections, made again when cut, keep no call of a valid token out", async () => {
    const attack = dribble(100, 100);
    try {
      await new Promise((resolve) => setTimeout(resolve, 500));
      for (let i = 0; i < 30; i++) {
        const { tools } = await client.listTools();
        expect(tools.length, `call ${i}`).toBeGreaterThan(0);
      }
      // Crowded out, the attack's connections were cut and made again.
      expect(attack.reopened()).toBeGreaterThan(0);
    } finally {
      attack.stop();
    }
  });

  test("sixteen callers at once, each calling as soon as its answer comes, are never refused", async () => {
    const statuses = await Promise.all(
      Array.from({ length: 16 }, async (_, caller) => {
        const seen: number[] = [];
        for (let i = 0; i < 25; i++) seen.push((await post({ jsonrpc: "2.0", id: caller * 100 + i, method: "ping" })).status);
        return seen;
      }),
    );
    expect(statuses.flat().filter((status) => status !== 200)).toEqual([]);
  });

  test("a call naming 45,000 unknown arguments is refused at once on their count", async () => {
    const flood: Record<string, number> = {};
    for (let i = 0; i < 45_000; i++) flood[`n${i}`] = i;
    const reply = await post({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "get_video", arguments: flood } });
    expect(reply.status).toBe(200);
    expect(reply.body.result.isError).toBe(true);
    expect(callText(reply)).toBe(
      'Invalid arguments for get_video: the call names 45000 arguments, and get_video takes at most 2 ("videoId", "versionId"). Unknown arguments are refused.',
    );
  });

  test("mistyped arguments are refused, naming the argument and the type it must have", async () => {
    const mistyped = (await client.callTool({ name: "get_video", arguments: { videoId: 12345 } })) as { content: { text: string }[]; isError?: boolean };
    expect(mistyped.isError).toBe(true);
    expect(mistyped.content[0]!.text).toBe("Invalid arguments for get_video: videoId must be a string, not an integer.");
    const version = (await client.callTool({ name: "get_video", arguments: { videoId: recordingId, versionId: 7 } })) as {
      content: { text: string }[];
      isError?: boolean;
    };
    expect(version.content[0]!.text).toBe("Invalid arguments for get_video: versionId must be a string, not an integer.");
    for (const [args, kind] of [
      [[], "an array"],
      ["x", "a string"],
      [null, "null"],
      [7, "an integer"],
    ] as const) {
      const reply = await post({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "list_videos", arguments: args } });
      expect(callText(reply), JSON.stringify(args)).toBe(
        `Invalid arguments for list_videos: the arguments must be an object of names and values, not ${kind}.`,
      );
    }
  });
});

describe("the page's own server under idle connections", () => {
  test("a thousand idle connections keep no call of the page waiting", async () => {
    const { hostname, port: pagePort } = new URL(host.origin);
    const idle: Socket[] = [];
    try {
      await Promise.all(
        Array.from(
          { length: 1000 },
          () =>
            new Promise<void>((resolve, reject) => {
              const socket = connect(Number(pagePort), hostname, () => resolve());
              socket.on("error", reject);
              idle.push(socket);
            }),
        ),
      );
      const started = Date.now();
      expect(await invoke("local_mcp_status")).toMatchObject({ running: true, port });
      // Served while the idle connections are there, not once their waits have run out.
      expect(Date.now() - started).toBeLessThan(3_000);
    } finally {
      for (const socket of idle) socket.destroy();
    }
  });
});
