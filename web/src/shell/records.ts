// Records that commands take as arguments. Areas whose records are not typed here yet take any JSON
// object; each is narrowed when its area is built.

export type JsonObject = { [key: string]: unknown };

/** What to capture; geometry in logical units, measured from the display's top-left corner. */
export type CaptureSource =
  | { kind: "display"; displayId: number }
  | { kind: "window"; windowId: number }
  | {
      kind: "area";
      displayId: number;
      x: number;
      y: number;
      width: number;
      height: number;
      pixelWidth?: number | null;
      pixelHeight?: number | null;
    };

/** An area on one display, in logical units. */
export interface AreaSelection {
  displayId: number;
  x: number;
  y: number;
  width: number;
  height: number;
  pixelWidth?: number | null;
  pixelHeight?: number | null;
}

export interface CapturePrefsPatch {
  /** A string sets the key, null removes it. */
  storage?: { [key: string]: string | null };
  area?: AreaSelection | null;
}

export interface StartOptions {
  displayId?: number | null;
  source?: CaptureSource | null;
  systemAudio: boolean;
  microphone: boolean;
  microphoneDeviceId?: string | null;
  camera: boolean;
  title?: string | null;
  clickHighlights?: boolean | null;
  quick: boolean;
}

export type AccessLevel = string;
export type ShortcutSettings = JsonObject;
export type NewVersion = JsonObject;
export type KeystrokeSettings = JsonObject;
export type StackSettings = JsonObject;
export type SopSettings = JsonObject;
export type TranscriptionSettings = JsonObject;
export type Settings = JsonObject;
export type TokenReply = JsonObject;
export type UploadOptions = JsonObject;
export type SyncOptions = JsonObject;
export type ExportUploadOptions = JsonObject;
export type CloudVideoChange = JsonObject;
export type LocalMcpSettings = JsonObject;
export type TokenPermissions = JsonObject;
