// Sharing a project's published video the way the Share dialog does it, for callers without the
// dialog (the guide's video picker): the project's thumbnail drawn from the video first, and the
// video's size sent along when it can be read.
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { projectFilePath } from "../library/projectSummary";
import { publishedVideoThumbnail, type ThumbnailMaker } from "./ShareDialog";
import { publishedOf } from "./shareTypes";

export type VideoMeasurer = (videoUrl: string) => Promise<{ width: number; height: number } | null>;

// The video's own size from its metadata; nothing when it does not load in time.
export const publishedVideoSize: VideoMeasurer = (url) =>
  new Promise((resolve) => {
    const probe = document.createElement("video");
    probe.preload = "metadata";
    const done = (size: { width: number; height: number } | null) => {
      clearTimeout(timer);
      probe.onloadedmetadata = probe.onerror = null;
      probe.removeAttribute("src");
      resolve(size);
    };
    const timer = setTimeout(() => done(null), 10_000);
    probe.onloadedmetadata = () =>
      done(probe.videoWidth && probe.videoHeight ? { width: probe.videoWidth, height: probe.videoHeight } : null);
    probe.onerror = () => done(null);
    probe.src = url;
  });

export interface PublishedUploadTools {
  makeThumbnail: ThumbnailMaker;
  measure: VideoMeasurer;
}

const browserTools: PublishedUploadTools = { makeThumbnail: publishedVideoThumbnail, measure: publishedVideoSize };

/** Writes the thumbnail frame, then runs `upload_published` with the video's size when known. */
export async function uploadPublishedRecording(
  project: { id: string; dir: string; published?: unknown },
  makePublic: boolean,
  tools: PublishedUploadTools = browserTools,
): Promise<unknown> {
  const published = publishedOf(project);
  const options: Record<string, unknown> = { id: project.id, makePublic };
  if (published) {
    const videoUrl = assetUrl(projectFilePath(project, published.file));
    const [frame, size] = await Promise.all([tools.makeThumbnail(videoUrl, published.durationMs), tools.measure(videoUrl)]);
    if (frame) await desktopApi.writeProjectFile(frame, project.id, "thumbnail.jpg").catch(() => undefined);
    if (size?.width && size.height) {
      options.width = size.width;
      options.height = size.height;
    }
  }
  return desktopApi.uploadPublished(options);
}
