import { useCallback, useRef, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onImportProgress, onImportStarted, onLibraryChanged, onProjectRenamed, useDesktopEvent } from "../../shell/events";
import { DraftsSection } from "../guides/DraftsSection";
import { CloudGuidesSection } from "../cloudGuides/CloudGuidesSection";
import { ImportToCloudButton } from "../guides/ImportToCloudButton";
import { CloudScreenshots } from "../sharing/CloudScreenshots";
import { CloudImportTab } from "./CloudImportTab";
import { ImportDialog, screenPickTitle, type ImportTab } from "./ImportDialog";
import { dropNothingMessage, droppedPaths, importChoiceFromPaths, type ImportChoice } from "./importChoice";
import { LibraryError } from "./LibraryError";
import { ProjectCard } from "./ProjectCard";
import { ScreenshotsSection } from "./ScreenshotsSection";
import { importProgressText, isDamagedProject, isProjectSummary, type DamagedProject, type ProjectSummary } from "./projectSummary";
import { useOneListing } from "./useOneListing";
import "./library.css";

interface Props {
  onOpen(projectId: string): void;
  onOpenSop?(sopId: string): void;
  onOpenCloudGuide?(sopId: string): void;
  // Further ways to import, as tabs of the import dialog.
  importTabs?: readonly ImportTab[];
}

// Newest first, as the library lists them.
function withProject(projects: readonly ProjectSummary[], project: ProjectSummary): ProjectSummary[] {
  const others = projects.filter((entry) => entry.id !== project.id);
  return [...others, project].sort((a, b) => b.createdAt - a.createdAt);
}

