import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Whole-view tests render a lot under jsdom; a busy two-core machine needs the headroom.
    testTimeout: 20_000,
    // Hooks that make their media fixtures with FFmpeg run several encoders each.
    hookTimeout: 60_000,
    setupFiles: ["src/testing/setup.ts"],
  },
});
