// A recording project written straight into a running program's library, as the recorder leaves
// one behind, and its project.json read back.
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeRecording, makeTextRecording } from "./media";

export interface RecordingProject {
  id: string;
  folder: string;
  // The project.json as the program last saved it.
  record(): Record<string, any>;
}

export const projectFolder = (home: string, id: string) => join(home, "Videos", "Tovrenic", `${id}.tovrenic`);

export interface RecordingOptions {
  title: string;
  seconds: number;
  id?: string;
  // Shown in black on white instead of the test picture.
  text?: string;
}

// A "ready" screen recording of `seconds` of test picture (or text) and tone, 320 × 240 at 30 frames per second.
export function writeRecordingProject(home: string, { title, seconds, id = randomUUID(), text }: RecordingOptions): RecordingProject {
  const folder = projectFolder(home, id);
  mkdirSync(folder, { recursive: true });
  if (text === undefined) makeRecording(join(folder, "screen.mp4"), seconds);
  else makeTextRecording(join(folder, "screen.mp4"), seconds, text);
  return writeReadyProject(folder, { id, title, screen: "screen.mp4", durationMs: seconds * 1000 });
}

// The project.json of a "ready" 320 × 240 screen recording in `folder` whose picture and sound are
// the file `screen` there, `durationMs` long as the project states it.
export function writeReadyProject(
  folder: string,
  { id, title, screen, durationMs }: { id: string; title: string; screen: string; durationMs: number },
): RecordingProject {
  const now = Date.now();
  const project = {
    schema: "tovrenic.desktop.project",
    version: 1,
    id,
    title,
    createdAt: now,
    updatedAt: now,
    mode: "screen",
    status: "ready",
    durationMs,
    width: 320,
    height: 240,
    files: { screen, camera: null, cursor: null, thumbnail: null },
    editState: null,
    zoomEffects: [],
    editRevision: 0,
    pausedRanges: [],
  };
  writeFileSync(join(folder, "project.json"), JSON.stringify(project, null, 2));
  return { id, folder, record: () => JSON.parse(readFileSync(join(folder, "project.json"), "utf8")) };
}
