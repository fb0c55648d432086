import { useCallback, useEffect, useRef, useState } from "react";
import { accountStatus, signIn, startAccount, useAccount } from "../../lib/account/account";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onImportProgress, onImportStarted, useDesktopEvent } from "../../shell/events";
import { formatDate, formatDuration, isProjectSummary, type ProjectSummary } from "./projectSummary";
import { LibraryError } from "./LibraryError";

/** One video of the cloud library, as `list_cloud_videos` answers it. */
export interface CloudVideoSummary {
  id: string;
  title: string;
  durationMs: number;
  mode: string;
  createdAt: number;
  thumbnailUrl: string | null;
  transcriptStatus: string | null;
  audience: string | null;
}

interface Props {
  /** The imported project, once its files are all on this computer. */
  onImported(project: ProjectSummary): void;
}

interface Download {
  videoId: string;
  projectId: string | null;
  file: string | null;
  receivedBytes: number;
  totalBytes: number;
}

const audienceNames: Record<string, string> = {
  org: "Organization",
  people: "Shared",
  private: "Private",
  workspace: "Workspace",
};

const fileNames: Record<string, string> = {
  screen: "the screen video",
  camera: "the camera video",
  audio: "the audio",
  thumbnail: "the thumbnail",
};

function isCloudVideo(value: unknown): value is CloudVideoSummary {
  const item = value as CloudVideoSummary;
  return typeof value === "object" && value !== null && typeof item.id === "string" && typeof item.title === "string";
}

export function downloadLabel(download: Download): string {
  if (!download.file) return "Starting the download…";
  const what = fileNames[download.file] ?? download.file;
  if (download.totalBytes <= 0) return `Downloading ${what}…`;
  const percent = Math.min(100, Math.round((download.receivedBytes / download.totalBytes) * 100));
  return `Downloading ${what} · ${percent}%`;
}

/** The import dialog's "From Tovrenic" tab: the cloud library, each video importable as a project. */
export function CloudImportTab({ onImported }: Props) {
  const account = useAccount();
  const status = accountStatus(account);
  const [videos, setVideos] = useState<CloudVideoSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [download, setDownload] = useState<Download | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const downloading = useRef<Download | null>(null);

  useEffect(() => {
    void startAccount();
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const listed = await desktopApi.listCloudVideos();
      setVideos(Array.isArray(listed) ? listed.filter(isCloudVideo) : []);
      setError(null);
    } catch (failure) {
      setError(errorText(failure, "Could not load your Tovrenic videos"));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (status === "signedIn") void load();
  }, [status, load]);

  const follow = (next: Download | null) => {
    downloading.current = next;
    setDownload(next);
  };

  // The first import that starts after the click is this tab's; its progress fills the bar.
  useDesktopEvent(onImportStarted, (payload: unknown) => {
    const current = downloading.current;
    if (current && current.projectId === null && isProjectSummary(payload)) follow({ ...current, projectId: payload.id });
  });
  useDesktopEvent(onImportProgress, (payload: unknown) => {
    const current = downloading.current;
    const progress = (payload ?? {}) as Record<string, unknown>;
    if (!current || progress.projectId !== current.projectId || progress.stage !== "downloading") return;
    follow({
      ...current,
      file: typeof progress.file === "string" ? progress.file : null,
      receivedBytes: Number(progress.receivedBytes) || 0,
      totalBytes: Number(progress.totalBytes) || 0,
    });
  });

  const importVideo = async (video: CloudVideoSummary) => {
    setImportError(null);
    follow({ videoId: video.id, projectId: null, file: null, receivedBytes: 0, totalBytes: 0 });
    try {
      const project = await desktopApi.importCloudVideo(video.id);
      if (isProjectSummary(project)) onImported(project);
    } catch (failure) {
      setImportError(errorText(failure, "Could not import the video"));
    } finally {
      follow(null);
    }
  };

  if (status === "checking") return <p className="cloud-import-note">Checking your Tovrenic account…</p>;
  if (status === "signedOut")
    return (
      <div className="cloud-import-signed-out">
        <p>Sign in to import your Tovrenic videos</p>
        <button type="button" onClick={() => void signIn()}>
          Sign in
        </button>
      </div>
    );

  const percent =
    download && download.totalBytes > 0 ? Math.min(100, Math.round((download.receivedBytes / download.totalBytes) * 100)) : undefined;
  return (
    <div className="cloud-import" aria-label="From Tovrenic">
      <div className="cloud-import-actions">
        <button type="button" onClick={() => void load()} disabled={loading}>
          Refresh
        </button>
      </div>
      <LibraryError message={error} />
      <LibraryError message={importError} />
      {download && (
        <div className="cloud-import-progress" role="status" aria-live="polite">
          <progress max={100} value={percent} aria-label="Download progress" />
          <span>{downloadLabel(download)}</span>
        </div>
      )}
      {videos && videos.length === 0 && !error && <p className="library-empty">No videos in your Tovrenic library yet.</p>}
      {videos && videos.length > 0 && (
        <ul className="cloud-import-list">
          {videos.map((video) => (
            <li key={video.id} className="cloud-import-row" data-video-id={video.id}>
              {video.thumbnailUrl && <img className="cloud-import-thumbnail" src={video.thumbnailUrl} alt="" />}
              <div className="cloud-import-facts">
                <strong>{video.title}</strong>
                {video.audience && <span className="cloud-import-badge">{audienceNames[video.audience] ?? video.audience}</span>}
                <span>
                  {formatDuration(video.durationMs)} · {formatDate(video.createdAt)}
                  {video.transcriptStatus === "done" ? " · has transcript" : ""}
                </span>
              </div>
              <button type="button" onClick={() => void importVideo(video)} disabled={download !== null}>
                {download?.videoId === video.id ? "Importing…" : "Import"}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
