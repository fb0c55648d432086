import type { ChecklistItem } from "../../lib/teleprompter/script";

interface ChecklistProps {
  items: readonly ChecklistItem[];
  ticked: readonly string[];
  onTick(key: string, ticked: boolean): void;
}

export function ChecklistPanel({ items, ticked, onTick }: ChecklistProps) {
  return (
    <aside className="tp-checklist" aria-label="Checklist">
      <h2>Tick what you covered</h2>
      {items.length === 0 ? (
        <p className="tp-checklist-empty">Type a script to build a checklist.</p>
      ) : (
        <ul>
          {items.map((item) => (
            <li key={item.key} className={item.kind === "heading" ? "tp-item tp-item-heading" : "tp-item"}>
              <label>
                <input
                  type="checkbox"
                  checked={ticked.includes(item.key)}
                  onChange={(event) => onTick(item.key, event.target.checked)}
                />
                <span>{item.text}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
