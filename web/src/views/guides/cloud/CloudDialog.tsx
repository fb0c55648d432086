// The frame of the guide's cloud dialogs: a modal with a title, closed by Escape, the close
// button or a click beside it, except while it works.
import { useEffect, type ReactNode } from "react";
import { Icon } from "../../common/icons";
import "./cloud.css";

interface Props {
  title: string;
  description?: ReactNode;
  busy?: boolean;
  onClose(): void;
  children: ReactNode;
}

export function CloudDialog({ title, description, busy = false, onClose, children }: Props) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !busy) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [busy, onClose]);

  return (
    <div className="sop-cloud-backdrop" onMouseDown={(event) => event.target === event.currentTarget && !busy && onClose()}>
      <section className="sop-cloud-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <header>
          <h2>{title}</h2>
          <button type="button" aria-label="Close" disabled={busy} onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        {description && <p className="sop-muted">{description}</p>}
        {children}
      </section>
    </div>
  );
}
