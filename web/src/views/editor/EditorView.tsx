import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { frameSizeOf, type FrameScene } from "../../lib/compositor/drawFrame";
import { editBackup } from "../../lib/export/backup";
import { timelineOf } from "../../lib/compositor/scene";
import { toStoredEditState } from "../../lib/edit/forms";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onExportCloseRequested, onProjectEdited, onProjectRenamed, useDesktopEvent } from "../../shell/events";
import { projectFilePath } from "../library/projectSummary";
import { CameraPanel } from "./CameraPanel";
import { CaptionsPanel } from "./CaptionsPanel";
import { CutsPanel } from "./CutsPanel";
import { PreviewPlayer, type PlayerHandle } from "./PreviewPlayer";
import { saveAsNewVersion } from "./editorSave";
import { ExportPanel } from "./ExportPanel";
import { useMeasuredSize } from "./useMeasuredSize";
import { exportEdit, publishSession, type ExportOutcome, type RenderSettings } from "./publishing";
import { SaveStatusBar } from "./SaveStatusBar";
import { TimelineStrip } from "./TimelineStrip";
import { useEditorSession, type Session } from "./useEditorSession";
import { useExportFormats } from "./useExportFormats";
import { ZoomPanel } from "./ZoomPanel";
import { TranscriptPanel } from "../transcripts/TranscriptPanel";
import { takeTranscriptState } from "../transcripts/editorHooks";
import type { TranscribableProject } from "../../lib/transcription/types";
import type { Selection } from "./panelProps";
import "./editor.css";
import { Icon } from "../common/icons";
import { ShareDialog } from "../sharing/ShareDialog";
import { SharePanel } from "../sharing/SharePanel";
import { UpdateOnTovrenic } from "../sharing/UpdateOnTovrenic";
import { renderEditedVideo } from "../../lib/export/renderEditedVideo";
import { openSourceFile, sourceFileFrameRate } from "../../lib/export/sourceFile";
import { FramesToSopPanel } from "./FramesToSopPanel";
import { useSopFramesTarget, useSopFrameRenderer, useTranscriptWords } from "./sopFrames";
import { tabIndexOf, tabListKeys } from "../common/rovingFocus";

interface Props {
  projectId: string;
  versionId?: string;
  // Another recording that is to be opened instead of this one.
  requestedProjectId?: string;
  onRequestAnswered?(accepted: boolean): void;
  onClose(): void;
  onOpenVersion(versionId: string | undefined): void;
}

export function EditorView({ projectId, versionId, requestedProjectId, onRequestAnswered, onClose, onOpenVersion }: Props) {
  const editor = useEditorSession(projectId, versionId);
  const { opening, updateProject } = editor;
  const [notice, setNotice] = useState<string | null>(null);

  useDesktopEvent(onProjectRenamed, (payload: unknown) => {
    const { projectId: renamed, title } = (payload ?? {}) as { projectId?: unknown; title?: unknown };
    if (renamed === projectId && typeof title === "string") updateProject((project) => ({ ...project, title }));
  });
  useDesktopEvent(onExportCloseRequested, () => setNotice("An export is running. Keep this window open until it finishes."));
  // An agent changed the edit: an editor without unsaved changes shows the new edit at once.
  useDesktopEvent(onProjectEdited, (payload: unknown) => {
    const { projectId: edited, id, versionId: editedVersion } = (payload ?? {}) as Record<string, unknown>;
    if ((edited ?? id) !== projectId) return;
    // The main edit's event names no version; a version's names its own.
    const editedEdit = typeof editedVersion === "string" && editedVersion !== "" ? editedVersion : "main";
    if (editedEdit !== (versionId ?? "main")) return;
    // While it is still opening nothing can be unsaved: opening again reads the newest edit.
    const session = opening.kind === "open" ? opening.session : undefined;
    if (!session || (!session.editDirty && !session.captionsDirty)) editor.reopen();
    else setNotice(changedElsewhereNotice);
  });

  if (opening.kind === "opening") {
    return (
      <section className="editor editor-message" aria-busy="true">
        <p>Opening the recording…</p>
      </section>
    );
  }
  if (opening.kind === "failed") {
    return (
      <section className="editor editor-message">
        <p role="alert">{opening.message}</p>
        <div className="panel-row">
          <button type="button" onClick={editor.reopen}>
            Try again
          </button>
          <button type="button" onClick={onClose}>
            Back to the library
          </button>
        </div>
      </section>
    );
  }
  return (
    <Workspace
      session={opening.session}
      editor={editor}
      requestedProjectId={requestedProjectId}
      onRequestAnswered={onRequestAnswered}
      notice={notice}
      setNotice={setNotice}
      onClose={onClose}
      onOpenVersion={onOpenVersion}
    />
  );
}

