import { useEffect, useRef, useState } from "react";
import { accountState, accountStatus, signIn, startAccount, useAccount } from "../../lib/account/account";
import { confirmOrganizationSwitch } from "../../lib/account/organizations";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onUploadProgress, useDesktopEvent } from "../../shell/events";
import { openUrl } from "../../shell/opener";
import { toast } from "../../shell/toast";
import { useDialog } from "../common/useDialog";
import { projectFilePath, type ProjectSummary } from "../library/projectSummary";
import { publishedVideoThumbnail, type ThumbnailMaker } from "./ShareDialog";
import { isUploadProgress, type UploadProgress } from "./shareStages";
import { cloudCopyOf, publishedOf } from "./shareTypes";
import { UploadProgressBar } from "./UploadProgressBar";
import "./sharing.css";

type Fields = { [member: string]: unknown };
const isRecord = (value: unknown): value is Fields => typeof value === "object" && value !== null;
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The cloud video a recording sends its edits to, chosen as the native sync chooses it (any site). */
export interface UpdateTarget {
  kind: "edits" | "replace";
  videoId: string;
  orgId: string | null;
  orgName: string | null;
  // The project's edit revision the cloud last received.
  syncedRevision: number;
}

export function updateTargetOf(project: ProjectSummary): UpdateTarget | null {
  const record = project as unknown as Fields;
  const origin = isRecord(record.origin) ? record.origin : null;
  const edits =
    origin && origin.kind === "cloud" && text(origin.videoId) && text(origin.server)
      ? {
          target: {
            kind: "edits" as const,
            videoId: text(origin.videoId)!,
            orgId: text(origin.orgId),
            orgName: text(origin.orgName),
            syncedRevision: count(origin.syncedRevision),
          },
          time: typeof origin.syncedAt === "number" ? origin.syncedAt : count(record.createdAt),
        }
      : null;
  const copy = cloudCopyOf(project);
  const replace = copy
    ? {
        target: {
          kind: "replace" as const,
          videoId: copy.videoId,
          orgId: copy.orgId ?? null,
          orgName: copy.orgName ?? null,
          syncedRevision: count(copy.editRevision),
        },
        time: count(copy.uploadedAt),
      }
    : null;
  if (edits && replace) return replace.time > edits.time ? replace.target : edits.target;
  return (edits ?? replace)?.target ?? null;
}

export function hasUnsyncedChanges(project: ProjectSummary, target: UpdateTarget): boolean {
  return count(project.editRevision) > target.syncedRevision;
}

interface Props {
  project: ProjectSummary;
  onProject(project: ProjectSummary): void;
  // Draws the frame that becomes a replaced video's thumbnail; tests give their own.
  makeThumbnail?: ThumbnailMaker;
}

type Outcome =
  | { kind: "conflict"; webRevision: number; videoUrl: string }
  | { kind: "synced"; videoUrl: string }
  | { kind: "error"; message: string }
  | { kind: "savedAsNew" };

/** The editor's "Update on Tovrenic" button with its dot, and the dialog it opens. */
export function UpdateOnTovrenic({ project, onProject, makeThumbnail = publishedVideoThumbnail }: Props) {
  const target = updateTargetOf(project);
  const [open, setOpen] = useState(false);
  if (!target) return null;
  const unsynced = hasUnsyncedChanges(project, target);
  return (
    <>
      <button
        type="button"
        className="update-on-tovrenic"
        title={unsynced ? "This recording has changes Tovrenic doesn't have" : "Send this edit to the same Tovrenic video"}
        onClick={() => setOpen(true)}
      >
        {" Update on Tovrenic"}
        {unsynced && <span className="update-dot" role="img" aria-label="Changes not synced" />}
      </button>
      {open && (
        <UpdateDialog project={project} target={target} onProject={onProject} onClose={() => setOpen(false)} makeThumbnail={makeThumbnail} />
      )}
    </>
  );
}

interface DialogProps {
  project: ProjectSummary;
  target: UpdateTarget;
  onProject(project: ProjectSummary): void;
  onClose(): void;
  makeThumbnail: ThumbnailMaker;
}

