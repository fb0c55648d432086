// Bundles a module of the page's sources into one script that a test evaluates inside a page the
// browser host serves, so page-side logic runs in Chromium against the real program.
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const webDir = fileURLToPath(new URL("../../../web", import.meta.url));

interface BuildOutput {
  output: { type: string; code?: string }[];
}

export async function bundleForPage(entry: string, globalName: string): Promise<string> {
  const vite = await import(pathToFileURL(join(webDir, "node_modules/vite/dist/node/index.js")).href);
  const built = (await vite.build({
    root: webDir,
    configFile: false,
    logLevel: "warn",
    // React reads it; such a bundle's JSX is compiled for React's development build.
    define: { "process.env.NODE_ENV": JSON.stringify("development") },
    build: {
      write: false,
      minify: false,
      lib: { entry, name: globalName, formats: ["iife"], fileName: () => "bundle.js" },
    },
  })) as BuildOutput | BuildOutput[];
  const first = Array.isArray(built) ? built[0] : built;
  const chunk = first.output.find((item) => item.type === "chunk");
  if (!chunk?.code) throw new Error(`bundling ${entry} gave no script`);
  return chunk.code;
}
