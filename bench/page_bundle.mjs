// One module of the page's sources bundled into a script the benchmarks evaluate in a page, and the
// test clip they render.
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const root = fileURLToPath(new URL("..", import.meta.url));
const webDir = join(root, "web");

export async function bundlePage(entry, name) {
  const vite = await import(pathToFileURL(join(webDir, "node_modules/vite/dist/node/index.js")).href);
  const built = await vite.build({
    root: webDir,
    configFile: false,
    logLevel: "warn",
    build: { write: false, lib: { entry: join(root, entry), name, formats: ["iife"], fileName: () => "bundle.js" } },
  });
  return (Array.isArray(built) ? built[0] : built).output.find((item) => item.type === "chunk").code;
}

// A 1080p test picture with a tone, `seconds` long at `rate` frames a second (30 unless told),
// encoded as a screen recording is; `fragmented` lays it out as the recorder writes its files, in
// fragments of about 2 s; `recorded` as the recorder leaves a stopped recording: written in
// fragments without B-frames, then rewritten as one plain file with the samples untouched.
export function writeTestClip(file, seconds, { fragmented = false, recorded = false, rate = 30 } = {}) {
  const written = recorded ? `${file}.fragmented.mp4` : file;
  execFileSync("ffmpeg", [
    "-v", "error",
    "-f", "lavfi", "-i", `testsrc2=size=1920x1080:rate=${rate}`,
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", String(seconds),
    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", String(rate * 2),
    ...(recorded ? ["-bf", "0"] : []),
    "-c:a", "aac", "-ac", "2",
    ...(fragmented || recorded ? ["-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "2000000"] : []),
    written,
  ]);
  if (recorded) {
    execFileSync("ffmpeg", ["-v", "error", "-i", written, "-map", "0", "-c", "copy", file]);
    rmSync(written);
  }
}