function UpdateDialog({ project, target, onProject, onClose, makeThumbnail }: DialogProps) {
  const account = useAccount();
  const status = accountStatus(account);
  const published = publishedOf(project);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const root = useRef<HTMLElement>(null);
  useDialog(root, { onClose, canClose: !running, modal: true });

  useEffect(() => {
    void startAccount();
  }, []);

  useDesktopEvent(onUploadProgress, (payload: unknown) => {
    if (running && isUploadProgress(payload) && payload.projectId === project.id) setProgress(payload);
  });

  const videoUrl = published ? assetUrl(projectFilePath(project, published.file)) : null;
  const [videoSize, setVideoSize] = useState<{ width: number; height: number } | null>(null);
  useEffect(() => {
    if (!videoUrl || target.kind !== "replace") return;
    const probe = document.createElement("video");
    probe.preload = "metadata";
    probe.onloadedmetadata = () => setVideoSize({ width: probe.videoWidth, height: probe.videoHeight });
    probe.src = videoUrl;
    return () => {
      probe.onloadedmetadata = null;
    };
  }, [videoUrl, target.kind]);

  const measured = async (): Promise<Record<string, unknown>> => {
    if (target.kind !== "replace" || !videoUrl || !published) return {};
    const frame = await makeThumbnail(videoUrl, published.durationMs);
    if (frame) await desktopApi.writeProjectFile(frame, project.id, "thumbnail.jpg").catch(() => undefined);
    return videoSize?.width && videoSize.height ? { width: videoSize.width, height: videoSize.height } : {};
  };

  const update = async (overwrite: boolean) => {
    setRunning(true);
    setOutcome(null);
    setProgress(null);
    try {
      // A recording of another organization is updated from that organization only.
      if (!(await confirmOrganizationSwitch(accountState().view, target))) return;
      const options = { id: project.id, overwrite, ...(await measured()) };
      const reply = (await desktopApi.syncProject(options)) as unknown as Fields;
      if (isRecord(reply.project)) onProject(reply.project as unknown as ProjectSummary);
      const link = text(reply.videoUrl) ?? "";
      if (reply.status === "conflict") {
        setOutcome({ kind: "conflict", webRevision: count(reply.webRevision), videoUrl: link });
      } else {
        toast.success("Updated on Tovrenic");
        setOutcome({ kind: "synced", videoUrl: link });
      }
    } catch (failure) {
      setOutcome({ kind: "error", message: errorText(failure, "The update failed") });
    } finally {
      setRunning(false);
    }
  };

  const saveAsNew = async () => {
    setRunning(true);
    try {
      const shared = (await desktopApi.uploadPublished({ id: project.id, makePublic: false })) as unknown as ProjectSummary;
      onProject(shared);
      toast.success("Saved as a new video on Tovrenic");
      setOutcome({ kind: "savedAsNew" });
    } catch (failure) {
      setOutcome({ kind: "error", message: errorText(failure, "The upload failed") });
    } finally {
      setRunning(false);
    }
  };

  const blocked = !published
    ? "Publish the video first with Publish latest in the editor toolbar."
    : published.editRevision !== project.editRevision
      ? "You have edited since publishing. Publish latest, then update."
      : null;

  return (
    <div className="share-dialog-backdrop">
      <section className="share-dialog" ref={root} role="dialog" aria-modal="true" aria-label="Update on Tovrenic">
        <header className="share-dialog-header">
          <h2>Update on Tovrenic</h2>
          <button type="button" aria-label="Close" onClick={onClose} disabled={running}>
            ×
          </button>
        </header>
        <p className="share-note">
          {target.kind === "edits"
            ? "Saves this edit as the next version of the video you downloaded. Its share link, comments and views stay."
            : "Replaces the video you shared earlier with this version. Its share link, comments and views stay."}
        </p>
        {blocked ? (
          <p className="share-warning">{blocked}</p>
        ) : status === "checking" ? (
          <p>Checking your Tovrenic account…</p>
        ) : status === "signedOut" ? (
          <div className="share-signed-out">
            <p>Sign in to Tovrenic to update.</p>
            <button type="button" onClick={() => void signIn()}>
              {" Sign in"}
            </button>
          </div>
        ) : outcome?.kind === "conflict" ? (
          <div className="update-conflict" role="alert">
            <p>
              {"This video was edited on Tovrenic after you "}
              {target.kind === "edits" ? "downloaded" : "last updated"}
              {" it. Choose what to keep."}
            </p>
            <div className="share-link-row">
              <button type="button" className="primary" disabled={running} onClick={() => void update(true)}>
                Overwrite the web version
              </button>
              <button type="button" disabled={running} onClick={() => void saveAsNew()}>
                Save as a new video
              </button>
              <button type="button" disabled={running} onClick={onClose}>
                Cancel
              </button>
            </div>
            <a
              href={outcome.videoUrl}
              onClick={(event) => {
                event.preventDefault();
                void openUrl(outcome.videoUrl).catch(() => undefined);
              }}
            >
              See the web version
            </a>
          </div>
        ) : outcome?.kind === "synced" ? (
          <div className="update-done">
            <p role="status">Tovrenic has your latest edit.</p>
            <div className="share-link-row">
              <button type="button" onClick={() => void openUrl(outcome.videoUrl).catch(() => undefined)}>
                {" Open on Tovrenic"}
              </button>
              <button type="button" className="primary" onClick={onClose}>
                Done
              </button>
            </div>
          </div>
        ) : outcome?.kind === "savedAsNew" ? (
          <div className="update-done">
            <p role="status">Saved as a new video on Tovrenic</p>
            <button type="button" className="primary" onClick={onClose}>
              Done
            </button>
          </div>
        ) : (
          <>
            <p>
              {hasUnsyncedChanges(project, target)
                ? "This recording has changes Tovrenic doesn't have yet."
                : "Tovrenic already has this version. Updating sends it again."}
            </p>
            <UploadProgressBar progress={running ? progress : null} />
            <button type="button" className="primary" disabled={running} onClick={() => void update(false)}>
              Update on Tovrenic
            </button>
          </>
        )}
        {outcome?.kind === "error" && (
          <p className="share-message" role="alert">
            {outcome.message}
          </p>
        )}
      </section>
    </div>
  );
}
