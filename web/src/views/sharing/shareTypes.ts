// The parts of a project record that sharing reads.

export interface CloudCopyRecord {
  videoId: string;
  shareUrl: string;
  server: string;
  editRevision: number;
  uploadedAt: number;
  orgId?: string | null;
  orgName?: string | null;
}

export interface PublishedRecord {
  file: string;
  mimeType?: string;
  editRevision: number;
  durationMs: number;
  sizeBytes?: number;
  createdAt?: number;
}

export interface ShareableProject {
  id: string;
  title: string;
  dir?: string;
  editRevision: number;
  published?: PublishedRecord | null;
  cloud?: CloudCopyRecord | null;
}

export function cloudCopyOf(project: { cloud?: unknown }): CloudCopyRecord | null {
  const cloud = project.cloud as CloudCopyRecord | null | undefined;
  return cloud && typeof cloud.shareUrl === "string" && typeof cloud.videoId === "string" ? cloud : null;
}

export function publishedOf(project: { published?: unknown }): PublishedRecord | null {
  const published = project.published as PublishedRecord | null | undefined;
  return published && typeof published.file === "string" ? published : null;
}
