// How the editor takes a project that a transcription command answered: only its transcript state
// changes, so nothing of the open edit is replaced.
import { isProjectSummary, type ProjectSummary } from "../library/projectSummary";

interface ProjectUpdater {
  updateProject(update: (project: ProjectSummary) => ProjectSummary): void;
}

export function takeTranscriptState(editor: ProjectUpdater, reply: unknown): void {
  if (!isProjectSummary(reply)) return;
  const transcript = (reply as { transcript?: unknown }).transcript ?? null;
  editor.updateProject((project) => ({ ...project, transcript }) as ProjectSummary);
}
