// One module of the page's sources bundled into a script the benchmarks evaluate in a page.
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const root = fileURLToPath(new URL("..", import.meta.url));
const webDir = join(root, "web");

export async function bundlePage(entry, name) {
  const vite = await import(pathToFileURL(join(webDir, "node_modules/vite/dist/node/index.js")).href);
  const built = await vite.build({
    root: webDir,
    configFile: false,
    logLevel: "warn",
    build: { write: false, lib: { entry: join(root, entry), name, formats: ["iife"], fileName: () => "bundle.js" } },
  });
  return (Array.isArray(built) ? built[0] : built).output.find((item) => item.type === "chunk").code;
}
