// Project summaries as the library commands answer them, for tests of the library and editor.
import type { ProjectSummary } from "../views/library/projectSummary";
import type { ScriptedBridge } from "./scriptedBridge";

export function projectSummary(overrides: Partial<ProjectSummary> = {}): ProjectSummary {
  const id = overrides.id ?? "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c48";
  return {
    schema: "tovrenic.desktop.project",
    version: 1,
    id,
    title: "Screen recording",
    createdAt: 1_718_000_000_000,
    updatedAt: 1_718_000_000_001,
    mode: "screen",
    status: "ready",
    durationMs: 10_000,
    width: 1920,
    height: 1080,
    files: { screen: "screen.mp4", camera: null, cursor: null, thumbnail: null },
    editState: null,
    zoomEffects: [],
    editRevision: 0,
    published: null,
    publishStatus: null,
    publishError: null,
    publishingRevision: null,
    cloud: null,
    failure: null,
    pausedRanges: [],
    dir: `/home/user/Videos/Tovrenic/${id}.tovrenic`,
    sizeBytes: 2_500_000,
    ...overrides,
  };
}

// The library's project commands over one project: its saved edits come back from the next reads,
// as the native side answers once it has written them.
export function answerEditableProject(native: ScriptedBridge, first: ProjectSummary = projectSummary()): void {
  let project = first;
  native.answer("list_projects", () => [project]);
  native.answer("get_project", () => project);
  native.answer("save_project_edits", (payload) => {
    project = { ...project, editState: (payload as { editState: unknown }).editState, editRevision: project.editRevision + 1 };
    return project;
  });
}
