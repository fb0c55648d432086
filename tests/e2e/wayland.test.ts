// The program in a headless Wayland session of ./dev with-services --wayland [gnome], with its browser host:
// it says it runs on Wayland, lists the session's display, and records and screenshots that display
// through the desktop portal while a native Wayland window of one colour fills it.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { screenBox, startDesktop, until, type RunningDesktop } from "./support/desktop";
import { buildDir, closeBrowser, startHost, type RunningHost } from "./support/host";
import { probe, streamOf } from "./support/media";

const pattern: [number, number, number] = [0x1e, 0x90, 0xc8];
// The session's one display.
const [width, height] = (process.env.TOVRENIC_TEST_WAYLAND_SIZE ?? "1280x720").split("x").map(Number);
const patternProgram = join(buildDir, "tests", "native", "platform", "wayland", "tovrenic_wayland_pattern");

interface DisplayInfo {
  id: number;
  width: number;
  height: number;
  isMain: boolean;
}

let host: RunningHost;
let main: Page;
let patternWindow: ChildProcess | undefined;

function invoke(command: string, args: unknown = {}): Promise<any> {
  return main.evaluate(
    async ([name, payload]) => {
      try {
        return await (window as any).__TOVRENIC__.invoke(name, payload);
      } catch (error) {
        return { rejected: String((error as { message?: string })?.message ?? error) };
      }
    },
    [command, args] as const,
  );
}

// The pattern window, shown once it says it has painted.
function showPattern(): Promise<ChildProcess> {
  return new Promise((resolve, reject) => {
    const child = spawn(patternProgram, ["#1E90C8"], { stdio: ["pipe", "pipe", "inherit"] });
    child.stdout!.on("data", (chunk: Buffer) => {
      if (chunk.toString().includes("drawn")) resolve(child);
    });
    child.on("exit", (code) => reject(new Error(`the pattern window ended (${code})`)));
  });
}

// Every pixel of a picture file, as RGB.
function rgbPixels(file: string, width: number, height: number, at = "0"): Buffer {
  const result = spawnSync("ffmpeg", ["-v", "error", "-ss", at, "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], {
    maxBuffer: width * height * 3 + 1024,
  });
  if (result.status !== 0) throw new Error(`ffmpeg failed: ${result.stderr.toString()}`);
  return result.stdout;
}

function countOf(pixels: Buffer, colour: number[], tolerance = 0): number {
  let count = 0;
  for (let i = 0; i + 2 < pixels.length; i += 3) {
    if (colour.every((value, c) => Math.abs(pixels[i + c] - value) <= tolerance)) count++;
  }
  return count;
}

