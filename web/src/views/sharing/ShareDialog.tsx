import { useEffect, useRef, useState } from "react";
import { seekTo } from "../../lib/export/media";
import { accountState, activeOrganization, signIn, startAccount, useAccount, type AccountView } from "../../lib/account/account";
import { confirmOrganizationSwitch } from "../../lib/account/organizations";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { openUrl } from "../../shell/opener";
import { errorText } from "../../shell/errorText";
import { onUploadProgress, useDesktopEvent } from "../../shell/events";
import { formatDate, formatDuration, formatSize, projectFilePath, type ProjectSummary } from "../library/projectSummary";
import { isUploadProgress, type UploadProgress } from "./shareStages";
import { cloudCopyOf, publishedOf } from "./shareTypes";
import { useDialog } from "../common/useDialog";
import { UploadProgressBar } from "./UploadProgressBar";
import "./sharing.css";

export type ThumbnailMaker = (videoUrl: string, durationMs: number) => Promise<Blob | null>;

interface Props {
  project: ProjectSummary;
  onProject(project: ProjectSummary): void;
  onClose(): void;
  // Draws the frame that becomes the project's thumbnail; tests give their own.
  makeThumbnail?: ThumbnailMaker;
}

// A video that neither loads nor seeks within this time gives no thumbnail.
const thumbnailTimeLimitMs = 10_000;

type CopyState = "idle" | "copied" | "failed";

export function signedInLine(view: AccountView | null): string {
  if (!view?.signedIn) return "";
  const who = view.email || view.name || "your Tovrenic account";
  const active = view.organizationsEnabled && (view.organizations?.length ?? 0) > 0 ? activeOrganization(view) : null;
  return active ? `Signed in as ${who} · uploads go to ${active.name}` : `Signed in as ${who}`;
}

// One frame of the published video, at most 1280 pixels wide, as JPEG; nothing when it cannot be drawn.
export async function publishedVideoThumbnail(url: string, durationMs: number): Promise<Blob | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), thumbnailTimeLimitMs)));
  try {
    return await Promise.race([drawnFrame(url, durationMs), late]);
  } finally {
    clearTimeout(timer);
  }
}

async function drawnFrame(url: string, durationMs: number): Promise<Blob | null> {
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  video.src = url;
  try {
    await new Promise<void>((resolve, reject) => {
      video.onloadeddata = () => resolve();
      video.onerror = () => reject(new Error("The video did not load"));
    });
    await seekTo(video, Math.min(1, (durationMs / 1000) * 0.1));
    if (!video.videoWidth || !video.videoHeight) return null;
    const scale = Math.min(1, 1280 / video.videoWidth);
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(video.videoWidth * scale);
    canvas.height = Math.round(video.videoHeight * scale);
    canvas.getContext("2d")?.drawImage(video, 0, 0, canvas.width, canvas.height);
    return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.85));
  } catch {
    return null;
  } finally {
    video.removeAttribute("src");
    video.load();
  }
}

