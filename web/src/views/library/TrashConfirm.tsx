import { useRef } from "react";
import { useDialog } from "../common/useDialog";

interface Props {
  question: string;
  busy: boolean;
  onConfirm(): void;
  onKeep(): void;
}

// Asks before a card's item goes to the Trash. Keep has the keyboard and Escape keeps the item;
// the focus then goes back to the card's Delete, or, once the card is gone, to the card that takes
// its place.
export function TrashConfirm({ question, busy, onConfirm, onKeep }: Props) {
  const root = useRef<HTMLDivElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  const place = useRef<{ card: Element | null; list: Element | null; index: number }>(null);
  useDialog(root, {
    onClose: onKeep,
    initialFocus: keep,
    returnFocus: () => {
      const card = place.current?.card;
      if (card?.isConnected) return card.querySelector<HTMLElement>("[data-card-delete]");
      const cards = place.current?.list?.isConnected ? [...place.current.list.children] : [];
      const next = cards[Math.min(place.current?.index ?? 0, cards.length - 1)];
      return next?.querySelector<HTMLElement>("button:not([disabled])");
    },
  });

  const remember = (element: HTMLDivElement | null) => {
    root.current = element;
    const card = element?.closest("li") ?? null;
    if (!card || place.current) return;
    const list = card.parentElement;
    place.current = { card, list, index: list ? [...list.children].indexOf(card) : 0 };
  };

  return (
    <div className="project-confirm" ref={remember} role="group" aria-label="Delete">
      <span>{question}</span>
      <button type="button" className="danger" onClick={onConfirm} disabled={busy}>
        Move to Trash
      </button>
      <button type="button" ref={keep} onClick={onKeep}>
        Keep
      </button>
    </div>
  );
}
