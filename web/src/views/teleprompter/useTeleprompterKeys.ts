import { useEffect, useLayoutEffect, useRef } from "react";

/** Keys typed into a form control or editable content belong to that control. */
function inField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, select, [role='listbox'], [contenteditable]:not([contenteditable='false'])") !== null;
}

/**
 * Keys pressed anywhere on the window, except with Ctrl, Alt or Meta held or inside a field. `handle`
 * answers whether it used the key; a used key loses its default action.
 */
export function useTeleprompterKeys(handle: (event: KeyboardEvent) => boolean): void {
  const latest = useRef(handle);
  useLayoutEffect(() => {
    latest.current = handle;
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey || inField(event.target)) return;
      if (latest.current(event)) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
