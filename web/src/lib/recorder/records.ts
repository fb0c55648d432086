// The shapes of what the recorder bar reads from its commands and events.
import type { AreaSelection } from "../../shell/records";

export interface DisplayInfo {
  id: number;
  x: number;
  y: number;
  width: number;
  height: number;
  isMain: boolean;
  isBuiltin: boolean;
  hasPointer: boolean;
}

export interface WindowEntry {
  id: number;
  title: string;
  appName: string;
  width: number;
  height: number;
  thumbnail?: string | null;
  [member: string]: unknown;
}

export interface Microphone {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface RecordingStatus {
  projectId: string;
  elapsedMs: number;
  paused: boolean;
}

export interface ProjectSummary {
  id: string;
  title?: string;
  files?: { camera?: string | null; [member: string]: unknown };
  [member: string]: unknown;
}

export interface QuickRecordingFile {
  path: string;
  fileName: string;
  sizeBytes: number;
  durationMs: number;
}

export interface KeystrokeReply {
  settings: { capture: string; [member: string]: unknown };
  permission: boolean;
}

export type { AreaSelection };
