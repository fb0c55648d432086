// Runs the stand-in cloud in the foreground. Its first line on standard output is one JSON object
// with its three addresses; it serves until SIGTERM or SIGINT (or, with --exit-with-stdin, until
// standard input closes, so a test process that dies takes it along).
import { Standin } from "./standin.js";

const standin = new Standin();
const addresses = await standin.start();
process.stdout.write(`${JSON.stringify({ web: addresses.web, convex: addresses.convex, control: addresses.control })}\n`);

if (process.stderr.isTTY)
  process.stderr.write(
    `The stand-in cloud is running. In Settings → Server use the web app ${addresses.web} and the cloud database ${addresses.convex}.\n` +
      `Drive it through ${addresses.control} (see README.md). Ctrl-C stops it.\n`,
  );

// A fault in one request must not take the stand-in down under a whole test suite.
process.on("uncaughtException", (error) => process.stderr.write(`cloud-standin: ${error.stack ?? String(error)}\n`));
process.on("unhandledRejection", (error) => process.stderr.write(`cloud-standin: ${String(error)}\n`));

let stopping = false;
async function stop(): Promise<void> {
  if (stopping) return;
  stopping = true;
  await standin.close();
  process.exit(0);
}
process.on("SIGTERM", () => void stop());
process.on("SIGINT", () => void stop());
if (process.argv.includes("--exit-with-stdin")) {
  process.stdin.on("end", () => void stop());
  process.stdin.on("close", () => void stop());
  process.stdin.resume();
}
