// The native half injects window.__TOVRENIC__ before any page script runs. Only the shell touches it.

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export type Unlisten = () => void;

export interface Bridge {
  label: string;
  os: string;
  invoke(
    name: string,
    payload?: object | ArrayBuffer | Uint8Array,
    options?: { headers?: Record<string, string> },
  ): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void, options?: { target?: string }): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void> | void;
  emitTo(label: string, event: string, payload?: unknown): Promise<void> | void;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __TOVRENIC__?: Bridge;
  }
}

export function bridge(): Bridge {
  const found = window.__TOVRENIC__;
  if (!found) throw new Error("This page only works inside Tovrenic.");
  return found;
}

export function windowLabel(): string {
  return window.__TOVRENIC__?.label ?? "";
}

/** A URL of the asset protocol for a local file inside the folders the program opened to the page. */
export function assetUrl(path: string): string {
  return bridge().convertFileSrc(path);
}
