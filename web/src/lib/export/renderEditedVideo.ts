// Renders the kept ranges of an edit into a video file. The encoder is not part of this build
// yet; publish and export call this one function, so the renderer drops in here.
import type { CaptionCue, CaptionStyle } from "../captions/track";
import type { WorkingEditState, ZoomEffect } from "../edit/model";

export type ExportFormat = "mp4" | "mov" | "webm";
export type ExportQuality = "high" | "standard" | "small";
export type ExportResolution = "2160p" | "1080p" | "720p" | "native";

export interface RenderSources {
  screenUrl: string;
  cameraUrl?: string;
}

export interface RenderRequest {
  sources: RenderSources;
  editState: WorkingEditState;
  durationMs: number;
  zoomEffects: readonly ZoomEffect[];
  cursorSamples?: readonly unknown[];
  captions?: { cues: readonly CaptionCue[]; style: CaptionStyle };
  format: ExportFormat;
  quality: ExportQuality;
  frameRate?: number | "source";
  resolution: ExportResolution;
  signal?: AbortSignal;
  onProgress?: (progress: number) => void;
}

export interface RenderedVideo {
  blob: Blob;
  format: ExportFormat;
  mimeType: string;
  extension: string;
  encoder: "webcodecs" | "mediarecorder";
  codecs: string[];
  sizeBytes: number;
  frameRate: number;
  durationMs: number;
}

export const exportUnavailableMessage = "Export is not available in this build yet.";

export async function renderEditedVideo(request: RenderRequest): Promise<RenderedVideo> {
  void request;
  throw new Error(exportUnavailableMessage);
}
