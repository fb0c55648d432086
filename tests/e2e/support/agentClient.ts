// An agent's side of the loopback endpoint: the MCP SDK's own client, connected with a token the
// program made, on a port the test picked, through whichever page answers the program's commands.
import { createServer } from "node:net";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

export type Invoke = (name: string, args: object) => Promise<any>;

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

// Turns the endpoint on at a free port and connects a client with a new token.
export async function connectAgent(invoke: Invoke): Promise<Client> {
  const port = await freePort();
  await invoke("save_local_mcp_settings", { settings: { enabled: true, port } });
  const { token } = await invoke("create_local_mcp_token", { name: "SDK test" });
  const client = new Client({ name: "tovrenic-e2e", version: "1.0.0" });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    }),
  );
  return client;
}

// A tool's JSON answer; a tool error throws with its text.
export async function callTool(client: Client, name: string, args: Record<string, unknown>): Promise<any> {
  const reply = (await client.callTool({ name, arguments: args })) as { content: { type: string; text: string }[]; isError?: boolean };
  const text = reply.content[0]!.text;
  if (reply.isError) throw new Error(`${name} failed: ${text}`);
  return JSON.parse(text);
}
