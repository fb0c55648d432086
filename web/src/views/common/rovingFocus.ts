// The arrow keys of a menu and of a tab list: the focus moves to the next or the previous item
// (round from the last to the first), and to the first or the last on Home and End.
import type { KeyboardEvent } from "react";

type Direction = "vertical" | "horizontal";

const steps: Record<Direction, Record<string, number>> = {
  vertical: { ArrowDown: 1, ArrowUp: -1 },
  horizontal: { ArrowRight: 1, ArrowLeft: -1 },
};

/** The item the key moves to from the one with the focus, or null for any other key. */
export function movedTo(items: readonly HTMLElement[], from: Element | null, key: string, direction: Direction): HTMLElement | null {
  if (items.length === 0) return null;
  if (key === "Home") return items[0];
  if (key === "End") return items[items.length - 1];
  const step = steps[direction][key];
  if (!step) return null;
  const at = items.findIndex((item) => item === from || item.contains(from));
  if (at < 0) return step > 0 ? items[0] : items[items.length - 1];
  return items[(at + step + items.length) % items.length];
}

/** The enabled elements of the given role inside root, in document order. */
export function itemsOf(root: Element, role: string): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(`[role="${role}"]`)].filter((item) => !item.matches(":disabled") && item.getAttribute("aria-disabled") !== "true");
}

/**
 * A tab list's keys, for its onKeyDown: Left and Right (Home, End) move to a tab and choose it.
 * Its tabs take part in Tab by tabIndex={tabIndexOf(selected)}, so Tab reaches the chosen one only.
 */
export function tabListKeys(event: KeyboardEvent<HTMLElement>): void {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const next = movedTo(itemsOf(event.currentTarget, "tab"), event.target as Element, event.key, "horizontal");
  if (!next) return;
  event.preventDefault();
  next.focus();
  if (next.getAttribute("aria-selected") !== "true") next.click();
}

/** The tabIndex of a tab: only the chosen tab of a list is reached by Tab. */
export const tabIndexOf = (selected: boolean) => (selected ? 0 : -1);
