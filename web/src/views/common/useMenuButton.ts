// A button that opens a menu. Opening puts the focus on the menu's first item (the last with the
// Up arrow); the arrow keys, Home and End move among the items; Escape closes it and gives the focus
// back to the button; Tab and a press outside close it.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { itemsOf, movedTo } from "./rovingFocus";
import { isTab } from "./useDialog";

export function useMenuButton() {
  const [open, setOpen] = useState<"first" | "last" | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const items = menu.current ? itemsOf(menu.current, "menuitem") : [];
    (open === "first" ? items[0] : items[items.length - 1])?.focus();
    const pressed = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(null);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setOpen(null);
      button.current?.focus();
    };
    window.addEventListener("pointerdown", pressed);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointerdown", pressed);
      window.removeEventListener("keydown", key);
    };
  }, [open]);

  /** Closes the menu after a pick, the focus back on its button. */
  const closeOnPick = () => {
    setOpen(null);
    button.current?.focus();
  };

  const buttonKeys = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    setOpen(event.key === "ArrowDown" ? "first" : "last");
  };

  const menuKeys = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (isTab(event)) {
      setOpen(null);
      return;
    }
    const next = movedTo(itemsOf(event.currentTarget, "menuitem"), event.target as Element, event.key, "vertical");
    if (!next) return;
    event.preventDefault();
    next.focus();
  };

  const toggle = () => setOpen(open ? null : "first");

  return { open, root, button, menu, toggle, closeOnPick, buttonKeys, menuKeys };
}
