// Fills the page's public folder with the files that are not page code: the synthesised sound
// effects, the camera-cutout library's WebAssembly builds and the segmentation model. Runs before
// every page build and redoes only what changed.
// Usage: node scripts/build-assets.mjs [--write-lengths]
//   --write-lengths  writes the measured effect lengths into src/lib/edit/soundEffects.ts;
//                    without it a length that differs from the one written there fails the build.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { selfieSegmentationMetadata, withModelMetadata } from "./model-metadata.mjs";
import { ffmpegArguments, soundEffectRecipes } from "./sound-effects.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const publicDir = join(web, "public");
const stamps = join(web, "node_modules", ".cache", "tovrenic-sfx");
const writeLengths = process.argv.includes("--write-lengths");

function fail(message) {
  console.error(`build-assets: ${message}`);
  process.exit(1);
}

function packageDir(name) {
  const dir = join(web, "node_modules", ...name.split("/"));
  if (!existsSync(join(dir, "package.json"))) fail(`The npm package ${name} is missing; run ./dev setup.`);
  return dir;
}

function copyIfChanged(from, to) {
  mkdirSync(dirname(to), { recursive: true });
  if (existsSync(to)) {
    const [a, b] = [statSync(from), statSync(to)];
    if (a.size === b.size && b.mtimeMs >= a.mtimeMs) return;
  }
  copyFileSync(from, `${to}.tmp-write`);
  renameSync(`${to}.tmp-write`, to);
}

function writeIfChanged(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  if (existsSync(path) && readFileSync(path, "utf8") === content) return;
  writeFileSync(`${path}.tmp-write`, content);
  renameSync(`${path}.tmp-write`, path);
}

// Sound effects. A stamp kept outside the public folder holds the hash of its recipe and of the FFmpeg
// version, so an unchanged recipe is not encoded again.
function ffmpegVersion() {
  try {
    return execFileSync("ffmpeg", ["-hide_banner", "-version"], { encoding: "utf8" }).split("\n")[0];
  } catch {
    fail("FFmpeg is needed to make the sound effects; run ./dev setup.");
  }
}

function measuredMs(file) {
  const text = execFileSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "format=duration", "-of", "default=nokey=1:noprint_wrappers=1", file],
    { encoding: "utf8" },
  );
  const seconds = Number(text.trim());
  if (!Number.isFinite(seconds) || seconds <= 0) fail(`${file} has no readable length.`);
  return Math.round(seconds * 1000);
}

const version = ffmpegVersion();
const measured = new Map();
for (const recipe of soundEffectRecipes) {
  const output = join(publicDir, "sfx", `${recipe.id}.m4a`);
  const stamp = join(stamps, `${recipe.id}.stamp`);
  const args = ffmpegArguments(recipe, `${output}.tmp-write`);
  const digest = createHash("sha256").update(version).update(JSON.stringify(args)).digest("hex");
  const stamped = existsSync(stamp) ? readFileSync(stamp, "utf8").split(" ") : [];
  if (existsSync(output) && stamped[0] === digest && statSync(output).size === Number(stamped[2])) {
    measured.set(recipe.id, Number(stamped[1]));
    continue;
  }
  mkdirSync(dirname(output), { recursive: true });
  try {
    execFileSync("ffmpeg", args, { stdio: ["ignore", "ignore", "pipe"] });
  } catch (error) {
    fail(`FFmpeg could not make ${recipe.id}.m4a: ${String(error.stderr ?? error.message).trim()}`);
  }
  renameSync(`${output}.tmp-write`, output);
  const ms = measuredMs(output);
  measured.set(recipe.id, ms);
  mkdirSync(stamps, { recursive: true });
  writeFileSync(stamp, `${digest} ${ms} ${statSync(output).size}`);
}

const effectsSource = join(web, "src", "lib", "edit", "soundEffects.ts");
let source = readFileSync(effectsSource, "utf8");
const mismatches = [];
for (const [id, ms] of measured) {
  const row = new RegExp(`(\\{ id: "${id}", [^\\n]*?durationMs: )(\\d+)(,| \\})`);
  const match = source.match(row);
  if (!match) fail(`soundEffects.ts has no row for "${id}".`);
  if (Number(match[2]) !== ms) {
    mismatches.push(`${id}: written ${match[2]} ms, measured ${ms} ms`);
    source = source.replace(row, `$1${ms}$3`);
  }
}
if (mismatches.length > 0) {
  if (!writeLengths) fail(`sound effect lengths differ (run with --write-lengths):\n  ${mismatches.join("\n  ")}`);
  writeFileSync(effectsSource, source);
  console.log(`build-assets: wrote ${mismatches.length} lengths into soundEffects.ts`);
}

// The camera-cutout library: both WebAssembly builds with their loaders; the page picks one by
// the browser's SIMD support.
const vision = packageDir("@mediapipe/tasks-vision");
for (const name of [
  "vision_wasm_internal.js",
  "vision_wasm_internal.wasm",
  "vision_wasm_nosimd_internal.js",
  "vision_wasm_nosimd_internal.wasm",
]) {
  const from = join(vision, "wasm", name);
  if (!existsSync(from)) fail(`@mediapipe/tasks-vision has no wasm/${name}; run ./dev setup.`);
  copyIfChanged(from, join(publicDir, "vendor", "mediapipe", "wasm", name));
}

// The landscape selfie-segmentation model and a note on where it comes from.
const selfie = packageDir("@mediapipe/selfie_segmentation");
const selfieVersion = JSON.parse(readFileSync(join(selfie, "package.json"), "utf8")).version;
const visionVersion = JSON.parse(readFileSync(join(vision, "package.json"), "utf8")).version;
const model = withModelMetadata(
  readFileSync(join(selfie, "selfie_segmentation_landscape.tflite")),
  selfieSegmentationMetadata({ name: "Selfie segmentation (landscape)", version: selfieVersion }),
);
const modelPath = join(publicDir, "models", "selfie_segmenter_landscape.tflite");
if (!existsSync(modelPath) || !readFileSync(modelPath).equals(Buffer.from(model))) {
  mkdirSync(dirname(modelPath), { recursive: true });
  writeFileSync(`${modelPath}.tmp-write`, model);
  renameSync(`${modelPath}.tmp-write`, modelPath);
}
writeIfChanged(
  join(publicDir, "models", "README.md"),
  `# Camera cutout model

\`selfie_segmenter_landscape.tflite\` is \`selfie_segmentation_landscape.tflite\` from the npm package
\`@mediapipe/selfie_segmentation\` ${selfieVersion} (Apache License 2.0), with TensorFlow Lite model
metadata added by \`web/scripts/model-metadata.mjs\` (the image input takes RGB values scaled from
0..255 to 0..1); the model's own tables and weights are unchanged. It takes a 256 × 144 RGB image
and gives one confidence per pixel that the pixel shows a person. The page runs it with the image segmenter of
\`@mediapipe/tasks-vision\` ${visionVersion}, whose WebAssembly builds lie under
\`/vendor/mediapipe/wasm/\`. Nothing is downloaded at run time.
`,
);
