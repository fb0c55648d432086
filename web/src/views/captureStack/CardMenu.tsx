import { useEffect } from "react";

export interface MenuItem {
  id: string;
  text: string;
}

interface Props {
  x: number;
  y: number;
  items: MenuItem[];
  onPick(id: string): void;
  onDismiss(): void;
}

/** A card's context menu, drawn by the page at the pointer. */
export function CardMenu({ x, y, items, onPick, onDismiss }: Props) {
  useEffect(() => {
    const key = (event: KeyboardEvent) => event.key === "Escape" && onDismiss();
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onDismiss]);
  return (
    <div className="stack-menu-backdrop" onPointerDown={onDismiss} onContextMenu={(e) => e.preventDefault()}>
      <div className="stack-menu" role="menu" style={{ left: x, top: y }} onPointerDown={(e) => e.stopPropagation()}>
        {items.map((item) => (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            data-id={item.id}
            onClick={() => {
              onDismiss();
              onPick(item.id);
            }}
          >
            {item.text}
          </button>
        ))}
      </div>
    </div>
  );
}
