import { progressLabel, progressPercent, type UploadProgress } from "./shareStages";

export function UploadProgressBar({ progress }: { progress: UploadProgress | null }) {
  if (!progress) return null;
  const percent = progressPercent(progress);
  return (
    <div className="upload-progress" role="status" aria-live="polite">
      <progress max={100} value={percent} aria-label="Upload progress" />
      <span className="upload-progress-label">{progressLabel(progress)}</span>
    </div>
  );
}