export function ShareDialog({ project, onProject, onClose, makeThumbnail = publishedVideoThumbnail }: Props) {
  const account = useAccount();
  const view = account.view;
  const [uploaded, setUploaded] = useState<ProjectSummary | null>(null);
  const published = publishedOf(project);
  const copy = cloudCopyOf(uploaded ?? project);
  const [title, setTitle] = useState(project.title);
  const [makePublic, setMakePublic] = useState(true);
  const [uploading, setUploading] = useState(false);
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [copyState, setCopyState] = useState<CopyState>("idle");
  const [videoSize, setVideoSize] = useState<{ width: number; height: number } | null>(null);
  const root = useRef<HTMLElement>(null);
  useDialog(root, { onClose, canClose: !uploading, modal: true });

  useDesktopEvent(onUploadProgress, (payload: unknown) => {
    if (uploading && isUploadProgress(payload) && payload.projectId === project.id) setProgress(payload);
  });

  useEffect(() => {
    void startAccount();
  }, []);

  const videoUrl = published ? assetUrl(projectFilePath(project, published.file)) : null;
  useEffect(() => {
    if (!videoUrl) return;
    const probe = document.createElement("video");
    probe.preload = "metadata";
    probe.onloadedmetadata = () => setVideoSize({ width: probe.videoWidth, height: probe.videoHeight });
    probe.src = videoUrl;
    return () => {
      probe.onloadedmetadata = null;
    };
  }, [videoUrl]);

  const copyLink = async (link: string) => {
    try {
      await desktopApi.copyText(link);
      setCopyState("copied");
    } catch {
      setCopyState("failed");
    }
  };

  const upload = async () => {
    if (!published) return;
    if (copy && !(await confirmOrganizationSwitch(accountState().view, copy))) return;
    setUploading(true);
    setMessage(null);
    setProgress(null);
    try {
      const trimmed = title.trim();
      if (trimmed && trimmed !== project.title) await desktopApi.renameProject(project.id, trimmed);
      if (videoUrl) {
        const frame = await makeThumbnail(videoUrl, published.durationMs);
        if (frame) await desktopApi.writeProjectFile(frame, project.id, "thumbnail.jpg").catch(() => undefined);
      }
      const options: Record<string, unknown> = { id: project.id, makePublic };
      if (videoSize?.width && videoSize.height) {
        options.width = videoSize.width;
        options.height = videoSize.height;
      }
      const updated = (await desktopApi.uploadPublished(options)) as ProjectSummary;
      setUploaded(updated);
      onProject(updated);
      setMessage("Shared on Tovrenic");
      const link = cloudCopyOf(updated)?.shareUrl;
      if (link) await copyLink(link);
    } catch (failure) {
      setMessage(errorText(failure, "The upload failed"));
    } finally {
      setUploading(false);
    }
  };

  const active = view ? activeOrganization(view) : null;
  const otherTenant = copy && (copy.orgId ?? null) !== (view?.organizationsEnabled ? (active?.id ?? null) : null);

  return (
    <div className="share-dialog-backdrop">
      <section className="share-dialog" ref={root} role="dialog" aria-modal="true" aria-label="Share on Tovrenic">
        <header className="share-dialog-header">
          <h2>Share on Tovrenic</h2>
          <button type="button" aria-label="Close" onClick={onClose} disabled={uploading}>
            ×
          </button>
        </header>
        <p className="share-note">Uploads only the published video. Your recording and edits stay on this computer.</p>
        {!published ? (
          <p>
            Publish the video first with <strong>Publish latest</strong> in the editor toolbar. That renders the finished file on this
            computer.
          </p>
        ) : (
          <>
            <div className="share-published">
              <strong>Published video</strong> {formatDuration(published.durationMs)}
              {published.sizeBytes ? ` · ${formatSize(published.sizeBytes)}` : ""}
              {published.createdAt ? ` · ${formatDate(published.createdAt)}` : ""}
            </div>
            {published.editRevision !== project.editRevision && (
              <p className="share-warning">
                You have edited since publishing. Publish again to share the latest edits, or share this version.
              </p>
            )}
            {copy && (
              <div className="share-copy">
                <p>{copy.editRevision === published.editRevision ? "This version is on Tovrenic" : "An earlier version is on Tovrenic"}</p>
                <div className="share-link-row">
                  <input className="share-link" readOnly value={copy.shareUrl} aria-label="Share link" onFocus={(e) => e.currentTarget.select()} />
                  <button type="button" onClick={() => void copyLink(copy.shareUrl)}>
                    Copy link
                  </button>
                  <button type="button" onClick={() => void openUrl(copy.shareUrl).catch(() => undefined)}>
                    Open
                  </button>
                </div>
                {copyState === "copied" && <p role="status">Link copied</p>}
                {copyState === "failed" && <p role="alert">Copy failed. Select the link and copy it instead.</p>}
                {otherTenant && (
                  <p className="share-warning">
                    Uploaded to {copy.orgName ?? "your Personal account"}. You are in {active?.name ?? "your Personal account"}.
                  </p>
                )}
              </div>
            )}
            {view?.signedIn ? (
              <>
                <p className="share-account">{signedInLine(view)}</p>
                <label className="share-field">
                  Title
                  <input value={title} maxLength={200} disabled={uploading} onChange={(event) => setTitle(event.target.value)} />
                </label>
                <label className="share-switch">
                  <input type="checkbox" checked={makePublic} disabled={uploading} onChange={(event) => setMakePublic(event.target.checked)} />
                  Create a share link
                </label>
                <p className="share-note">
                  Anyone with the link can watch. Off keeps it private in your library.
                  {active ? " In an organization it starts as Only me; share it with teammates afterwards." : ""}
                </p>
                <UploadProgressBar progress={uploading ? progress : null} />
                <button type="button" className="primary" disabled={uploading} onClick={() => void upload()}>
                  {copy ? "Upload again" : "Upload to Tovrenic"}
                </button>
              </>
            ) : (
              <div className="share-signed-out">
                <p>Sign in to Tovrenic to upload.</p>
                <button type="button" onClick={() => void signIn()}>
                  Sign in
                </button>
              </div>
            )}
          </>
        )}
        {message && (
          <p className="share-message" role={message === "Shared on Tovrenic" ? "status" : "alert"}>
            {message}
          </p>
        )}
      </section>
    </div>
  );
}
