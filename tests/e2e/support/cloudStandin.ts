// Runs the cloud stand-in (tests/support/cloud-standin) as a process: its address, its record of
// what it received, and its scripted replies.
import { spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { buildDir } from "./host";

export interface ReceivedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: string;
}

export interface RunningStandin {
  url: string;
  received(): Promise<ReceivedRequest[]>;
  setUser(user: Record<string, unknown>): Promise<void>;
  stop(): Promise<void>;
}

export async function startCloudStandin(): Promise<RunningStandin> {
  const child: ChildProcess = spawn(join(buildDir, "tovrenic-cloud-standin"), [], { stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  const url = await new Promise<string>((resolve, reject) => {
    let output = "";
    const timer = setTimeout(() => reject(new Error(`the stand-in printed no address: ${output}`)), 15_000);
    child.stdout!.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const line = output.split("\n").find((candidate) => candidate.startsWith("standin: "));
      if (line) {
        clearTimeout(timer);
        resolve(line.slice("standin: ".length).trim());
      }
    });
    child.once("exit", (code) => reject(new Error(`the stand-in ended with ${code}: ${output}`)));
  });
  return {
    url,
    async received() {
      return (await (await fetch(`${url}/__standin/received`)).json()) as ReceivedRequest[];
    },
    async setUser(user) {
      await fetch(`${url}/__standin/user`, { method: "POST", body: JSON.stringify(user) });
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}
