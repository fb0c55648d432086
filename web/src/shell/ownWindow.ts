// Operations on the page's own window, carried out by the framework for the window that asks.
import type { MouseEvent as ReactMouseEvent } from "react";
import { bridge } from "./bridge";

export async function closeOwnWindow(): Promise<void> {
  await bridge().invoke("framework:window.close");
}

export async function startDraggingOwnWindow(): Promise<void> {
  await bridge().invoke("framework:window.start_dragging");
}

const interactive = "button, a[href], input, select, textarea, [contenteditable=''], [contenteditable='true']";

/**
 * For onMouseDown of an element that is a drag region: pressing the primary button on it, but not on
 * a control inside it, moves the window while the button is held.
 */
export function dragWindowFrom(event: ReactMouseEvent): void {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(interactive)) return;
  event.preventDefault();
  startDraggingOwnWindow().catch(() => {});
}