const changedElsewhereNotice =
  "This recording was changed outside the editor. Save to keep your changes, or reopen it to see the other changes.";

type Editor = ReturnType<typeof useEditorSession>;
type Tab = "cuts" | "zoom" | "captions" | "camera" | "transcript" | "sharing" | "sop";

interface WorkspaceProps {
  session: Session;
  editor: Editor;
  requestedProjectId?: string;
  onRequestAnswered?(accepted: boolean): void;
  notice: string | null;
  setNotice(notice: string | null): void;
  onClose(): void;
  onOpenVersion(versionId: string | undefined): void;
}

// The recording's frame rate from its file's samples, read once the export's choices are shown;
// undefined until then, for a file that is no MP4 or QuickTime movie, or one that cannot be read.
function useSourceFrameRate(screenUrl: string | undefined, fromMs: number): number | undefined {
  const [rate, setRate] = useState<{ url: string; rate: number | undefined }>();
  useEffect(() => {
    if (!screenUrl || rate?.url === screenUrl) return;
    const abort = new AbortController();
    openSourceFile(screenUrl, abort.signal).then(
      (file) => setRate({ url: screenUrl, rate: sourceFileFrameRate(file, fromMs) }),
      () => {},
    );
    return () => abort.abort();
  }, [screenUrl, fromMs, rate?.url]);
  return rate?.url === screenUrl ? rate?.rate : undefined;
}

const defaultRender: RenderSettings = { format: "mp4", quality: "high", resolution: "1080p", frameRate: "source" };

function mediaTypeOf(fileName: string): string {
  const extension = fileName.toLowerCase().split(".").pop();
  if (extension === "mp4" || extension === "m4v") return "video/mp4";
  if (extension === "mov") return "video/quicktime";
  return "video/webm";
}

const backupNotSavedText = "The edit backup was not saved.";
const backupFailedText = "The edit backup could not be saved.";

