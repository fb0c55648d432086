// Sums the results of every suite into one closing line and exits non-zero on any failure.
// A suite whose result file is missing did not run to its end and counts as one failure.
import { existsSync, readFileSync } from "node:fs";
import { basename } from "node:path";

let passed = 0;
let failed = 0;
let skipped = 0;

for (const file of process.argv.slice(2)) {
  if (!existsSync(file)) {
    console.error(`summary: ${basename(file)} is missing; that suite did not finish`);
    failed += 1;
    continue;
  }
  const text = readFileSync(file, "utf8");
  if (file.endsWith(".xml")) {
    const suite = text.match(/<testsuite\b[^>]*>/)?.[0] ?? "";
    const count = (name) => Number(suite.match(new RegExp(`\\b${name}="(\\d+)"`))?.[1] ?? 0);
    const total = count("tests");
    const failures = count("failures") + count("errors");
    const skips = count("skipped") + count("disabled");
    passed += total - failures - skips;
    failed += failures;
    skipped += skips;
  } else {
    const result = JSON.parse(text);
    passed += result.numPassedTests;
    failed += result.numFailedTests;
    skipped += result.numPendingTests + result.numTodoTests;
    if (result.numFailedTestSuites > 0 && result.numFailedTests === 0) failed += result.numFailedTestSuites;
  }
}

console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 ? 1 : 0);
