import { defineConfig } from "vitest/config";

// How many desktops `./dev test` started for the files (see support/workerDesktop.ts): that many
// files run at once, each on its own desktop; with none given, one file at a time.
const desktops = Math.max(1, Number(process.env.TOVRENIC_E2E_DESKTOPS ?? "1") || 1);

export default defineConfig({
  test: {
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A poll without a timeout of its own waits this long for its state (vitest's own is 1 s, which
    // a busy two-core machine can miss while the state is still coming).
    expect: { poll: { timeout: 15_000 } },
    setupFiles: ["./support/fetchDispatcher.ts", "./support/workerDesktop.ts"],
    fileParallelism: desktops > 1,
    maxWorkers: desktops,
  },
});
