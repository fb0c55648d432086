import { useState, type FormEvent } from "react";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import {
  formatDate,
  formatDuration,
  formatSize,
  isProjectSummary,
  projectFilePath,
  statusText,
  type ProjectSummary,
} from "./projectSummary";
import { Icon } from "../common/icons";
import { CardEditButtons } from "./CardEditButtons";
import { LibraryError } from "./LibraryError";
import { RenameForm } from "./RenameForm";
import { TrashConfirm } from "./TrashConfirm";
import { useCardAction } from "./useCardAction";

interface Props {
  project: ProjectSummary;
  onOpen(projectId: string): void;
  onChanged(project: ProjectSummary): void;
  onDeleted(projectId: string): void;
  // What the project's running import last reported, shown in place of its status.
  progress?: string;
}

type Mode = "view" | "rename" | "delete";

export function ProjectCard({ project, onOpen, onChanged, onDeleted, progress }: Props) {
  const [mode, setMode] = useState<Mode>("view");
  const [title, setTitle] = useState(project.title);
  const { busy, error, run } = useCardAction();
  const status = progress ?? statusText(project);
  const thumbnail = project.files?.thumbnail;

  const rename = (event: FormEvent) => {
    event.preventDefault();
    void run(async () => {
      const saved = await desktopApi.renameProject(project.id, title);
      if (isProjectSummary(saved)) onChanged(saved);
      setMode("view");
    }, "Could not rename the recording");
  };

  const remove = () =>
    void run(async () => {
      await desktopApi.deleteProject(project.id);
      onDeleted(project.id);
    }, "Could not delete the recording");

  return (
    <li className="project-card" data-project-id={project.id}>
      <button
        type="button"
        className="project-thumbnail"
        onClick={() => onOpen(project.id)}
        disabled={project.status !== "ready"}
        aria-label={`Open ${project.title}`}
      >
        {thumbnail ? <img src={assetUrl(projectFilePath(project, thumbnail))} alt="" /> : <Icon name="play" className="project-thumbnail-icon" />}
      </button>
      <div className="project-body">
        {mode === "rename" ? (
          <RenameForm label="Title" value={title} busy={busy} onChange={setTitle} onSubmit={rename} onCancel={() => setMode("view")} />
        ) : (
          <h3 className="project-title">{project.title}</h3>
        )}
        <p className="project-facts">
          {status ?? formatDuration(project.durationMs)} · {formatDate(project.createdAt)} · {formatSize(project.sizeBytes)}
        </p>
        {project.status === "ready" && project.recordingWarning && (
          <p className="project-warning" role="note">
            {project.recordingWarning}
          </p>
        )}
        {mode === "delete" && (
          <TrashConfirm
            question={`Delete “${project.title}”? It goes to the Trash.`}
            busy={busy}
            onConfirm={remove}
            onKeep={() => setMode("view")}
          />
        )}
        <LibraryError message={error} />
      </div>
      {mode === "view" && (
        <div className="project-actions">
          <button type="button" onClick={() => onOpen(project.id)} disabled={project.status !== "ready"}>
            Open
          </button>
          <CardEditButtons
            onRename={() => {
              setTitle(project.title);
              setMode("rename");
            }}
            onDelete={() => setMode("delete")}
          />
        </div>
      )}
    </li>
  );
}
