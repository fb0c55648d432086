// How the export dialogs hand results over: files through the program's Save dialog, and rich text
// through the desktop's own clipboard in the desktop program, whose web view may refuse the page's
// clipboard. In a browser the page's clipboard is used.
import type { DeliveryHooks } from "../../lib/guides/deliver";
import { desktopApi } from "../../shell/desktopApi";

const desktopProtocol = "tovrenic:";

export function exportDeliveryHooks(protocol: string = window.location.protocol): DeliveryHooks {
  const hooks: DeliveryHooks = { save: (bytes, fileName) => desktopApi.saveExportFile(bytes, fileName) };
  if (protocol === desktopProtocol) hooks.copy = async (html, text) => void (await desktopApi.copyRichText(html, text));
  return hooks;
}