describe.skipIf(!process.env.TOVRENIC_TEST_WAYLAND)("the program on a Wayland desktop", () => {
  beforeAll(async () => {
    patternWindow = await showPattern();
    host = await startHost();
    main = await host.open("main");
  });

  afterAll(async () => {
    await host?.stop();
    await closeBrowser();
    patternWindow?.stdin?.end();
  });

  test("says it runs on Wayland and lists the session's display", async () => {
    const info = await invoke("platform_info");
    expect(info).toMatchObject({ os: "linux", session: "wayland" });
    const displays = (await invoke("list_displays")) as DisplayInfo[];
    expect(displays).toHaveLength(1);
    expect(displays[0]).toMatchObject({ width, height, isMain: true });
  });

  test("takes a screenshot of the display that equals the pattern", async () => {
    const [display] = (await invoke("list_displays")) as DisplayInfo[];
    const shot = await invoke("take_screenshot", { source: { kind: "display", displayId: display.id }, name: "Wayland display" });
    expect(shot.rejected).toBeUndefined();
    expect([shot.width, shot.height]).toEqual([width, height]);
    const pixels = rgbPixels(shot.path, width, height);
    expect(countOf(pixels, pattern)).toBe(width * height);
  });

  test("records the display through the portal", { timeout: 90_000 }, async () => {
    const [display] = (await invoke("list_displays")) as DisplayInfo[];
    const started = await invoke("start_recording", {
      options: {
        source: { kind: "display", displayId: display.id },
        title: "Wayland recording",
        microphone: false,
        systemAudio: false,
        camera: false,
        clickHighlights: false,
        quick: false,
      },
    });
    expect(started?.rejected).toBeUndefined();
    await expect.poll(() => invoke("recording_state"), { timeout: 30_000 }).toMatchObject({ paused: false });
    const { projectId } = (await invoke("recording_state")) as { projectId: string };
    const folder = join(host.home, "Videos", "Tovrenic", `${projectId}.tovrenic`);
    // A second of recording: the file then holds frames well past its first.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const stopped = await invoke("stop_recording");
    expect(stopped?.rejected).toBeUndefined();
    await expect
      .poll(() => existsSync(join(folder, "project.json")) && JSON.parse(readFileSync(join(folder, "project.json"), "utf8")).status, {
        timeout: 30_000,
      })
      .toBe("ready");
    const video = probe(join(folder, "screen.mp4"));
    const picture = streamOf(video, "video") as { width?: number; height?: number; nb_read_frames?: string };
    expect([picture.width, picture.height]).toEqual([width, height]);
    expect(Number(picture.nb_read_frames)).toBeGreaterThan(0);
    // The encoder's colours come within a few steps of the pattern's.
    const pixels = rgbPixels(join(folder, "screen.mp4"), width, height);
    expect(countOf(pixels, pattern, 12)).toBeGreaterThan(width * height * 0.99);
  });
});

describe.skipIf(!process.env.TOVRENIC_TEST_WAYLAND)("the desktop host on a Wayland desktop", () => {
  let desktop: RunningDesktop;
  let patternShown: ChildProcess | undefined;
  const bridgeReady = "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'";
  const call = (command: string, args: unknown = {}) =>
    desktop.evaluate<any>(
      "main",
      `try { return await window.__TOVRENIC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}); } catch (error) { return { rejected: String(error && error.message || error) }; }`,
    );

  beforeAll(async () => {
    patternShown = await showPattern();
    desktop = await startDesktop("tovrenic", ["--host", "desktop"]);
    await desktop.waitForWindow("main", (window) => window.xid !== 0);
    await desktop.waitFor("main", bridgeReady);
  });

  afterAll(async () => {
    await desktop?.stop();
    patternShown?.stdin?.end();
  });

  test("runs its windows through Xwayland and screenshots the display through the portal", async () => {
    expect(await call("platform_info")).toMatchObject({ os: "linux", session: "wayland" });
    const [display] = (await call("list_displays")) as DisplayInfo[];
    expect(display).toMatchObject({ width, height, isMain: true });
    const shot = await call("take_screenshot", { source: { kind: "display", displayId: display.id }, name: "Wayland display" });
    expect(shot.rejected).toBeUndefined();
    expect(countOf(rgbPixels(shot.path, width, height), pattern)).toBe(width * height);
  });

  // The desktop's window manager would centre a floating window that asks for its place (sway does).
  test("shows the capture cards in the corner chosen", { timeout: 60_000 }, async () => {
    await call("save_capture_stack_settings", { settings: { corner: "bottom-right", autoDismissSeconds: 0 } });
    const shot = await call("take_screenshot", { source: null, name: "Cornered" });
    expect(shot.rejected).toBeUndefined();
    const stack = await desktop.waitForWindow("capture-stack", (window) => window.xid !== 0 && window.visible);
    const box = await until("placing the cards", () => {
      const now = screenBox(stack.xid);
      return now.x + now.width > width - 80 && now.y + now.height > height - 80 ? now : undefined;
    }).catch(() => screenBox(stack.xid));
    expect(box.x).toBeGreaterThan(width / 2);
    expect(width - (box.x + box.width)).toBeLessThan(80);
    expect(height - (box.y + box.height)).toBeLessThan(80);
  });
});
