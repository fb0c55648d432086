// The edit project backup: a small JSON file with an edit's settings and no media.
import { safeFileName } from "./fileNames";

export const backupDescription =
  "A small JSON backup of cuts, crop, text, layout, and zoom settings. It contains no video or secret URLs.";

export interface BackupInput {
  title: string;
  mode: string;
  durationMs: number;
  // The media type of the recording's video.
  mediaType: string;
  hasScreenLayer: boolean;
  hasCameraLayer: boolean;
  editState: unknown;
  zoomEffects: unknown[];
}

function extensionOf(mediaType: string): string {
  if (mediaType === "video/mp4") return "mp4";
  if (mediaType === "video/quicktime") return "mov";
  return "webm";
}

export function editBackup(input: BackupInput): { fileName: string; text: string } {
  const name = safeFileName(input.title);
  const extension = extensionOf(input.mediaType);
  const assets: Record<string, string> = { original: `${name}-original.${extension}` };
  if (input.hasScreenLayer) assets.screen = `${name}-screen.${extension}`;
  if (input.hasCameraLayer) assets.camera = `${name}-camera.${extension}`;
  const backup = {
    schema: "kestavo.project",
    version: 1,
    video: { title: [...input.title].slice(0, 200).join(""), mode: input.mode, durationMs: input.durationMs },
    assets,
    edits: { editState: input.editState, zoomEffects: input.zoomEffects },
  };
  return { fileName: `${name}.kestavo.json`, text: JSON.stringify(backup, null, 2) };
}
