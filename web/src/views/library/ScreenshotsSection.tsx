// The library's screenshots: every picture in the screenshot folder, newest first, with its size,
// date, whether it was edited and its share link; each opens in the screenshot editor, is copied
// to the clipboard, renamed or moved to the Trash. The list follows the folder: it is read again
// when a screenshot is taken, edited, renamed or deleted anywhere, and when the window comes back.
import { useCallback, useState, type FormEvent } from "react";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onScreenshotEdited, onScreenshotsChanged, useDesktopEvent } from "../../shell/events";
import { openUrl } from "../../shell/opener";
import { toast } from "../../shell/toast";
import { CardEditButtons } from "./CardEditButtons";
import { LibraryError } from "./LibraryError";
import { formatDate, formatSize } from "./projectSummary";
import { RenameForm } from "./RenameForm";
import { TrashConfirm } from "./TrashConfirm";
import { useCardAction } from "./useCardAction";
import { useOneListing } from "./useOneListing";

export interface ScreenshotEntry {
  path: string;
  fileName: string;
  title: string;
  width: number;
  height: number;
  sizeBytes: number;
  createdAt: number;
  edited: boolean;
  shareUrl: string | null;
}

export function isScreenshotEntry(value: unknown): value is ScreenshotEntry {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.path === "string" &&
    typeof entry.fileName === "string" &&
    typeof entry.title === "string" &&
    typeof entry.width === "number" &&
    typeof entry.height === "number" &&
    typeof entry.sizeBytes === "number" &&
    typeof entry.createdAt === "number"
  );
}

// "1280 × 720 · Dec 17, 2026, 10:42 PM · 612 KB"; a picture whose header could not be read has no size.
export function screenshotFacts(entry: ScreenshotEntry): string {
  const parts = entry.width > 0 && entry.height > 0 ? [`${entry.width} × ${entry.height}`] : [];
  parts.push(formatDate(entry.createdAt), formatSize(entry.sizeBytes));
  return parts.join(" · ");
}

export function ScreenshotsSection() {
  const [shots, setShots] = useState<ScreenshotEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const listOnce = useCallback(async (): Promise<void> => {
    try {
      const listed = await desktopApi.listScreenshots();
      setShots(Array.isArray(listed) ? listed.filter(isScreenshotEntry) : []);
      setError(null);
    } catch (failure) {
      setError(errorText(failure, "Could not list your screenshots"));
    }
  }, []);
  const load = useOneListing(listOnce);
  useDesktopEvent(onScreenshotsChanged, () => void load());
  useDesktopEvent(onScreenshotEdited, () => void load());

  return (
    <section className="library-screenshots" aria-label="Your screenshots">
      <header className="library-header">
        <h2>Your screenshots</h2>
      </header>
      <LibraryError message={error} />
      {shots && shots.length === 0 && !error && (
        <p className="library-empty">No screenshots yet. Choose New recording → Screenshot to take one.</p>
      )}
      {shots && shots.length > 0 && (
        <ul className="library-list">
          {shots.map((shot) => (
            <ScreenshotCard key={shot.path} shot={shot} onChanged={() => void load()} />
          ))}
        </ul>
      )}
    </section>
  );
}

type Mode = "view" | "rename" | "delete";

function ScreenshotCard({ shot, onChanged }: { shot: ScreenshotEntry; onChanged(): void }) {
  const [mode, setMode] = useState<Mode>("view");
  const [title, setTitle] = useState(shot.title);
  const { busy, error, run } = useCardAction();

  const open = () => void run(() => desktopApi.openScreenshotEditor(shot.path), "Could not open the screenshot");
  const rename = async (event: FormEvent) => {
    event.preventDefault();
    if (await run(() => desktopApi.renameScreenshot(shot.path, title), "Could not rename the screenshot")) {
      setMode("view");
      onChanged();
    }
  };
  const copy = async () => {
    if (await run(() => desktopApi.copyScreenshot(shot.path), "Could not copy the screenshot")) toast.success("Screenshot copied");
  };
  const remove = async () => {
    if (await run(() => desktopApi.deleteScreenshot(shot.path), "Could not move the screenshot to the Trash")) onChanged();
  };

  return (
    <li className="project-card screenshot-card" data-screenshot-path={shot.path}>
      <button type="button" className="project-thumbnail" onClick={open} aria-label={`Open ${shot.title}`}>
        <img src={assetUrl(shot.path)} alt="" loading="lazy" />
      </button>
      <div className="project-body">
        {mode === "rename" ? (
          <RenameForm
            label="Name"
            value={title}
            busy={busy}
            onChange={setTitle}
            onSubmit={(event) => void rename(event)}
            onCancel={() => setMode("view")}
          />
        ) : (
          <h3 className="project-title">{shot.title}</h3>
        )}
        <p className="project-facts">
          {screenshotFacts(shot)}
          {shot.edited && <span className="screenshot-edited"> · Edited</span>}
        </p>
        {shot.shareUrl && (
          <p className="project-facts">
            <a
              href={shot.shareUrl}
              onClick={(event) => {
                event.preventDefault();
                void openUrl(shot.shareUrl!);
              }}
            >
              {shot.shareUrl}
            </a>
          </p>
        )}
        {mode === "delete" && (
          <TrashConfirm
            question={`Move “${shot.title}” to the Trash?`}
            busy={busy}
            onConfirm={() => void remove()}
            onKeep={() => setMode("view")}
          />
        )}
        <LibraryError message={error} />
      </div>
      {mode === "view" && (
        <div className="project-actions">
          <button type="button" onClick={open} disabled={busy}>
            Open
          </button>
          <button type="button" onClick={() => void copy()} disabled={busy}>
            Copy
          </button>
          <CardEditButtons
            onRename={() => {
              setTitle(shot.title);
              setMode("rename");
            }}
            onDelete={() => setMode("delete")}
          />
        </div>
      )}
    </li>
  );
}
