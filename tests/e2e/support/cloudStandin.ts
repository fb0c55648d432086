// Runs the stand-in cloud (tests/support/cloud-standin) as a process: its addresses, its record of
// what it received, the model's tables and scripted replies, all through its control address.
import { spawn, type ChildProcess } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { LoggedRequest } from "../../support/cloud-standin/src/state";

export const standinEntry = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "support", "cloud-standin", "cloud-standin");

// One request the stand-in received, as its control address lists them.
export type ReceivedRequest = LoggedRequest;

export interface StandinAddresses {
  web: string;
  convex: string;
  control: string;
}

export interface RunningStandin {
  addresses: StandinAddresses;
  web: string;
  convex: string;
  control(method: "GET" | "POST", route: string, body?: unknown): Promise<any>;
  received(): Promise<ReceivedRequest[]>;
  setUser(user: Record<string, unknown>): Promise<void>;
  script(rule: Record<string, unknown>): Promise<void>;
  table(name: string): Promise<any[]>;
  // A call of another client of the database (the web app, say), with a token the stand-in issues.
  callAsOtherClient(kind: "query" | "mutation" | "action", path: string, args: object): Promise<any>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

export async function startCloudStandin(): Promise<RunningStandin> {
  // Its standard input stays open while this process lives: a test run that dies takes it along.
  const child: ChildProcess = spawn(standinEntry, ["--exit-with-stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  const addresses = await new Promise<StandinAddresses>((resolve, reject) => {
    let output = "";
    const timer = setTimeout(() => reject(new Error(`the stand-in printed no addresses: ${output}`)), 30_000);
    child.stdout!.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const end = output.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(output.slice(0, end)) as StandinAddresses);
      }
    });
    child.once("exit", (code) => reject(new Error(`the stand-in ended with ${code}: ${output}`)));
  });
  child.stdout!.resume();

  async function control(method: "GET" | "POST", route: string, body?: unknown): Promise<any> {
    const response = await fetch(`${addresses.control}/${route}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`the stand-in refused ${method} ${route} (${response.status}): ${text}`);
    return text ? JSON.parse(text) : null;
  }

  return {
    addresses,
    web: addresses.web,
    convex: addresses.convex,
    control,
    received: () => control("GET", "requests"),
    setUser: (user) => control("POST", "user", user),
    script: (rule) => control("POST", "script", rule),
    table: (name) => control("GET", `tables/${name}`),
    async callAsOtherClient(kind, path, args) {
      const { token } = await control("POST", "token", {});
      const response = await fetch(`${addresses.convex}/api/${kind}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
        body: JSON.stringify({ path, args, format: "json" }),
      });
      return response.json();
    },
    reset: () => control("POST", "reset"),
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}
