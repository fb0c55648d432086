// Sums the results of every suite into one closing line and exits non-zero on any failure; a line
// per result file comes first, named after the file (the second end-to-end pass, with a compositing
// manager, is "vitest-e2e-compositor").
// A suite whose result file is missing did not run to its end and counts as one failure.
// The failed tests are named last, with the first line of their message, so that the end of a long
// log says what failed.
import { existsSync, readFileSync } from "node:fs";
import { basename } from "node:path";

let passed = 0;
let failed = 0;
let skipped = 0;
const failures = [];

const line = (counts) => `${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`;

const firstLine = (text) => (text ?? "").trim().split("\n")[0].slice(0, 300);

function failuresOf(name, file, text, result) {
  if (file.endsWith(".xml")) {
    for (const match of text.matchAll(/<testcase\b[^>]*\bname="([^"]*)"[^>]*>(?:(?!<\/testcase>)[\s\S])*?<(failure|error)\b([^>]*)>/g)) {
      const message = match[3].match(/\bmessage="([^"]*)"/)?.[1] ?? "";
      failures.push(`${name}: ${match[1]}${message ? ` — ${firstLine(message)}` : ""}`);
    }
    return;
  }
  for (const suite of result.testResults ?? []) {
    const where = basename(suite.name ?? "");
    const failedTests = (suite.assertionResults ?? []).filter((test) => test.status === "failed");
    for (const test of failedTests) {
      failures.push(`${name}: ${where} > ${test.fullName ?? test.title} — ${firstLine(test.failureMessages?.[0])}`);
    }
    if (failedTests.length === 0 && suite.status === "failed") {
      failures.push(`${name}: ${where} — ${firstLine(suite.message)}`);
    }
  }
}

function countsOf(file, text, result) {
  if (file.endsWith(".xml")) {
    const suite = text.match(/<testsuite\b[^>]*>/)?.[0] ?? "";
    const count = (name) => Number(suite.match(new RegExp(`\\b${name}="(\\d+)"`))?.[1] ?? 0);
    const total = count("tests");
    const failures = count("failures") + count("errors");
    const skips = count("skipped") + count("disabled");
    return { passed: total - failures - skips, failed: failures, skipped: skips };
  }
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
  const text = readFileSync(file, "utf8");
  const result = file.endsWith(".xml") ? undefined : JSON.parse(text);
  const counts = countsOf(file, text, result);
  failuresOf(name, file, text, result);
  console.log(`${name}: ${line(counts)}`);
  passed += counts.passed;
  failed += counts.failed;
  skipped += counts.skipped;
}

if (failures.length > 0) console.log(`failed:\n${failures.map((text) => `  ${text}`).join("\n")}`);
console.log(line({ passed, failed, skipped }));
process.exit(failed > 0 ? 1 : 0);
