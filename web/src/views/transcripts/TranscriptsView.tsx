// The Transcripts screen's list of the recordings on this computer.
import { useCallback, useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { toast } from "../../shell/toast";
import { formatDuration } from "../library/projectSummary";
import { formatModelSize, shortEngineLabel } from "../../lib/transcription/labels";
import { rowStatus, rowStatusLabel, visibleRows, wordCountText, type RowFilter, type RowProject } from "../../lib/transcription/rows";
import { startTranscription } from "../../lib/transcription/startTranscription";
import type { TranscribableProject } from "../../lib/transcription/types";
import { isDamagedProject } from "../library/projectSummary";
import { TranscriptionProgressBar } from "./ProgressBar";
import { useTranscriptionProgress, useTranscriptionSettings } from "./useTranscription";
import "./transcripts.css";

type Row = RowProject & TranscribableProject;

interface Props {
  onOpen(projectId: string): void;
  onChangeModel(): void;
}

const filters: [RowFilter, string][] = [
  ["all", "All"],
  ["ready", "Ready"],
  ["not-transcribed", "Not transcribed"],
];

export function TranscriptsView({ onOpen, onChangeModel }: Props) {
  const { selected, reload: reloadSettings } = useTranscriptionSettings();
  const [projects, setProjects] = useState<Row[]>([]);
  const [listFailed, setListFailed] = useState(false);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<RowFilter>("all");

  const reload = useCallback(() => {
    desktopApi.listProjects().then(
      (list) => {
        setProjects(Array.isArray(list) ? (list.filter((entry) => !isDamagedProject(entry)) as Row[]) : []);
        setListFailed(false);
      },
      () => {
        setProjects([]);
        setListFailed(true);
      },
    );
    reloadSettings();
  }, [reloadSettings]);
  const { latest, set: setProgress } = useTranscriptionProgress(reload);
  useEffect(() => {
    reload();
    window.addEventListener("focus", reload);
    return () => window.removeEventListener("focus", reload);
  }, [reload]);

  const transcribe = async (project: Row) => {
    setProgress(project.id, null);
    try {
      await startTranscription(project, (record) => setProgress(project.id, record));
      reload();
    } catch (failure) {
      setProgress(project.id, null);
      toast.error(errorText(failure, "Could not start transcription"));
    }
  };

  const rows = visibleRows(projects, search, filter);
  const readyProjects = projects.filter((project) => project.status === "ready");
  const count = (which: RowFilter) => visibleRows(readyProjects, "", which).length;

  return (
    <section className="transcripts-view" data-view="transcripts" aria-label="On this computer">
      <h2>On this computer</h2>
      <p className="transcripts-intro">
        Transcribed on this computer with Whisper{selected ? ` (${selected.label})` : ""}. Nothing is uploaded.
        {selected && !selected.downloaded
          ? ` The first one downloads the ${selected.label} model (${formatModelSize(selected.sizeBytes)}).`
          : ""}{" "}
        <button type="button" className="link-button" onClick={onChangeModel}>
          Change the model
        </button>
      </p>
      <input type="search" placeholder="Search by title" value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="transcripts-filters" role="group">
        {filters.map(([id, label]) => (
          <button key={id} type="button" aria-pressed={filter === id} onClick={() => setFilter(id)}>
            {label} {count(id)}
          </button>
        ))}
      </div>
      {listFailed && <p role="alert">Could not read your recordings</p>}
      {rows.length === 0 ? (
        readyProjects.length === 0 ? (
          <div className="transcripts-empty">
            <h3>No recordings yet</h3>
            <p>Record or import a video, then transcribe it here or in the editor.</p>
          </div>
        ) : (
          <div className="transcripts-empty">
            <h3>Nothing matches</h3>
            <p>Try another filter or search.</p>
          </div>
        )
      ) : (
        <ul className="transcripts-list">
          {rows.map((project) => {
            const status = rowStatus(project.transcript);
            const stop = () => {
              desktopApi.cancelTranscription(project.id).catch(() => {});
            };
            const start = (event: React.MouseEvent) => {
              event.stopPropagation();
              void transcribe(project);
            };
            return (
              <li key={project.id} className="transcripts-row" data-status={status} onClick={() => onOpen(project.id)}>
                <strong>{project.title}</strong>
                <span>{new Date(project.createdAt).toLocaleDateString()}</span>
                <span>{formatDuration(project.durationMs ?? 0)}</span>
                <span className="transcripts-status">{rowStatusLabel[status]}</span>
                {status === "ready" && (
                  <span>
                    {wordCountText(project.transcript?.wordCount ?? 0)} · {shortEngineLabel(project.transcript?.engine)}
                  </span>
                )}
                {status === "running" && (
                  <span onClick={(event) => event.stopPropagation()}>
                    <TranscriptionProgressBar progress={latest[project.id]} onStop={stop} />
                  </span>
                )}
                {status === "failed" && (
                  <>
                    <span className="transcripts-error">{project.transcript?.error}</span>
                    <button type="button" onClick={start}>
                      Retry
                    </button>
                  </>
                )}
                {status === "none" && (
                  <button type="button" onClick={start}>
                    Transcribe
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
