// Where a build's CPU time went: reads the launcher's log (seconds and output file a command) of a
// build from nothing and prints the totals, the targets and objects that cost most, and what the
// heaviest headers cost: how many objects include each (from ninja's dependency log) times what
// compiling that header alone costs with the flags of an object that includes it.
//
//   node report.mjs <build folder> <launcher log> [--headers]
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [build, logFile, ...flags] = process.argv.slice(2);
if (!build || !logFile) {
  console.error("usage: node report.mjs <build folder> <launcher log> [--headers]");
  process.exit(2);
}

const entries = readFileSync(logFile, "utf8")
  .split("\n")
  .filter(Boolean)
  .map((line) => {
    const [seconds, ...rest] = line.split(" ");
    return { seconds: Number(seconds), output: rest.join(" ") };
  });

// The target an output belongs to: its CMakeFiles/<target>.dir folder, else its own name.
function targetOf(output) {
  const dir = /CMakeFiles\/([^/]+)\.dir\//.exec(output);
  if (dir) return dir[1];
  return output.replace(/^.*\//, "").replace(/^lib(.*)\.a$/, "$1");
}
const isObject = (output) => output.endsWith(".o");
const isTest = (target) => /_tests$/.test(target) || target.startsWith("tovrenic_test") || target.startsWith("tovrenic_gtk");
const group = (target) =>
  /^(ggml|whisper)/.test(target) ? "whisper.cpp" : isTest(target) ? "tests" : /_bench$/.test(target) ? "benchmarks" : "program";

const sum = (list) => list.reduce((total, entry) => total + entry.seconds, 0);
const compile = entries.filter((entry) => isObject(entry.output));
const link = entries.filter((entry) => !isObject(entry.output));
const total = sum(entries);
const fmt = (seconds) => seconds.toFixed(0).padStart(6);
const pct = (seconds) => `${((100 * seconds) / total).toFixed(1).padStart(5)}%`;

console.log(`CPU time: ${total.toFixed(0)} s (${(total / 60).toFixed(1)} min) in ${entries.length} commands`);
console.log(`  compiling ${compile.length} objects: ${sum(compile).toFixed(0)} s; linking and archiving ${link.length}: ${sum(link).toFixed(0)} s`);
console.log(`  on 2 cores at least ${(total / 2 / 60).toFixed(1)} min of building`);

const groups = new Map();
for (const entry of entries) {
  const name = group(targetOf(entry.output));
  const row = groups.get(name) ?? { compile: 0, link: 0, count: 0 };
  if (isObject(entry.output)) {
    row.compile += entry.seconds;
    row.count++;
  } else row.link += entry.seconds;
  groups.set(name, row);
}
console.log("\nby part      objects  compile     link    share");
for (const [name, row] of [...groups].sort((a, b) => b[1].compile + b[1].link - a[1].compile - a[1].link))
  console.log(`  ${name.padEnd(12)} ${String(row.count).padStart(5)} ${fmt(row.compile)} s ${fmt(row.link)} s ${pct(row.compile + row.link)}`);

const targets = new Map();
for (const entry of entries) {
  const name = targetOf(entry.output);
  const row = targets.get(name) ?? { compile: 0, link: 0, count: 0 };
  if (isObject(entry.output)) {
    row.compile += entry.seconds;
    row.count++;
  } else row.link += entry.seconds;
  targets.set(name, row);
}
console.log("\ntargets by cost                           objects  compile     link  s/object");
for (const [name, row] of [...targets].sort((a, b) => b[1].compile + b[1].link - a[1].compile - a[1].link).slice(0, 30))
  console.log(`  ${name.padEnd(40)} ${String(row.count).padStart(5)} ${fmt(row.compile)} s ${fmt(row.link)} s ${(row.compile / Math.max(row.count, 1)).toFixed(1).padStart(6)}`);

console.log("\ncostliest objects");
for (const entry of [...compile].sort((a, b) => b.seconds - a.seconds).slice(0, 15))
  console.log(`  ${fmt(entry.seconds)} s  ${entry.output}`);

if (flags.includes("--headers")) headers();

function headers() {
  // Which headers each object read, from ninja's dependency log.
  const deps = execFileSync("ninja", ["-C", build, "-t", "deps"], { encoding: "utf8", maxBuffer: 1 << 30 });
  const readers = new Map();
  let object = null;
  for (const line of deps.split("\n")) {
    const head = /^(\S.*): #deps/.exec(line);
    if (head) {
      object = head[1];
      continue;
    }
    const path = line.trim();
    if (object && path.startsWith("/usr/")) {
      const list = readers.get(path) ?? [];
      list.push(object);
      readers.set(path, list);
    }
  }
  const commands = JSON.parse(readFileSync(join(build, "compile_commands.json"), "utf8"));
  const commandOf = new Map(commands.map((entry) => [entry.output ?? /-o (\S+)/.exec(entry.command)[1], entry]));
  const candidates = [
    "/usr/include/gtk-3.0/gtk/gtk.h",
    "/usr/include/webkitgtk-4.1/webkit2/webkit2.h",
    "/usr/include/glib-2.0/glib.h",
    "/usr/include/nlohmann/json.hpp",
    "/usr/include/httplib.h",
    "/usr/include/x86_64-linux-gnu/libavcodec/avcodec.h",
    "/usr/include/x86_64-linux-gnu/libavformat/avformat.h",
    "/usr/include/X11/Xlib.h",
    "/usr/include/tesseract/baseapi.h",
    "/usr/include/curl/curl.h",
    "/usr/include/openssl/evp.h",
    "/usr/include/gtest/gtest.h",
    "/usr/include/gmock/gmock.h",
    "/usr/include/asio.hpp",
  ];
  const scratch = mkdtempSync(join(tmpdir(), "tovrenic-header-cost."));
  console.log("\nheaders: objects that read each, CPU seconds to compile it alone, the product");
  const rows = [];
  for (const header of candidates) {
    const list = readers.get(header) ?? [];
    if (list.length === 0) continue;
    const entry = commandOf.get(list[0]);
    if (!entry) continue;
    const source = join(scratch, "alone.cpp");
    writeFileSync(source, `#include "${header}"\n`);
    const command = entry.command
      .replace(/^\S*(ccache|cpu-launcher)\s+/, "")
      .replace(/-o \S+/, `-o ${join(scratch, "alone.o")}`)
      .replace(/-c \S+/, `-c ${source}`)
      .replace(/-MD -MT \S+ -MF \S+/, "");
    const timed = spawnSync("bash", ["-c", `cd ${entry.directory} && TIMEFORMAT='%U %S' && time (${command} >/dev/null 2>&1)`], { encoding: "utf8" });
    const [user, system] = timed.stderr.trim().split("\n").pop().split(" ").map(Number);
    const alone = user + system;
    rows.push({ header, count: list.length, alone, product: alone * list.length });
  }
  rmSync(scratch, { recursive: true, force: true });
  for (const row of rows.sort((a, b) => b.product - a.product))
    console.log(`  ${String(row.count).padStart(5)} x ${row.alone.toFixed(2).padStart(5)} s = ${fmt(row.product)} s  ${row.header.replace("/usr/include/", "")}`);
}
