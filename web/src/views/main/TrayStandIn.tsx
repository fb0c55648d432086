import { useCallback, useEffect, useState } from "react";
import { acceleratorLabel } from "../../lib/shortcuts/accelerators";
import { desktopApi } from "../../shell/desktopApi";
import { onTrayStatus, useDesktopEvent } from "../../shell/events";
import { useMenuButton } from "../common/useMenuButton";
import "./trayStandIn.css";

export interface TrayRow {
  kind: "item" | "separator" | "submenu";
  id: string;
  label: string;
  accelerator?: string | null;
  enabled: boolean;
  children?: TrayRow[];
}

export interface TrayStatus {
  /** Whether the desktop shows the tray icon; null until it has answered. */
  shown: boolean | null;
  menu: TrayRow[];
}

export const noticeSeenKey = "tovrenic-no-tray-notice-seen";
export const noTrayNotice =
  "This desktop shows no tray icons, so Tovrenic's tray menu is here instead, under Tovrenic. Ctrl+Q quits from any Tovrenic window.";

function isTrayStatus(value: unknown): value is TrayStatus {
  const status = value as TrayStatus | null;
  return typeof status === "object" && status !== null && Array.isArray(status.menu) && (status.shown === null || typeof status.shown === "boolean");
}

/** The tray's state as the native side tells it; null until known. */
export function useTrayStatus(): TrayStatus | null {
  const [status, setStatus] = useState<TrayStatus | null>(null);
  const read = useCallback(() => {
    desktopApi
      .trayStatus()
      .then((value) => setStatus(isTrayStatus(value) ? value : null))
      .catch(() => setStatus(null));
  }, []);
  useEffect(read, [read]);
  useDesktopEvent(onTrayStatus, read);
  return status;
}

function Rows({ rows, pick }: { rows: readonly TrayRow[]; pick(id: string): void }) {
  return rows.map((row, index) => {
    if (row.kind === "separator") return <hr key={`separator-${index}`} role="separator" />;
    if (row.kind === "submenu")
      return (
        <div key={row.id} role="group" aria-label={row.label} className="tray-stand-in-group">
          <span className="tray-stand-in-heading" aria-hidden="true">
            {row.label}
          </span>
          {(row.children ?? []).length === 0 ? <span className="tray-stand-in-empty">None yet</span> : <Rows rows={row.children ?? []} pick={pick} />}
        </div>
      );
    return (
      <button key={row.id} type="button" role="menuitem" tabIndex={-1} disabled={!row.enabled} data-tray-row={row.id} onClick={() => pick(row.id)}>
        <span>{row.label}</span>
        {row.accelerator && <kbd>{acceleratorLabel(row.accelerator)}</kbd>}
      </button>
    );
  });
}

// Once, where the desktop shows no tray icon: a notice saying so, with a way to quit.
export function NoTrayNotice({ status }: { status: TrayStatus | null }) {
  const [seen, setSeen] = useState(() => localStorage.getItem(noticeSeenKey) === "1");
  if (status?.shown !== false || seen) return null;
  const dismiss = () => {
    localStorage.setItem(noticeSeenKey, "1");
    setSeen(true);
  };
  return (
    <div className="update-banner no-tray-notice" role="note" aria-label="No tray">
      <span className="update-banner-text">{noTrayNotice}</span>
      <button type="button" className="update-button outline" onClick={() => void desktopApi.quitApp().catch(() => undefined)}>
        Quit Tovrenic
      </button>
      <button type="button" className="update-button outline" onClick={dismiss}>
        Got it
      </button>
    </div>
  );
}

// Where the desktop shows no tray icon, the tray's menu as a menu of the main window.
export function TrayMenuButton({ status }: { status: TrayStatus | null }) {
  const { open, root, button, menu, toggle, closeOnPick, buttonKeys, menuKeys } = useMenuButton();

  if (status?.shown !== false) return null;

  const pick = (id: string) => {
    closeOnPick();
    void desktopApi.pickTrayRow(id).catch(() => undefined);
  };
  return (
    <div className="tray-stand-in" ref={root}>
      <button
        type="button"
        ref={button}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        onClick={toggle}
        onKeyDown={buttonKeys}
      >
        Tovrenic
      </button>
      {open && (
        <div className="tray-stand-in-menu" ref={menu} role="menu" aria-label="Tovrenic" onKeyDown={menuKeys}>
          <Rows rows={status.menu} pick={pick} />
        </div>
      )}
    </div>
  );
}
