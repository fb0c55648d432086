// Short notices at the corner of a window. A toast with an id replaces the one showing under that
// id (a loading toast becomes its outcome); success and error toasts go away by themselves.
import { useSyncExternalStore } from "react";

export type ToastKind = "success" | "error" | "loading";

// A button on the toast that does one thing and closes the toast.
export interface ToastAction {
  label: string;
  run(): void;
}

export interface Toast {
  id: string;
  kind: ToastKind;
  text: string;
  action?: ToastAction;
}

export interface ToastOptions {
  id?: string;
  action?: ToastAction;
}

export const toastLifetimeMs = 4_000;

let toasts: readonly Toast[] = [];
let nextId = 1;
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<() => void>();

function changed(next: readonly Toast[]): void {
  toasts = next;
  for (const listener of listeners) listener();
}

function show(kind: ToastKind, text: string, options: ToastOptions = {}): string {
  const id = options.id ?? `toast-${nextId++}`;
  clearTimeout(timers.get(id));
  timers.delete(id);
  const toast: Toast = options.action ? { id, kind, text, action: options.action } : { id, kind, text };
  const index = toasts.findIndex((entry) => entry.id === id);
  changed(index < 0 ? [...toasts, toast] : toasts.map((entry, at) => (at === index ? toast : entry)));
  if (kind !== "loading") timers.set(id, setTimeout(() => dismissToast(id), toastLifetimeMs));
  return id;
}

export const toast = {
  success: (text: string, options?: ToastOptions) => show("success", text, options),
  error: (text: string, options?: ToastOptions) => show("error", text, options),
  loading: (text: string, options?: ToastOptions) => show("loading", text, options),
};

export function dismissToast(id: string): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  if (toasts.some((entry) => entry.id === id)) changed(toasts.filter((entry) => entry.id !== id));
}

export function clearToasts(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  changed([]);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useToasts(): readonly Toast[] {
  return useSyncExternalStore(subscribe, () => toasts);
}
