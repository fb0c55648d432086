import { useCallback, useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import "./sharing.css";

export interface CloudVideoSettings {
  videoId: string;
  title: string;
  description: string;
  public: boolean;
  shareUrl: string | null;
  hasPassword: boolean;
  allowComments: boolean;
  allowReactions: boolean;
  allowDownload: boolean;
  cta: { label: string; url: string } | null;
}

export type CloudVideoState =
  | { status: "none" }
  | { status: "otherSite"; server: string }
  | { status: "otherTenant"; orgId: string | null; orgName: string | null }
  | { status: "gone"; message: string }
  | {
      status: "ready";
      settings: CloudVideoSettings;
      analytics: { views: number; viewers: number; avgPercentWatched: number; completionRate: number } | null;
    };

export type CloudVideoChange =
  | { kind: "details"; title?: string; description?: string }
  | { kind: "permissions"; allowComments?: boolean; allowReactions?: boolean; allowDownload?: boolean }
  | { kind: "cta"; cta: { label: string; url: string } | null }
  | { kind: "visibility"; public: boolean }
  | { kind: "regenerateLink" }
  | { kind: "password"; password: string | null };

interface Props {
  projectId: string;
  hasThumbnail: boolean;
}

// The share settings of a recording's cloud copy: each change is saved on its own and the panel
// shows what the cloud answered.
export function SharePanel({ projectId, hasThumbnail }: Props) {
  const [state, setState] = useState<CloudVideoState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  const load = useCallback(async () => {
    setError(null);
    try {
      setState((await desktopApi.cloudVideoSettings(projectId)) as CloudVideoState);
    } catch (failure) {
      setError(errorText(failure, "The share settings could not be read"));
    }
  }, [projectId]);
  useEffect(() => {
    void load();
  }, [load]);

  const apply = async (change: CloudVideoChange) => {
    setSaving(true);
    setError(null);
    setNotice(null);
    try {
      setState((await desktopApi.updateCloudVideo(projectId, change as never)) as CloudVideoState);
      return true;
    } catch (failure) {
      setError(errorText(failure, "The change was not saved"));
      return false;
    } finally {
      setSaving(false);
    }
  };

  const uploadThumbnail = async () => {
    setSaving(true);
    setError(null);
    try {
      await desktopApi.uploadCloudThumbnail(projectId);
      setNotice("The thumbnail on Tovrenic was replaced");
    } catch (failure) {
      setError(errorText(failure, "The thumbnail was not uploaded"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="share-panel" aria-label="Share settings">
      {error && <p role="alert">{error}</p>}
      {notice && <p role="status">{notice}</p>}
      {!state && !error && <p>Reading the share settings…</p>}
      {state?.status === "none" && <p>This recording is not on Tovrenic yet. Use Share to upload it.</p>}
      {state?.status === "otherSite" && <p>This recording was shared to another Tovrenic site ({state.server}).</p>}
      {state?.status === "otherTenant" && (
        <p>This recording was uploaded to {state.orgName ?? "your Personal account"}. Switch to it to change its settings.</p>
      )}
      {state?.status === "gone" && <p>{state.message}</p>}
      {state?.status === "ready" && (
        <ReadySettings
          key={JSON.stringify(state.settings)}
          state={state}
          saving={saving}
          apply={apply}
          hasThumbnail={hasThumbnail}
          onUploadThumbnail={() => void uploadThumbnail()}
        />
      )}
    </section>
  );
}

interface ReadyProps {
  state: Extract<CloudVideoState, { status: "ready" }>;
  saving: boolean;
  apply(change: CloudVideoChange): Promise<boolean>;
  hasThumbnail: boolean;
  onUploadThumbnail(): void;
}

function ReadySettings({ state, saving, apply, hasThumbnail, onUploadThumbnail }: ReadyProps) {
  const { settings, analytics } = state;
  const [title, setTitle] = useState(settings.title);
  const [description, setDescription] = useState(settings.description);
  const [password, setPassword] = useState("");
  const [label, setLabel] = useState(settings.cta?.label ?? "");
  const [url, setUrl] = useState(settings.cta?.url ?? "");

  const saveDetails = () => {
    const change: CloudVideoChange = { kind: "details" };
    if (title !== settings.title) change.title = title;
    if (description !== settings.description) change.description = description;
    if (change.title !== undefined || change.description !== undefined) void apply(change);
  };
  const saveCta = () => {
    const cleared = label.trim() === "" && url.trim() === "";
    void apply({ kind: "cta", cta: cleared ? null : { label, url } });
  };

  return (
    <>
      <fieldset disabled={saving}>
        <legend>Details</legend>
        <label>
          Title <input value={title} maxLength={200} onChange={(e) => setTitle(e.target.value)} onBlur={saveDetails} />
        </label>
        <label>
          Description <textarea value={description} onChange={(e) => setDescription(e.target.value)} onBlur={saveDetails} />
        </label>
      </fieldset>
      <fieldset disabled={saving}>
        <legend>Link</legend>
        <label>
          <input
            type="checkbox"
            aria-label="Public link"
            checked={settings.public}
            onChange={(e) => void apply({ kind: "visibility", public: e.target.checked })}
          />
          Anyone with the link can watch
        </label>
        {settings.shareUrl && <input className="share-link" readOnly aria-label="Share link" value={settings.shareUrl} />}
        <button type="button" onClick={() => void apply({ kind: "regenerateLink" })}>
          Make a new link
        </button>
      </fieldset>
      <fieldset disabled={saving}>
        <legend>Password</legend>
        <p>{settings.hasPassword ? "Viewers need a password." : "No password."}</p>
        <label>
          New password <input type="password" aria-label="New password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <div className="share-link-row">
          <button
            type="button"
            onClick={async () => {
              if (await apply({ kind: "password", password })) setPassword("");
            }}
          >
            Set password
          </button>
          {settings.hasPassword && (
            <button type="button" onClick={() => void apply({ kind: "password", password: null })}>
              Remove password
            </button>
          )}
        </div>
      </fieldset>
      <fieldset disabled={saving}>
        <legend>Call to action</legend>
        <label>
          Button label <input value={label} maxLength={80} onChange={(e) => setLabel(e.target.value)} />
        </label>
        <label>
          Link <input value={url} onChange={(e) => setUrl(e.target.value)} placeholder="https://" />
        </label>
        <button type="button" onClick={saveCta}>
          Save button
        </button>
      </fieldset>
      <fieldset disabled={saving}>
        <legend>Viewers may</legend>
        {(
          [
            ["allowComments", "Comment"],
            ["allowReactions", "React"],
            ["allowDownload", "Download"],
          ] as const
        ).map(([key, text]) => (
          <label key={key}>
            <input type="checkbox" checked={settings[key]} onChange={(e) => void apply({ kind: "permissions", [key]: e.target.checked })} />
            {text}
          </label>
        ))}
      </fieldset>
      <fieldset disabled={saving || !hasThumbnail}>
        <legend>Thumbnail</legend>
        <button type="button" onClick={onUploadThumbnail}>
          Use this recording's thumbnail on Tovrenic
        </button>
      </fieldset>
      {analytics && (
        <p className="share-note">
          {analytics.views} views · {analytics.viewers} viewers · {analytics.avgPercentWatched}% watched on average ·{" "}
          {analytics.completionRate}% finished
        </p>
      )}
    </>
  );
}