export function LibraryView({ onOpen, onOpenSop, onOpenCloudGuide, importTabs }: Props) {
  const [projects, setProjects] = useState<ProjectSummary[] | null>(null);
  const [damaged, setDamaged] = useState<DamagedProject[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const importButton = useRef<HTMLButtonElement>(null);
  const [fromCloud, setFromCloud] = useState(false);
  const [importChoice, setImportChoice] = useState<ImportChoice | null>(null);
  const [dropping, setDropping] = useState(false);
  // The last import progress of each project still importing, as its card shows it.
  const [progress, setProgress] = useState<Record<string, string>>({});

  const loadOnce = useCallback(async () => {
    try {
      const listed = await desktopApi.listProjects();
      setProjects(Array.isArray(listed) ? listed.filter(isProjectSummary) : []);
      setDamaged(Array.isArray(listed) ? listed.filter(isDamagedProject) : []);
      setError(null);
    } catch (failure) {
      setError(errorText(failure, "Could not load your recordings"));
    }
  }, []);

  const load = useOneListing(loadOnce);

  const replace = useCallback((project: ProjectSummary) => {
    setProjects((current) => withProject(current ?? [], project));
  }, []);

  const removed = (id: string) => setProjects((current) => current?.filter((entry) => entry.id !== id) ?? current);

  useDesktopEvent(onProjectRenamed, (payload: unknown) => {
    const { projectId, title } = (payload ?? {}) as { projectId?: unknown; title?: unknown };
    if (typeof projectId !== "string" || typeof title !== "string") return;
    setProjects((current) => current?.map((entry) => (entry.id === projectId ? { ...entry, title } : entry)) ?? current);
  });
  useDesktopEvent(onLibraryChanged, (payload: unknown) => {
    const { projectId, change } = (payload ?? {}) as { projectId?: unknown; change?: unknown };
    if (typeof projectId !== "string") return;
    if (change === "removed") removed(projectId);
    else void load();
  });
  useDesktopEvent(onImportStarted, (payload: unknown) => {
    if (isProjectSummary(payload)) replace(payload);
  });
  useDesktopEvent(onImportProgress, (payload: unknown) => {
    const { projectId, stage } = (payload ?? {}) as { projectId?: unknown; stage?: unknown };
    if (typeof projectId !== "string") return;
    const text = importProgressText(payload);
    setProgress((current) => {
      if (text === undefined && !(projectId in current)) return current;
      const { [projectId]: _dropped, ...others } = current;
      return text === undefined ? others : { ...others, [projectId]: text };
    });
    if (stage !== "done") return;
    desktopApi.getProject(projectId).then(
      (project) => isProjectSummary(project) && replace(project),
      () => void load(),
    );
  });

  const importVideo = async () => {
    setImportError(null);
    setImporting(true);
    try {
      const path = await desktopApi.pickVideoFile(screenPickTitle);
      if (typeof path === "string" && path !== "") setImportChoice({ screen: path });
    } catch (failure) {
      setImportError(errorText(failure, "Could not import the video"));
    } finally {
      setImporting(false);
    }
  };
  const dropFiles = async (data: DataTransfer) => {
    setImportError(null);
    let paths = droppedPaths(data);
    // A drag from a file manager reaches the page without its file addresses in the desktop
    // program's web view; the program kept them.
    if (paths.length === 0 && (data.types.includes("text/uri-list") || data.types.includes("Files"))) {
      paths = await desktopApi.takeDroppedFiles().catch(() => []);
    }
    const choice = importChoiceFromPaths(paths);
    if (!choice) return setImportError(dropNothingMessage);
    setImportChoice(choice);
  };

  return (
    <section
      className={dropping ? "library library-dropping" : "library"}
      aria-label="Library"
      onDragOver={(event) => {
        if (!event.dataTransfer.types.includes("Files") && !event.dataTransfer.types.includes("text/uri-list")) return;
        event.preventDefault();
        setDropping(true);
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(event) => {
        event.preventDefault();
        setDropping(false);
        void dropFiles(event.dataTransfer);
      }}
    >
      {onOpenSop && <DraftsSection onOpen={onOpenSop} />}
      {onOpenCloudGuide && (
        <CloudGuidesSection
          onOpen={onOpenCloudGuide}
          importButton={<ImportToCloudButton onImported={onOpenCloudGuide} />}
        />
      )}
      <header className="library-header">
        <h2>Your recordings</h2>
        <div className="library-actions">
          <button type="button" onClick={() => void load()}>
            Refresh
          </button>
          <button type="button" ref={importButton} onClick={() => void importVideo()} disabled={importing}>
            {importing ? "Importing…" : "Import video"}
          </button>
          <button type="button" aria-pressed={fromCloud} onClick={() => setFromCloud((shown) => !shown)}>
            From Tovrenic
          </button>
        </div>
      </header>
      {importChoice && (
        <ImportDialog
          initial={importChoice}
          tabs={importTabs}
          onImported={replace}
          onClose={() => setImportChoice(null)}
          returnFocus={() => importButton.current}
        />
      )}
      <LibraryError message={importError} />
      {fromCloud && (
        <section className="library-cloud-import" aria-label="Import from Tovrenic">
          <CloudImportTab
            onImported={(project) => {
              replace(project);
              onOpen(project.id);
            }}
          />
          <CloudScreenshots />
        </section>
      )}
      <LibraryError message={error} />
      {projects && projects.length === 0 && !error && (
        <p className="library-empty">No recordings yet. Choose New recording to record your screen, or import a video.</p>
      )}
      {projects && projects.length > 0 && (
        <ul className="library-list">
          {projects.map((project) => (
            <ProjectCard
              key={project.id}
              project={project}
              progress={project.status === "importing" ? progress[project.id] : undefined}
              onOpen={onOpen}
              onChanged={replace}
              onDeleted={removed}
            />
          ))}
        </ul>
      )}
      {damaged.length > 0 && (
        <section className="library-damaged" aria-label="Damaged projects">
          <h3>Projects that cannot be opened</h3>
          <ul>
            {damaged.map((entry) => (
              <li key={entry.folder} data-damaged-folder={entry.folder}>
                <strong>{entry.folder}</strong> {entry.reason} The folder is at {entry.dir}.
              </li>
            ))}
          </ul>
        </section>
      )}
      <ScreenshotsSection />
    </section>
  );
}
