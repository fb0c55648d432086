// The frame of the guide's cloud dialogs: a modal with a title, closed by Escape, the close
// button or a click beside it, except while it works.
import { useRef, type ReactNode } from "react";
import { Icon } from "../../common/icons";
import { useDialog } from "../../common/useDialog";
import "./cloud.css";

interface Props {
  title: string;
  description?: ReactNode;
  busy?: boolean;
  onClose(): void;
  children: ReactNode;
}

export function CloudDialog({ title, description, busy = false, onClose, children }: Props) {
  const root = useRef<HTMLElement>(null);
  useDialog(root, { onClose, canClose: !busy, modal: true });

  return (
    <div className="sop-cloud-backdrop" onMouseDown={(event) => event.target === event.currentTarget && !busy && onClose()}>
      <section className="sop-cloud-dialog" ref={root} role="dialog" aria-modal="true" aria-label={title}>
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
