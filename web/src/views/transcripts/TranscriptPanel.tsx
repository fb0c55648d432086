// The editor's transcript panel for the open project.
import { useCallback, useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { featureAvailable } from "../../shell/platform";
import { toast } from "../../shell/toast";
import { downloadNote, engineLabel, languageName } from "../../lib/transcription/labels";
import { readingTheAudio, startTranscription } from "../../lib/transcription/startTranscription";
import { editorTranscript } from "../../lib/transcription/transcriptModel";
import { isTranscriptFile, type TranscribableProject, type TranscriptFile } from "../../lib/transcription/types";
import { TranscriptionProgressBar } from "./ProgressBar";
import { useTranscriptionProgress, useTranscriptionSettings } from "./useTranscription";
import "./transcripts.css";

interface Props {
  project: TranscribableProject;
  durationMs: number;
  /** Replaces the editor's project with one the commands answered. */
  onProject(project: unknown): void;
}

export function TranscriptPanel({ project, durationMs, onProject }: Props) {
  const { settings, selected, reload: reloadSettings } = useTranscriptionSettings();
  const [file, setFile] = useState<TranscriptFile | null>(null);
  const [starting, setStarting] = useState(false);

  const reloadTranscript = useCallback(() => {
    desktopApi.getTranscript(project.id).then(
      (reply) => setFile(isTranscriptFile(reply) ? reply : null),
      () => setFile(null),
    );
  }, [project.id]);

  const reloadProject = useCallback(() => {
    desktopApi.getProject(project.id).then(onProject, () => {});
  }, [project.id, onProject]);

  const { latest, set: setProgress } = useTranscriptionProgress((progress) => {
    if (progress.projectId !== project.id) return;
    reloadProject();
    reloadTranscript();
    reloadSettings();
    if (progress.stage === "done") toast.success("Transcript ready. Delete words to cut them.");
  });

  useEffect(reloadTranscript, [reloadTranscript]);
  useEffect(() => {
    if (!featureAvailable("localTranscription")) return;
    desktopApi.autoTranscribe(project.id).then(
      (started) => started === true && reloadProject(),
      () => {},
    );
  }, [project.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const transcribe = async () => {
    setProgress(project.id, null);
    setStarting(true);
    try {
      onProject(await startTranscription(project, (record) => setProgress(project.id, record)));
    } catch (failure) {
      setProgress(project.id, null);
      toast.error(errorText(failure, "Could not start transcription"));
    } finally {
      setStarting(false);
    }
  };
  const stop = () => {
    desktopApi.cancelTranscription(project.id).catch(() => {});
  };

  const model = editorTranscript(project.transcript, file, durationMs);
  const note = downloadNote(selected);
  const running = project.transcript?.status === "pending" || starting;

  let body;
  if (running) {
    const progress = latest[project.id] ?? (starting ? { projectId: project.id, stage: "audio" as const, fraction: null, message: readingTheAudio } : null);
    body = <TranscriptionProgressBar progress={progress} onStop={stop} />;
  } else if (model.status === "error") {
    body = (
      <div className="transcript-failure">
        <p>{model.failure}</p>
        <button type="button" onClick={transcribe}>
          Retry transcription
        </button>
      </div>
    );
  } else if (!file || model.status !== "done") {
    // No transcript yet, or one that holds no speech: the panel offers to transcribe.
    body = (
      <div className="transcript-empty">
        <p>
          Transcribe this video on your computer, then delete words to cut them from the video. Nothing is uploaded.
          {note}
        </p>
        <button type="button" onClick={transcribe}>
          Transcribe
        </button>
      </div>
    );
  } else {
    body = (
      <div className="transcript-done">
        <p className="transcript-source">
          {engineLabel(file.engine, settings?.models ?? [])}
          {file.language ? ` · ${languageName(file.language)}` : ""}
          {model.wordTiming === "estimated" ? " · estimated word times" : ""}{" "}
          <button
            type="button"
            className="link-button"
            title={`Transcribe again with the ${selected?.label ?? "selected"} model.${note}`}
            onClick={transcribe}
          >
            Transcribe again
          </button>
        </p>
        <ol className="transcript-segments">
          {model.segments.map((segment, index) => (
            <li key={index}>{segment.text}</li>
          ))}
        </ol>
      </div>
    );
  }
  return (
    <section className="transcript-panel" aria-label="Transcript">
      {body}
    </section>
  );
}
