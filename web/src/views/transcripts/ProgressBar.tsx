import { progressFraction, progressText } from "../../lib/transcription/progressText";
import type { TranscriptionProgress } from "../../lib/transcription/types";

interface Props {
  progress: TranscriptionProgress | null | undefined;
  onStop(): void;
}

export function TranscriptionProgressBar({ progress, onStop }: Props) {
  const fraction = progressFraction(progress);
  return (
    <div className="transcription-progress" role="status">
      <span className="transcription-progress-text">{progressText(progress)}</span>
      <div className={fraction === null ? "transcription-bar indeterminate" : "transcription-bar"}>
        <div className="transcription-bar-fill" style={{ width: `${(fraction ?? 0) * 100}%` }} />
      </div>
      <button type="button" onClick={onStop}>
        Stop
      </button>
    </div>
  );
}