function Workspace({ session, editor, requestedProjectId, onRequestAnswered, notice, setNotice, onClose, onOpenVersion }: WorkspaceProps) {
  const { project, document, facts } = session;
  const player = useRef<PlayerHandle | null>(null);
  const [playheadMs, setPlayheadMs] = useState(document.edit.trim.startMs);
  const [selection, setSelection] = useState<Selection>({});
  const [tab, setTab] = useState<Tab>("cuts");
  const [pointingAt, setPointingAt] = useState<string | undefined>();
  const [busy, setBusy] = useState<string | null>(null);
  const [render, setRender] = useState<RenderSettings>(defaultRender);
  const formats = useExportFormats(render.resolution, render.quality);
  useEffect(() => {
    if (!formats.includes(render.format)) setRender((settings) => ({ ...settings, format: formats[0] }));
  }, [formats, render.format]);
  const [leaving, setLeaving] = useState(false);
  const [sharing, setSharing] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [exportProgress, setExportProgress] = useState<number | null>(null);
  const [exports, setExports] = useState<ExportOutcome[]>([]);
  const exportAbort = useRef<AbortController | null>(null);
  const dirty = session.editDirty || session.captionsDirty;
  const { change, save } = editor;
  const leaveFor = leaving ? onClose : requestedProjectId ? () => onRequestAnswered?.(true) : undefined;
  const stay = () => (leaving ? setLeaving(false) : onRequestAnswered?.(false));

  useEffect(() => {
    if (requestedProjectId && !dirty) onRequestAnswered?.(true);
  }, [requestedProjectId, dirty, onRequestAnswered]);

  const media = useMemo(
    () => ({
      screenUrl: assetUrl(projectFilePath(project, project.files.screen ?? "")),
      cameraUrl: facts.hasCameraLayer && project.files.camera ? assetUrl(projectFilePath(project, project.files.camera)) : undefined,
    }),
    [project, facts.hasCameraLayer],
  );
  const sourceRate = useSourceFrameRate(exportOpen ? media.screenUrl : undefined, document.edit.trim.startMs);
  const measuredBytes = useMeasuredSize(exportOpen && busy === null, session, media, render);
  const scene: FrameScene = useMemo(
    () => ({ edit: document.edit, zooms: document.zooms, captions: { cues: document.captions.cues, style: document.captions.style } }),
    [document],
  );
  const seek = useCallback((ms: number) => player.current?.seek(ms), []);
  const sopTarget = useSopFramesTarget(project, document.edit, facts.durationMs);
  const sopRenderer = useSopFrameRenderer(media, scene);
  const sopWords = useTranscriptWords(project as TranscribableProject);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
        event.preventDefault();
        void save();
      } else if (sopTarget && event.key.toLowerCase() === "d" && !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey && !event.defaultPrevented) {
        const field = (event.target as HTMLElement | null)?.closest?.("input, textarea, select, [contenteditable]:not([contenteditable='false'])");
        if (!field) setTab("sop");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [save, sopTarget]);

  const pickPoint = (x: number, y: number) => {
    if (tab === "zoom" && pointingAt) {
      change(({ zooms }) => ({ zooms: zooms.map((zoom) => (zoom.id === pointingAt ? { ...zoom, x, y } : zoom)) }));
      setPointingAt(undefined);
    } else if (tab === "camera" && document.edit.camera) {
      change(({ edit }) => ({ edit: { ...edit, camera: edit.camera && { ...edit.camera, x, y } } }));
    }
  };

  const runRender = async (label: string, action: () => Promise<string>) => {
    setNotice(null);
    setBusy(label);
    try {
      setNotice(await action());
    } catch (failure) {
      setNotice(errorText(failure, "The video could not be rendered"));
    } finally {
      setBusy(null);
    }
  };
  // Captions are saved first; the publish itself saves the edit and publishes what it saved.
  const publish = () =>
    runRender("Publishing…", async () => {
      const ready = session.captionsDirty ? await save() : session;
      if (!ready) return "";
      const outcome = await publishSession(desktopApi, ready, media, render);
      if (outcome.project) editor.adoptSaved(outcome.project, ready.document);
      return outcome.message;
    });
  const exportVideo = async (toFolder: boolean) => {
    setNotice(null);
    let folder: string | undefined;
    if (toFolder) {
      try {
        const chosen = await desktopApi.chooseExportFolder();
        if (chosen === null || chosen === undefined) return;
        folder = String(chosen);
      } catch (failure) {
        setNotice(errorText(failure, "The folder could not be chosen"));
        return;
      }
    }
    const abort = new AbortController();
    exportAbort.current = abort;
    setExportProgress(0);
    await runRender("Exporting…", async () => {
      try {
        const saved = dirty ? await save() : session;
        if (!saved) return "";
        const outcome = await exportEdit(desktopApi, saved, media, render, renderEditedVideo, { folder }, {
          signal: abort.signal,
          onProgress: (progress) => setExportProgress(progress),
        });
        setExports((list) => [outcome, ...list.filter((entry) => entry.path !== outcome.path)]);
        return `${outcome.message}: ${outcome.path}`;
      } finally {
        exportAbort.current = null;
        setExportProgress(null);
      }
    });
  };
  // Saved through the program's Save dialog, which starts in the Downloads folder, so the notice
  // names the file that was written.
  const downloadBackup = async () => {
    const screen = project.files.screen ?? "";
    const { fileName, text } = editBackup({
      title: project.title,
      mode: project.mode,
      durationMs: facts.durationMs,
      mediaType: mediaTypeOf(screen),
      hasScreenLayer: facts.hasCameraLayer,
      hasCameraLayer: facts.hasCameraLayer,
      editState: toStoredEditState(document.edit, session.previousStored),
      zoomEffects: document.zooms,
    });
    setNotice(null);
    try {
      const saved = await desktopApi.saveExportFile(new Blob([text], { type: "application/json" }), fileName);
      setNotice(typeof saved === "string" ? `Saved the edit backup to ${saved}` : backupNotSavedText);
    } catch (failure) {
      const reason = errorText(failure, "").trim();
      setNotice(reason ? `${backupFailedText} ${/[.!?]$/.test(reason) ? reason : `${reason}.`}` : backupFailedText);
    }
  };
  const saveAsVersion = async () => {
    setNotice(null);
    try {
      const created = await saveAsNewVersion(
        desktopApi,
        { projectId: project.id, versionId: session.versionId, previousStored: session.previousStored },
        `Version ${versions.length + 1}`,
        document.edit,
        document.zooms,
      );
      onOpenVersion(created.versionId);
    } catch (failure) {
      setNotice(errorText(failure, "Could not make a new version"));
    }
  };

  const panelProps = { document, durationMs: facts.durationMs, playheadMs, selection, change, onSeek: seek };
  const versions = project.versions ?? [];
  const tabs: [Tab, string][] = [
    ["cuts", "Trim and cuts"],
    ["zoom", "Zoom"],
    ["captions", "Captions"],
    ["transcript", "Transcript"],
    ...(document.edit.camera ? ([["camera", "Camera"]] as [Tab, string][]) : []),
    ...(project.cloud ? ([["sharing", "Share settings"]] as [Tab, string][]) : []),
    ...(sopTarget ? ([["sop", "SOP"]] as [Tab, string][]) : []),
  ];

  return (
    <section className="editor" aria-label="Editor" data-project-id={project.id}>
      <header className="editor-header">
        <button type="button" onClick={() => (dirty ? setLeaving(true) : onClose())}>
          <Icon name="arrow-left" /> Library
        </button>
        <h2 className="editor-title">{project.title}</h2>
        <PublishState session={session} />
        <label>
          Edit{" "}
          <select
            aria-label="Edit"
            value={session.versionId ?? "main"}
            disabled={dirty}
            title={dirty ? "Save your changes before switching to another edit" : undefined}
            onChange={(event) => onOpenVersion(event.target.value === "main" ? undefined : event.target.value)}
          >
            <option value="main">{typeof project.mainVersionName === "string" ? project.mainVersionName : "Main"}</option>
            {versions.map((version) => (
              <option key={version.id} value={version.id}>
                {version.name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => void saveAsVersion()} title="Keep this edit as a new version of the recording">
          Save as version
        </button>
        <span className="editor-spacer" />
        <button type="button" onClick={() => void save()} disabled={!dirty || editor.saveStatus.kind === "saving"}>
          Save
        </button>
        <button type="button" aria-expanded={exportOpen} onClick={() => setExportOpen(!exportOpen)}>
          Export…
        </button>
        <button type="button" className="primary" onClick={() => void publish()} disabled={busy !== null}>
          Publish
        </button>
        <button type="button" onClick={() => setSharing(true)} disabled={busy !== null}>
          Share
        </button>
        <UpdateOnTovrenic project={project} onProject={(updated) => editor.updateProject((current) => ({ ...current, ...updated }))} />
      </header>
      {sharing && (
        <ShareDialog
          project={project}
          onProject={(updated) => editor.updateProject((current) => ({ ...current, ...updated }))}
          onClose={() => setSharing(false)}
        />
      )}
      <SaveStatusBar
        status={editor.saveStatus}
        dirty={dirty}
        onOverwrite={() => void save({ overwrite: true, force: true })}
        onReload={editor.reopen}
      />
      {leaveFor && dirty && (
        <div className="editor-banner" role="alertdialog" aria-label="Unsaved changes">
          <span>{leaving ? "This edit has unsaved changes." : "Another recording is to be opened, and this edit has unsaved changes."}</span>
          <button
            type="button"
            onClick={async () => {
              if (await save()) leaveFor();
              else stay();
            }}
          >
            Save and close
          </button>
          <button type="button" onClick={leaveFor}>
            Discard changes
          </button>
          <button type="button" onClick={stay}>
            Keep editing
          </button>
        </div>
      )}
      {editor.warning && (
        <div className="editor-banner editor-warning" role="status">
          <strong>{editor.warning.title}</strong> {editor.warning.description}
        </div>
      )}
      {(busy || notice) && (
        <p className="editor-notice" role="status">
          {busy && exportProgress !== null ? `Exporting… ${Math.floor(exportProgress * 100)}%` : busy ?? notice}
        </p>
      )}
      {exportOpen && (
        <ExportPanel
          settings={render}
          formats={formats}
          onSettings={setRender}
          sourceFrameRate={sourceRate}
          frameSize={frameSizeOf(document.edit, { width: project.width, height: project.height })}
          editedDurationMs={timelineOf(document.edit, facts.durationMs).durationMs}
          measuredBytes={measuredBytes}
          busy={busy !== null}
          progress={exportProgress}
          onExport={(toFolder) => void exportVideo(toFolder)}
          onCancel={() => exportAbort.current?.abort()}
          onBackup={downloadBackup}
          onClose={() => setExportOpen(false)}
          exports={exports}
          project={project}
        />
      )}
      <div className="editor-body">
        <PreviewPlayer
          screenUrl={media.screenUrl}
          cameraUrl={media.cameraUrl}
          scene={scene}
          durationMs={facts.durationMs}
          sourceSize={{ width: project.width, height: project.height }}
          handleRef={player}
          onTime={setPlayheadMs}
          onPickPoint={pickPoint}
        />
        <TimelineStrip
          durationMs={facts.durationMs}
          edit={document.edit}
          zooms={document.zooms}
          cues={document.captions.cues}
          playheadMs={playheadMs}
          selection={selection}
          onSeek={seek}
        />
        <nav className="editor-tabs" role="tablist" onKeyDown={tabListKeys}>
          {tabs.map(([id, label], index) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              tabIndex={tabIndexOf(tab === id || (index === 0 && !tabs.some(([shown]) => shown === tab)))}
              onClick={() => setTab(id)}
            >
              {label}
            </button>
          ))}
        </nav>
        {tab === "cuts" && <CutsPanel {...panelProps} onSelect={setSelection} />}
        {tab === "zoom" && <ZoomPanel {...panelProps} pointingAt={pointingAt} onPointAt={setPointingAt} />}
        {tab === "captions" && <CaptionsPanel
            {...panelProps}
            projectId={project.id}
            title={project.title}
            transcriptDone={(project as TranscribableProject).transcript?.status === "done"}
          />}
        {tab === "camera" && document.edit.camera && <CameraPanel camera={document.edit.camera} change={change} />}
        {tab === "sharing" && project.cloud && <SharePanel projectId={project.id} hasThumbnail={Boolean(project.files.thumbnail)} />}
        {sopTarget && (
          <FramesToSopPanel
            target={sopTarget}
            open={tab === "sop"}
            onOpen={() => setTab("sop")}
            projectTitle={project.title}
            renderer={sopRenderer}
            playheadMs={playheadMs}
            words={sopWords}
            recording={{
              durationMs: facts.durationMs,
              clicks: document.edit.interactions.clicks.map(({ startMs, x, y }) => ({ startMs, x, y })),
              keys: document.edit.interactions.keys.map(({ startMs, label }) => ({ startMs, label })),
              cuts: document.edit.cuts,
              trim: document.edit.trim,
            }}
            pause={() => player.current?.pause()}
            save={() => (dirty ? save() : Promise.resolve(session))}
          />
        )}
        {tab === "transcript" && (
          <TranscriptPanel
            project={project as TranscribableProject}
            durationMs={facts.durationMs}
            onProject={(reply) => takeTranscriptState(editor, reply)}
          />
        )}
      </div>
    </section>
  );
}

// What became of the edit's last publish; a published video counts only for the revision it shows.
function PublishState({ session }: { session: Session }) {
  const { project, versionId, revision } = session;
  const target = versionId ? project.versions?.find((version) => version.id === versionId) : project;
  const status = target?.publishStatus;
  const published = target?.published as { editRevision?: number } | null | undefined;
  let text: string | undefined;
  if (status === "rendering") text = "Rendering…";
  else if (status === "error") text = typeof target?.publishError === "string" ? `Publish failed: ${target.publishError}` : "Publish failed";
  else if (published && published.editRevision === revision) text = "Published";
  else if (published) text = "Published an earlier edit";
  return text ? <span className="editor-publish-state">{text}</span> : null;
}
