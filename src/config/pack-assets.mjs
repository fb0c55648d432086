// Compresses every file of the page build into one Brotli stream each, concatenates the
// streams into one blob, and writes the C++ index that embeds the blob with .incbin.
// Usage: node pack-assets.mjs <page build folder> <output folder>
// Outputs are rewritten only when their content changes, so an unchanged page rebuilds nothing.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: node pack-assets.mjs <page build folder> <output folder>");
  process.exit(2);
}

const cache = join(out, "brotli-cache");
mkdirSync(cache, { recursive: true });

function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return filesUnder(path);
    return entry.isFile() ? [path] : [];
  });
}

function compressed(bytes) {
  const digest = createHash("sha256").update(bytes).digest("hex");
  const cached = join(cache, `${digest}.br`);
  if (existsSync(cached)) return readFileSync(cached);
  const stream = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: bytes.length > 4 * 1024 * 1024 ? 9 : 11,
      [constants.BROTLI_PARAM_LGWIN]: 24,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  writeFileSync(cached, stream);
  return stream;
}

function writeIfChanged(path, content) {
  if (existsSync(path) && readFileSync(path).equals(Buffer.from(content))) return;
  writeFileSync(path, content);
}

const entries = [];
const blobs = [];
let offset = 0;
for (const file of filesUnder(dist).sort()) {
  const key = "/" + relative(dist, file).split(sep).join("/");
  const stream = compressed(readFileSync(file));
  entries.push({ key, offset, length: stream.length });
  blobs.push(stream);
  offset += stream.length;
}

const blob = Buffer.concat(blobs);
const blobPath = join(out, "embedded-assets.bin");
writeIfChanged(blobPath, blob);
const digest = createHash("sha256").update(blob).update(JSON.stringify(entries)).digest("hex");

const quoted = (text) => JSON.stringify(text);
const rows = entries
  .map((entry) => `        { ${quoted(entry.key)}, { kBlob + ${entry.offset}, ${entry.length} } },`)
  .join("\n");
const source = `// Written by pack-assets.mjs from the page build; do not edit.
#include "config/embedded_assets.h"

#include <cstdint>

// The digest below changes with the blob, so compiler caches never hand out a stale object.
asm(".section .rodata.tovrenic_assets,\\"a\\",@progbits\\n"
    ".balign 16\\n"
    ".globl tovrenic_embedded_assets_${digest.slice(0, 16)}\\n"
    ".hidden tovrenic_embedded_assets_${digest.slice(0, 16)}\\n"
    "tovrenic_embedded_assets_${digest.slice(0, 16)}:\\n"
    ".incbin ${quoted(quoted(blobPath)).slice(1, -1)}\\n"
    ".byte 0\\n"
    ".previous\\n");

extern "C" const uint8_t tovrenic_embedded_assets_${digest.slice(0, 16)}[];

namespace tovrenic::config {

namespace {

const uint8_t* const kBlob = tovrenic_embedded_assets_${digest.slice(0, 16)};

}

std::span<const framework::AssetEntry> embedded_assets()
{
    static const framework::AssetEntry kEntries[] = {
${rows}
        { "", {} },
    };
    return { kEntries, std::size(kEntries) - 1 };
}

}
`;
writeIfChanged(join(out, "embedded_assets.cpp"), source);
