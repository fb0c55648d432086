import { useRef, useState, type ReactNode } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { tabIndexOf, tabListKeys } from "../common/rovingFocus";
import { useDialog } from "../common/useDialog";
import { errorText } from "../../shell/errorText";
import { defaultImportTitle, type ImportChoice } from "./importChoice";
import { isProjectSummary, type ProjectSummary } from "./projectSummary";

export const screenPickTitle = "Choose a video to import";
export const cameraPickTitle = "Choose the camera layer";

// Another way to import, shown as a tab of its own beside the local file.
export interface ImportTab {
  id: string;
  label: string;
  render(close: () => void): ReactNode;
}

interface Props {
  initial: ImportChoice;
  onImported(project: ProjectSummary): void;
  onClose(): void;
  tabs?: readonly ImportTab[];
  // Where the focus goes on closing when what had it before is gone (the button that opened a picker).
  returnFocus?(): HTMLElement | null;
}

const fileName = (path: string) => path.split("/").filter(Boolean).pop() ?? path;

// Importing a local video: the screen video, an optional camera layer and the title.
export function ImportDialog({ initial, onImported, onClose, tabs = [], returnFocus }: Props) {
  const [tab, setTab] = useState("file");
  const [screen, setScreen] = useState(initial.screen);
  const [camera, setCamera] = useState<string | undefined>(initial.camera);
  const [title, setTitle] = useState(defaultImportTitle(initial.screen));
  const [titleEdited, setTitleEdited] = useState(false);
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Files dropped (or picked) again while the dialog is open replace its files, but not a typed title.
  const [shown, setShown] = useState(initial);
  if (shown !== initial) {
    setShown(initial);
    setTab("file");
    setScreen(initial.screen);
    setCamera(initial.camera);
    if (!titleEdited) setTitle(defaultImportTitle(initial.screen));
  }

  const pick = async (dialogTitle: string, take: (path: string) => void) => {
    setError(null);
    try {
      const path = await desktopApi.pickVideoFile(dialogTitle);
      if (typeof path === "string" && path !== "") take(path);
    } catch (failure) {
      setError(errorText(failure, "The file could not be chosen"));
    }
  };
  const takeScreen = (path: string) => {
    setScreen(path);
    if (!titleEdited) setTitle(defaultImportTitle(path));
  };
  const start = async () => {
    setError(null);
    setImporting(true);
    try {
      const trimmed = title.trim();
      const project = await desktopApi.importVideo({ path: screen, cameraPath: camera ?? null, title: trimmed === "" ? null : trimmed });
      if (isProjectSummary(project)) onImported(project);
      onClose();
    } catch (failure) {
      setError(errorText(failure, "Could not import the video"));
    } finally {
      setImporting(false);
    }
  };
  const current = tabs.find((entry) => entry.id === tab);
  const root = useRef<HTMLDivElement>(null);
  useDialog(root, { onClose, canClose: !importing, returnFocus });

  return (
    <div className="import-dialog" ref={root} role="dialog" aria-label="Import a video">
      <nav role="tablist" onKeyDown={tabListKeys}>
        <button type="button" role="tab" aria-selected={tab === "file"} tabIndex={tabIndexOf(tab === "file")} onClick={() => setTab("file")}>
          From a file
        </button>
        {tabs.map((entry) => (
          <button key={entry.id} type="button" role="tab" aria-selected={tab === entry.id} tabIndex={tabIndexOf(tab === entry.id)} onClick={() => setTab(entry.id)}>
            {entry.label}
          </button>
        ))}
      </nav>
      {current ? (
        current.render(onClose)
      ) : (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void start();
          }}
        >
          <div className="import-row">
            <span>Video</span>
            <span className="import-file" title={screen}>
              {fileName(screen)}
            </span>
            <button type="button" onClick={() => void pick(screenPickTitle, takeScreen)} disabled={importing}>
              Choose…
            </button>
          </div>
          <div className="import-row">
            <span>Camera layer</span>
            <span className="import-file" title={camera}>
              {camera ? fileName(camera) : "None"}
            </span>
            <button type="button" onClick={() => void pick(cameraPickTitle, setCamera)} disabled={importing}>
              {camera ? "Change…" : "Add camera layer…"}
            </button>
            {camera && (
              <button type="button" onClick={() => setCamera(undefined)} disabled={importing}>
                Remove camera layer
              </button>
            )}
          </div>
          <label className="import-row">
            Title{" "}
            <input
              aria-label="Title"
              value={title}
              maxLength={400}
              onChange={(event) => {
                setTitle(event.target.value);
                setTitleEdited(true);
              }}
            />
          </label>
          {error && <p role="alert">{error}</p>}
          <div className="import-actions">
            <button type="submit" className="primary" disabled={importing}>
              {importing ? "Importing…" : "Import"}
            </button>
            <button type="button" onClick={onClose} disabled={importing}>
              Cancel
            </button>
          </div>
        </form>
      )}
    </div>
  );
}
