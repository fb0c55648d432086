// A stand-in for window.__TOVRENIC__ that records every call and answers from a script.
import type { Bridge, BridgeEvent } from "../shell/bridge";

// jsdom's Blob cannot yet give its bytes as the web views' Blob does.
if (typeof Blob.prototype.arrayBuffer !== "function") {
  Blob.prototype.arrayBuffer = function arrayBuffer(this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
}

export interface RecordedCall {
  name: string;
  payload: unknown;
  headers?: Record<string, string>;
}

type Answer = (payload: unknown, headers?: Record<string, string>) => unknown;

export interface ScriptedBridge extends Bridge {
  calls: RecordedCall[];
  emitted: { label: string | null; event: string; payload: unknown }[];
  answer(name: string, reply: Answer | { reject: unknown } | { value: unknown }): void;
  deliver(event: string, payload: unknown): void;
  listeners(event: string): number;
}

export function installScriptedBridge(label = "main", os = "linux"): ScriptedBridge {
  const answers = new Map<string, Answer>();
  const handlers = new Map<string, Set<(event: BridgeEvent) => void>>();
  const scripted: ScriptedBridge = {
    label,
    os,
    calls: [],
    emitted: [],
    async invoke(name, payload, options) {
      scripted.calls.push({ name, payload, ...(options?.headers ? { headers: options.headers } : {}) });
      const answer = answers.get(name);
      return answer ? answer(payload, options?.headers) : null;
    },
    async listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
    async emit(event, payload) {
      scripted.emitted.push({ label: null, event, payload });
    },
    async emitTo(target, event, payload) {
      scripted.emitted.push({ label: target, event, payload });
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    answer(name, reply) {
      if (typeof reply === "function") answers.set(name, reply);
      else if ("reject" in reply)
        answers.set(name, () => {
          throw reply.reject;
        });
      else answers.set(name, () => reply.value);
    },
    deliver(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
    listeners: (event) => handlers.get(event)?.size ?? 0,
  };
  window.__TOVRENIC__ = scripted;
  return scripted;
}

export function removeBridge(): void {
  delete window.__TOVRENIC__;
}
