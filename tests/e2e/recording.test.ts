// One screen recording through the program's browser host on the test X server and sound server:
// the recorder bar's page starts it, records for three seconds and stops it, and the project is
// left ready in the library with its video.
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { closeBrowser, startHost, type RunningHost } from "./support/host";

let host: RunningHost;
let bar: Page;

beforeAll(async () => {
  host = await startHost();
  bar = await host.open("recorder");
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
});

function invoke(command: string, args: unknown = {}): Promise<unknown> {
  return bar.evaluate(
    ([name, payload]) => (window as any).__TOVRENIC__.invoke(name, payload) as Promise<unknown>,
    [command, args] as const,
  );
}

async function maskCount(): Promise<number> {
  return (await host.windows()).filter((window) => window.label.startsWith("recording-mask-")).length;
}

describe("a recording", () => {
  test("of a display for three seconds ends ready in the library", { timeout: 60_000 }, async () => {
    const started = (await invoke("start_recording", {
      options: { title: "Three seconds", microphone: true, systemAudio: true },
    })) as { id: string; status: string };
    expect(started.status).toBe("recording");
    expect(((await invoke("recording_state")) as { projectId: string }).projectId).toBe(started.id);
    await expect.poll(maskCount).toBeGreaterThan(0);

    await new Promise((resolve) => setTimeout(resolve, 3000));
    const stopped = (await invoke("stop_recording")) as { id: string; status: string; durationMs: number };
    expect(stopped.id).toBe(started.id);
    expect(stopped.status).toBe("ready");
    expect(stopped.durationMs).toBeGreaterThanOrEqual(2500);
    expect(await invoke("recording_state")).toBeNull();
    await expect.poll(maskCount).toBe(0);

    const folder = join(host.home, "Videos", "Tovrenic", `${started.id}.tovrenic`);
    const project = JSON.parse(readFileSync(join(folder, "project.json"), "utf8"));
    expect(project.status).toBe("ready");
    expect(statSync(join(folder, "screen.mp4")).size).toBeGreaterThan(0);
    expect(existsSync(join(folder, "cursor.json"))).toBe(true);
  });
});
