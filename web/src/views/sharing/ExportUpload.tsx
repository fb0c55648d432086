import { useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onUploadProgress, useDesktopEvent } from "../../shell/events";
import { isUploadProgress, type UploadProgress } from "./shareStages";
import { UploadProgressBar } from "./UploadProgressBar";

// One export saved in the project's exports folder.
export interface SavedExport {
  fileName: string;
  mimeType: string;
  durationMs: number;
}

const aspects: [string, number][] = [
  ["16:9", 16 / 9],
  ["1:1", 1],
  ["4:5", 4 / 5],
  ["9:16", 9 / 16],
];

// The output format among the four the cloud knows that is nearest to the picture's shape.
export function nearestAspect(width: number, height: number): string {
  if (!(width > 0 && height > 0)) return "16:9";
  const ratio = width / height;
  let best = aspects[0];
  for (const candidate of aspects) if (Math.abs(Math.log(candidate[1] / ratio)) < Math.abs(Math.log(best[1] / ratio))) best = candidate;
  return best[0];
}

interface Props {
  projectId: string;
  title: string;
  width: number;
  height: number;
  saved: SavedExport;
}

// Uploads the export as a new cloud video and shows its link.
export function ExportUpload({ projectId, title, width, height, saved }: Props) {
  const [uploading, setUploading] = useState(false);
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  const [makePublic, setMakePublic] = useState(true);
  const [link, setLink] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  useDesktopEvent(onUploadProgress, (payload: unknown) => {
    if (uploading && isUploadProgress(payload) && payload.projectId === projectId) setProgress(payload);
  });

  const upload = async () => {
    setUploading(true);
    setProgress(null);
    setMessage(null);
    try {
      const reply = (await desktopApi.uploadExport({
        id: projectId,
        fileName: saved.fileName,
        title,
        aspect: nearestAspect(width, height),
        durationMs: Math.max(0, Math.round(saved.durationMs)),
        mimeType: saved.mimeType,
        makePublic,
      })) as { videoId: string; shareUrl: string };
      setLink(reply.shareUrl);
      try {
        await desktopApi.copyText(reply.shareUrl);
        setMessage("Uploaded to Tovrenic. Link copied");
      } catch {
        setMessage("Uploaded to Tovrenic. Copy failed. Select the link and copy it instead.");
      }
    } catch (failure) {
      setMessage(errorText(failure, "The upload failed"));
    } finally {
      setUploading(false);
    }
  };

  return (
    <div className="export-upload" aria-label="Export upload">
      <span>{saved.fileName}</span>
      <label className="share-switch">
        <input type="checkbox" checked={makePublic} disabled={uploading} onChange={(e) => setMakePublic(e.target.checked)} />
        Create a share link
      </label>
      <button type="button" disabled={uploading} onClick={() => void upload()}>
        Upload export to Tovrenic
      </button>
      <UploadProgressBar progress={uploading ? progress : null} />
      {link && <input className="share-link" readOnly aria-label="Export link" value={link} />}
      {message && <p role="status">{message}</p>}
    </div>
  );
}
