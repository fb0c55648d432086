// What the page shows of a cloud upload: the words of each stage and how full its bar is.

export interface UploadProgress {
  projectId: string;
  stage: string;
  sentBytes: number;
  totalBytes: number;
}

export const uploadStageLabels: Record<string, string> = {
  "signing-in": "Checking your Tovrenic account",
  video: "Uploading the published video",
  thumbnail: "Uploading the thumbnail",
  audio: "Uploading the audio for the transcript",
  transcript: "Adding the transcript made on this computer",
  creating: "Adding it to your Tovrenic library",
  updating: "Updating the video on Tovrenic",
  sharing: "Creating the share link",
  done: "Done",
};

export function isUploadProgress(value: unknown): value is UploadProgress {
  const v = value as UploadProgress | null;
  return typeof v === "object" && v !== null && typeof v.projectId === "string" && typeof v.stage === "string";
}

// The bar's percentage: the bytes of the video upload, a sliver while signing in, full otherwise.
export function progressPercent(progress: UploadProgress): number {
  if (progress.stage === "video") return progress.totalBytes > 0 ? Math.round((progress.sentBytes / progress.totalBytes) * 100) : 0;
  if (progress.stage === "signing-in") return 2;
  return 100;
}

function megabytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// "Uploading the published video · 42% (4.2 MB of 10.0 MB)"; byte counts only where the stage has them.
export function progressLabel(progress: UploadProgress): string {
  const label = uploadStageLabels[progress.stage] ?? progress.stage;
  if (progress.stage !== "video" || progress.totalBytes <= 0) return label;
  return `${label} · ${progressPercent(progress)}% (${megabytes(progress.sentBytes)} of ${megabytes(progress.totalBytes)})`;
}
