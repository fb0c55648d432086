// The framework's opener: addresses in the browser, items shown in the file manager.
import { bridge } from "./bridge";

export async function revealItem(path: string): Promise<void> {
  await bridge().invoke("framework:opener.reveal_item", { path });
}

export async function openUrl(url: string): Promise<void> {
  await bridge().invoke("framework:opener.open_url", { url });
}
