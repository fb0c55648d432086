import { useCallback, useEffect, useState } from "react";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { emitEvent } from "../../shell/events";
import { closeOwnWindow } from "../../shell/ownWindow";
import "./helpers.css";
import { Icon } from "../common/icons";
import { desktopChoosesWindows } from "../../shell/platform";
import { desktopChosenWindow } from "../../lib/recorder/source";

/** One window that can be recorded; the picker hands the whole entry on unchanged. */
export interface WindowEntry {
  id: number | string;
  appName: string;
  title: string;
  width: number;
  height: number;
  thumbnail?: string | null;
  [member: string]: unknown;
}

function useWindowList() {
  const [windows, setWindows] = useState<WindowEntry[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const refresh = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const reply = await desktopApi.listWindows();
      setWindows(Array.isArray(reply) ? (reply as WindowEntry[]) : []);
    } catch (failure) {
      setError(errorText(failure, "Could not list windows"));
      setWindows([]);
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  return { windows, loading, error, refresh };
}

async function pick(entry: WindowEntry) {
  // The choice is sent first, so a failed close still delivers it.
  await emitEvent("window-selected", entry).catch(() => {});
  await closeOwnWindow().catch(() => {});
}

function WindowCard({ entry }: { entry: WindowEntry }) {
  return (
    <button type="button" className="picker-card" onClick={() => void pick(entry)}>
      <span className="picker-thumb">
        {entry.thumbnail ? <img src={assetUrl(entry.thumbnail)} alt="" /> : <Icon name="window" className="picker-thumb-icon" />}
      </span>
      <span className="picker-app">{entry.appName}</span>
      <span className="picker-title">
        {entry.title || "Untitled window"} · {entry.width}×{entry.height}
      </span>
    </button>
  );
}

/** A window of a Wayland program: the desktop's own dialog lists those, once this card is chosen. */
function DesktopWindowCard({ line }: { line: string }) {
  return (
    <button type="button" className="picker-card" onClick={() => void pick(desktopChosenWindow)}>
      <span className="picker-thumb">
        <Icon name="window" className="picker-thumb-icon" />
      </span>
      <span className="picker-app">A window of another program…</span>
      <span className="picker-title">{line}</span>
    </button>
  );
}

/** What the window is chosen for, from the fragment's query: a screenshot, or else a recording. */
export function pickerTexts(fragment: string) {
  const query = fragment.includes("?") ? fragment.slice(fragment.indexOf("?") + 1) : "";
  if (new URLSearchParams(query).get("purpose") === "screenshot")
    return {
      heading: "Choose a window to capture",
      line: "Only this window is in the screenshot, even when other windows cover it.",
      empty: "No windows to capture. Open the app you want to capture, then refresh.",
      desktop: "Choose it in the desktop's own dialog, which lists every window",
    };
  return {
    heading: "Choose a window to record",
    line: "Only this window is recorded, even when other windows cover it.",
    empty: "No windows to record. Open the app you want to record, then refresh.",
    desktop: "Choose it in the desktop's own dialog, which lists every window",
  };
}

function WindowList({ windows, empty, desktop }: { windows: WindowEntry[] | null; empty: string; desktop: string }) {
  if (windows === null) return <div className="picker-spinner" role="progressbar" aria-label="Loading windows" />;
  const offered = desktopChoosesWindows();
  if (windows.length === 0 && !offered) return <p className="picker-empty">{empty}</p>;
  return (
    <div className="picker-grid">
      {offered && <DesktopWindowCard line={desktop} />}
      {windows.map((entry) => (
        <WindowCard key={String(entry.id)} entry={entry} />
      ))}
    </div>
  );
}

/** Escape closes the picker without a choice. */
function useEscapeCloses() {
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      closeOwnWindow().catch(() => {});
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);
}

export function WindowPickerView() {
  const { windows, loading, error, refresh } = useWindowList();
  const texts = pickerTexts(window.location.hash);
  useEscapeCloses();
  return (
    <main data-view="window-picker" className="picker">
      <header className="picker-header">
        <div>
          <h1>{texts.heading}</h1>
          <p>{texts.line}</p>
        </div>
        <button type="button" className="picker-refresh" disabled={loading} onClick={() => void refresh()}>
          <Icon name="refresh" spin={loading} className="picker-refresh-icon" />
          Refresh
        </button>
      </header>
      <div className="picker-body">
        {error && (
          <p className="picker-error" role="alert">
            {error}
          </p>
        )}
        <WindowList windows={windows} empty={texts.empty} desktop={texts.desktop} />
      </div>
    </main>
  );
}
