// What the cloud import test runs inside the program's main page: the "Import guide" button of the
// cloud guides mounted with its own account layer and cloud client, and the page's backup export
// to make the file it imports.
// React from the page's own packages: the copy its modules are bundled with.
import { createElement } from "../../../web/node_modules/react/index.js";
import { createRoot } from "../../../web/node_modules/react-dom/client.js";
import { startCloudAccount } from "../../../web/src/lib/account/backendClient";
import { exportSop } from "../../../web/src/lib/guides/exports";
import { normalizeSopDocument } from "../../../web/src/lib/guides/document";
import { QuestionHost } from "../../../web/src/shell/QuestionHost";
import { Toaster } from "../../../web/src/shell/Toaster";
import { ImportToCloudButton } from "../../../web/src/views/guides/ImportToCloudButton";

export const imported: string[] = [];

/** Mounts the button (and a toaster and the host of its questions) in a box of its own at the end of the page. */
export function mountImportButton(): void {
  const box = document.createElement("section");
  box.setAttribute("aria-label", "Cloud import harness");
  document.body.append(box);
  createRoot(box).render(
    createElement("div", null, createElement(ImportToCloudButton, { onImported: (sopId: string) => void imported.push(sopId) }), createElement(Toaster), createElement(QuestionHost)),
  );
  void startCloudAccount();
}

/** The backup zip of a document and its images, as the export menu makes it, in Base64. */
export async function backupZip(document: unknown, images: Record<string, string>): Promise<string> {
  const sop = normalizeSopDocument(document);
  if (!sop) throw new Error("not a guide document");
  const result = await exportSop("json", {
    document: sop,
    meta: { uid: "5d1e0c3b9a8f47e6b2c4d6e8f0a1b3c5", revision: 3, publishedVersion: null },
    loadImage: async (entry) => {
      const data = images[entry.imageId];
      if (!data) return undefined;
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      return { bytes, mimeType: "image/png", width: 1, height: 1 };
    },
  });
  if (result.kind !== "file") throw new Error("the backup is not a file");
  const bytes = new Uint8Array(result.chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of result.chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}
