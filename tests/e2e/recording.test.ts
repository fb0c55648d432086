// One screen recording through the program's browser host on the test X server and sound server,
// made with the recorder bar's own controls: the user picks a display, the test microphone and
// system audio, presses "Record in Studio Mode", lets the self-timer count down, records for three
// seconds and stops. The project is then ready in the library with its video and cursor log.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { closeBrowser, startHost, type RunningHost } from "./support/host";
import { meanVolumeDb, probe, streamOf } from "./support/media";

interface DisplayInfo {
  id: number;
  width: number;
  height: number;
  isMain: boolean;
  hasPointer: boolean;
}

interface Microphone {
  id: string;
  name: string;
  isDefault: boolean;
}

interface Project {
  id: string;
  title: string;
  status: string;
  durationMs: number;
}

let host: RunningHost;
let bar: Page;
// What the bar's page sent with start_recording, as it went over the wire, and when: a recording
// cannot begin before its start was asked for nor go on after its stop was answered.
const startRequests: unknown[] = [];
let startAskedAt = 0;
let stopAnsweredAt = 0;

beforeAll(async () => {
  host = await startHost();
  bar = await host.open("recorder");
  bar.on("request", (request) => {
    if (!request.url().endsWith("/ipc/start_recording")) return;
    startAskedAt = Date.now();
    startRequests.push(request.postDataJSON());
  });
  bar.on("response", (response) => {
    if (response.url().endsWith("/ipc/stop_recording")) stopAnsweredAt = Date.now();
  });
  await bar.locator("main[data-view=recorder]").waitFor();
});

afterAll(async () => {
  await host?.stop();
  await closeBrowser();
});

function invokeFrom(page: Page, command: string, args: unknown = {}): Promise<unknown> {
  return page.evaluate(
    ([name, payload]) => (window as any).__TOVRENIC__.invoke(name, payload) as Promise<unknown>,
    [command, args] as const,
  );
}

async function maskLabels(): Promise<string[]> {
  const labels = (await host.windows()).map((window) => window.label);
  return labels.filter((label) => label.startsWith("recording-mask-")).sort();
}

const optionTexts = (page: Page, label: string) =>
  page.getByLabel(label).locator("option").evaluateAll((options) => options.map((option) => option.textContent));

describe("a recording made with the recorder bar", () => {
  test("of a chosen display for three seconds ends ready in the library", { timeout: 60_000 }, async () => {
    const displays = (await invokeFrom(bar, "list_displays")) as DisplayInfo[];
    const microphones = (await invokeFrom(bar, "list_microphones")) as Microphone[];
    const testMicrophone = microphones.find((mic) => mic.id === "tovrenic-mic");
    expect(testMicrophone).toBeDefined();

    // The test server has two monitors; the one the pointer is not on is chosen, so that only the
    // user's choice can lead the recorder to it.
    expect(displays.length).toBeGreaterThan(1);
    const chosen = displays.find((display) => !display.hasPointer)!;
    await expect.poll(() => optionTexts(bar, "Display")).toHaveLength(displays.length);
    const labels = await optionTexts(bar, "Display");
    displays.forEach((display, position) => expect(labels[position]).toContain(`${display.width} × ${display.height}`));
    await bar.getByLabel("Display").selectOption(String(chosen.id));
    await expect.poll(() => bar.locator(".bar-size").textContent()).toBe(`${chosen.width} × ${chosen.height}`);

    await expect.poll(() => optionTexts(bar, "Microphone")).toContain(
      testMicrophone!.isDefault ? `${testMicrophone!.name} (default)` : testMicrophone!.name,
    );
    await bar.getByLabel("Microphone").selectOption(testMicrophone!.id);
    const systemAudio = bar.getByRole("button", { name: "System audio" });
    await systemAudio.click();
    await expect(systemAudio.getAttribute("aria-pressed")).resolves.toBe("true");

    await bar.getByRole("button", { name: /Record in Studio Mode/ }).click();
    const counting = bar.getByTitle("Cancel the countdown");
    await expect.poll(() => counting.textContent()).toBe("3");
    await expect.poll(async () => (await host.window("countdown"))?.visible).toBe(true);

    const compact = bar.getByTestId("compact-bar");
    await compact.waitFor({ timeout: 10_000 });
    expect((await host.window("countdown"))?.visible ?? false).toBe(false);
    expect(startRequests).toEqual([
      {
        options: {
          source: { kind: "display", displayId: chosen.id },
          title: "Screen recording",
          microphone: true,
          microphoneDeviceId: testMicrophone!.id,
          systemAudio: true,
          camera: false,
          clickHighlights: true,
          quick: false,
        },
      },
    ]);
    const state = (await invokeFrom(bar, "recording_state")) as { projectId: string; paused: boolean };
    expect(state.paused).toBe(false);
    // Every display but the recorded one is dimmed.
    const others = displays.filter((display) => display.id !== chosen.id).map((display) => `recording-mask-${display.id}`);
    await expect.poll(maskLabels).toEqual(others.sort());

    await new Promise((resolve) => setTimeout(resolve, 3000));
    await bar.getByRole("button", { name: "Stop recording" }).click();
    await expect.poll(async () => (await host.window("recorder"))?.visible, { timeout: 15_000 }).toBe(false);
    expect(await invokeFrom(bar, "recording_state")).toBeNull();
    await expect.poll(maskLabels).toEqual([]);
    // A studio recording ends as a project card on the capture stack.
    await expect.poll(async () => (await host.window("capture-stack"))?.visible, { timeout: 15_000 }).toBe(true);

    const folder = join(host.home, "Videos", "Tovrenic", `${state.projectId}.tovrenic`);
    const project = JSON.parse(readFileSync(join(folder, "project.json"), "utf8"));
    expect(project.status).toBe("ready");
    expect(project.title).toBe("Screen recording");
    expect(existsSync(join(folder, "cursor.json"))).toBe(true);

    const video = probe(join(folder, "screen.mp4"));
    const seconds = Number(video.format.duration);
    expect(seconds).toBeGreaterThanOrEqual(2.5);
    // A quarter second for the last frame and audio block and for the browser's news reaching the test.
    expect(seconds).toBeLessThanOrEqual((stopAnsweredAt - startAskedAt) / 1000 + 0.25);
    const picture = streamOf(video, "video") as { width?: number; height?: number };
    expect([picture.width, picture.height]).toEqual([chosen.width, chosen.height]);
    streamOf(video, "audio");
    expect(meanVolumeDb(join(folder, "screen.mp4"))).toBeGreaterThan(-40);

    const main = await host.open("main");
    const listed = (await invokeFrom(main, "list_projects")) as Project[];
    expect(listed.find((entry) => entry.id === state.projectId)).toMatchObject({ status: "ready", title: "Screen recording" });
  });
});
