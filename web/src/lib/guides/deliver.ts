// Handing a finished guide export to the person: files and texts through the desktop's Save
// dialog (or a browser download), print jobs through an invisible frame and the print dialog,
// clipboard items as HTML with a plain-text twin.
import { joinedBytes } from "../export/byteSink";
import type { ExportResult } from "./exports";

export interface DeliveryHooks {
  /** The desktop's save hook: the chosen path, or null when the dialog was cancelled. */
  save?: (bytes: Uint8Array, fileName: string) => Promise<unknown>;
  /** A download in the browser, where no save hook is installed. */
  download?: (bytes: Uint8Array, fileName: string, mimeType: string) => void;
  print?: (html: string, title: string) => Promise<void>;
  copy?: (html: string, text: string) => Promise<void>;
}

/** The bytes and name of a file or text result; nothing for print and clipboard results. */
export function resultFile(result: ExportResult): { bytes: Uint8Array; fileName: string; mimeType: string } | undefined {
  if (result.kind === "file") return { bytes: joinedBytes(result.chunks), fileName: result.fileName, mimeType: result.mimeType };
  if (result.kind === "text") return { bytes: new TextEncoder().encode(result.text), fileName: result.fileName, mimeType: result.mimeType };
  return undefined;
}

export async function deliverExport(result: ExportResult, hooks: DeliveryHooks): Promise<void> {
  const file = resultFile(result);
  if (file) {
    if (hooks.save) {
      const chosen = await hooks.save(file.bytes, file.fileName);
      if (chosen === null || chosen === undefined) throw new Error("Export canceled");
      return;
    }
    (hooks.download ?? browserDownload)(file.bytes, file.fileName, file.mimeType);
    return;
  }
  if (result.kind === "print") return (hooks.print ?? printHtml)(result.html, result.title);
  if (result.kind === "clipboard") return (hooks.copy ?? copyRichText)(result.html, result.text);
}

export function browserDownload(bytes: Uint8Array, fileName: string, mimeType: string): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mimeType }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1_000);
}

export const printRemovalMs = 1_000;
export const printLimitMs = 120_000;

/** Loads the page into an invisible frame, waits for its images, prints, and removes the frame.
 * The frame runs none of the page's scripts: only this window reaches into it, and prints it. */
export async function printHtml(html: string, title: string): Promise<void> {
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin allow-modals");
  frame.setAttribute("aria-hidden", "true");
  frame.title = title;
  frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden";
  document.body.append(frame);
  const remove = () => frame.remove();
  try {
    const loaded = new Promise<void>((resolve) => frame.addEventListener("load", () => resolve(), { once: true }));
    frame.srcdoc = html;
    await loaded;
    const page = frame.contentDocument;
    const view = frame.contentWindow;
    if (!page || !view) throw new Error("The print page could not be opened.");
    await Promise.all(
      [...page.images].map((image) => (image.decode ? image.decode().catch(() => undefined) : Promise.resolve())),
    );
    const limit = setTimeout(remove, printLimitMs);
    view.addEventListener(
      "afterprint",
      () => {
        clearTimeout(limit);
        setTimeout(remove, printRemovalMs);
      },
      { once: true },
    );
    view.focus();
    view.print();
  } catch (failure) {
    remove();
    throw failure;
  }
}

/** HTML as text/html and its plain text; else the HTML selected in an off-screen editable element. */
export async function copyRichText(html: string, text: string): Promise<void> {
  if (typeof ClipboardItem !== "undefined" && navigator.clipboard?.write) {
    try {
      await navigator.clipboard.write([
        new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }), "text/plain": new Blob([text], { type: "text/plain" }) }),
      ]);
      return;
    } catch {
      // Fall through to the selection copy.
    }
  }
  const holder = document.createElement("div");
  holder.contentEditable = "true";
  holder.style.cssText = "position:fixed;left:-10000px;top:0";
  holder.innerHTML = html;
  document.body.append(holder);
  try {
    const range = document.createRange();
    range.selectNodeContents(holder);
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
    if (!document.execCommand || !document.execCommand("copy")) throw new Error("Copy is not available in this browser.");
    selection?.removeAllRanges();
  } finally {
    holder.remove();
  }
}
