// The keyboard of every dialog, panel and inline question: the focus moves into it when it opens,
// Escape closes it, a modal one keeps Tab and Shift+Tab inside, and the focus goes back to what had
// it before (or to what the dialog names when that is gone) once it closes. Dialogs shown over
// others stack: only the one opened last answers the keys.
import { useEffect, useRef, type RefObject } from "react";

export interface DialogKeys {
  /** Called on Escape; without it Escape does nothing here. */
  onClose?(): void;
  /** False while the dialog works and must not be closed. */
  canClose?: boolean;
  /** Tab and Shift+Tab stay inside (a dialog marked aria-modal). */
  modal?: boolean;
  /** What gets the focus on opening; else the first [data-autofocus], else the first control. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Where the focus goes on closing when the element that had it before is gone. */
  returnFocus?(): HTMLElement | null | undefined;
}

const focusable = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[contenteditable]:not([contenteditable='false'])",
  "[tabindex]",
].join(",");

/** The controls inside root that Tab reaches, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusable)].filter((element) => {
    if (element.tabIndex < 0 || element.closest("[hidden],[inert]")) return false;
    // Of a group of radio buttons Tab reaches only the chosen one (or the first when none is).
    if (element instanceof HTMLInputElement && element.type === "radio" && element.name && !element.checked) {
      const group = [...root.querySelectorAll<HTMLInputElement>("input[type='radio']:not([disabled])")].filter((radio) => radio.name === element.name);
      return !group.some((radio) => radio.checked) && group[0] === element;
    }
    return true;
  });
}

/** Tab or Shift+Tab; WebKitGTK names Shift+Tab's key "Unidentified" (its code stays "Tab"). */
export const isTab = (event: { key: string; code?: string }) => event.key === "Tab" || event.code === "Tab";

interface Open {
  element: () => HTMLElement | null;
  keys: () => DialogKeys;
}

// The open dialogs, the one opened last at the end.
const stack: Open[] = [];

function onKeyDown(event: KeyboardEvent) {
  const top = stack[stack.length - 1];
  const element = top?.element();
  if (!top || !element || event.defaultPrevented) return;
  const keys = top.keys();
  const inside = event.target instanceof Node && element.contains(event.target);
  if (event.key === "Escape") {
    if (!keys.onClose || (!inside && !keys.modal)) return;
    event.preventDefault();
    event.stopPropagation();
    if (keys.canClose !== false) keys.onClose();
    return;
  }
  if (!isTab(event) || !keys.modal || event.altKey || event.ctrlKey || event.metaKey) return;
  const controls = tabbables(element);
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (!first || !last) {
    event.preventDefault();
    element.focus();
    return;
  }
  const outside = !(active instanceof Node) || !element.contains(active);
  if (event.shiftKey && (outside || active === first || active === element)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (outside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}

function focusInto(element: HTMLElement, keys: DialogKeys) {
  const target = keys.initialFocus?.current ?? element.querySelector<HTMLElement>("[data-autofocus]") ?? tabbables(element)[0];
  if (target) {
    target.focus();
    return;
  }
  if (!element.hasAttribute("tabindex")) element.tabIndex = -1;
  element.focus();
}

/** Gives the element in ref the keyboard of a dialog while the calling component is shown. */
export function useDialog(ref: RefObject<HTMLElement | null>, keys: DialogKeys): void {
  const current = useRef(keys);
  current.current = keys;

  useEffect(() => {
    const element = ref.current;
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const entry: Open = { element: () => ref.current, keys: () => current.current };
    stack.push(entry);
    if (stack.length === 1) document.addEventListener("keydown", onKeyDown);
    if (element && !(document.activeElement instanceof Node && element.contains(document.activeElement))) focusInto(element, current.current);
    return () => {
      stack.splice(stack.indexOf(entry), 1);
      if (stack.length === 0) document.removeEventListener("keydown", onKeyDown);
      // Leave the focus alone when it went somewhere on purpose while the dialog was open.
      const active = document.activeElement;
      const lost = !active || active === document.body || !active.isConnected || (element?.contains(active) ?? false);
      if (!lost) return;
      const usable = opener?.isConnected && !opener.matches(":disabled") && !opener.closest("[inert]");
      const back = usable ? opener : current.current.returnFocus?.();
      back?.focus();
    };
    // Opened once per mount; the keys are read through current.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
