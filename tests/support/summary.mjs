// Sums the results of every suite into one closing line and exits non-zero on any failure; a line
// per result file comes first, named after the file (the second end-to-end pass, with a compositing
// manager, is "vitest-e2e-compositor").
// A suite whose result file is missing did not run to its end and counts as one failure.
import { existsSync, readFileSync } from "node:fs";
import { basename } from "node:path";

let passed = 0;
let failed = 0;
let skipped = 0;

const line = (counts) => `${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`;

function countsOf(file) {
  const text = readFileSync(file, "utf8");
  if (file.endsWith(".xml")) {
    const suite = text.match(/<testsuite\b[^>]*>/)?.[0] ?? "";
    const count = (name) => Number(suite.match(new RegExp(`\\b${name}="(\\d+)"`))?.[1] ?? 0);
    const total = count("tests");
    const failures = count("failures") + count("errors");
    const skips = count("skipped") + count("disabled");
    return { passed: total - failures - skips, failed: failures, skipped: skips };
  }
  const result = JSON.parse(text);
  let failures = result.numFailedTests;
  if (result.numFailedTestSuites > 0 && result.numFailedTests === 0) failures += result.numFailedTestSuites;
  return { passed: result.numPassedTests, failed: failures, skipped: result.numPendingTests + result.numTodoTests };
}

for (const file of process.argv.slice(2)) {
  const name = basename(file).replace(/\.(xml|json)$/, "");
  if (!existsSync(file)) {
    console.error(`summary: ${basename(file)} is missing; that suite did not finish`);
    failed += 1;
    continue;
  }
  const counts = countsOf(file);
  console.log(`${name}: ${line(counts)}`);
  passed += counts.passed;
  failed += counts.failed;
  skipped += counts.skipped;
}

console.log(line({ passed, failed, skipped }));
process.exit(failed > 0 ? 1 : 0);
