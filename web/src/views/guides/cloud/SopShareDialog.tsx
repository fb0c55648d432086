// The dialog that decides who opens the guide's published version: private, a link, or a link
// with a password; the link itself with its embed code, and the switches for embedding and
// download. One change at a time, each followed by a fresh read of the guide where the screen
// does not follow it live.
import { useState, type ReactNode } from "react";
import {
  sopAccessToast,
  sopEmbedCode,
  sopShareUrl,
  type CloudSopRecord,
  type EmbedTitleEscape,
  type ShareTokenForm,
  type SopAccess,
} from "../../../lib/guides/cloudPublish";
import type { SiteStatus } from "../useSopUpload";
import { errorText } from "../../../shell/errorText";
import { toast } from "../../../shell/toast";
import { Icon } from "../../common/icons";
import { CloudDialog } from "./CloudDialog";
import { ask } from "../../../shell/ask";

/** The cloud calls of the dialog; a failure rejects with the error whose text the toast shows. */
export interface SopShareBackend {
  setAccess(change: { access: SopAccess; allowEmbed?: boolean; allowDownload?: boolean }): Promise<unknown>;
  setPassword(password: string | null): Promise<unknown>;
  regenerateLink(): Promise<unknown>;
  /** Reads the record again after a change; left out where the screen follows it live. */
  reload?(): Promise<void>;
  copy(text: string): Promise<unknown>;
  open(url: string): Promise<unknown>;
}

interface Props {
  record: CloudSopRecord;
  title: string;
  site: string;
  backend: SopShareBackend;
  onClose(): void;
  /** The site's guide status where it is known; "off" shows a notice instead of the link. */
  siteStatus?: SiteStatus;
  /** The draft changed since its last upload. */
  localChanges?: boolean;
  tokenForm?: ShareTokenForm;
  embedTitleEscape?: EmbedTitleEscape;
  /** Choosing the access the guide already has sends it again. */
  resendCurrentAccess?: boolean;
  /** The password field is cleared after every attempt, failed or not, not only after a set password. */
  clearPasswordAfterAttempt?: boolean;
  copyFailureText?: string;
  /** Shown under the description. */
  notice?: ReactNode;
  /** Shown at the end of the dialog. */
  children?: ReactNode;
}

export const minPassword = 8;
export const maxPassword = 128;

const accessChoices: { access: SopAccess; label: string }[] = [
  { access: "private", label: "Private" },
  { access: "link", label: "Anyone with the link" },
  { access: "password", label: "Anyone with the link and password" },
];

const siteOffText =
  "SOPs aren't turned on for your Tovrenic site yet, so the link would not open. Turn on SOPs (NEXT_PUBLIC_FEATURE_SOP) for the site, then share it.";

interface SwitchProps {
  label: string;
  hint: string;
  checked: boolean;
  disabled: boolean;
  spinner: ReactNode;
  onChange(on: boolean): void;
}

function Switch({ label, hint, checked, disabled, spinner, onChange }: SwitchProps) {
  return (
    <label className="sop-cloud-switch">
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>
        <strong>{label}</strong> <small>{hint}</small> {spinner}
      </span>
    </label>
  );
}

export function SopShareDialog({
  record,
  title,
  site,
  backend,
  onClose,
  siteStatus,
  localChanges = false,
  tokenForm = "encoded",
  embedTitleEscape = "attribute",
  resendCurrentAccess = false,
  clearPasswordAfterAttempt = false,
  copyFailureText = "Could not copy to the clipboard",
  notice,
  children,
}: Props) {
  const [working, setWorking] = useState<string | null>(null);
  const [password, setPasswordText] = useState("");
  const busy = working !== null;
  const link = sopShareUrl(site, record.shareToken, tokenForm);
  const embed = sopEmbedCode(link, title, embedTitleEscape);

  async function change(what: string, action: () => Promise<unknown>, success?: string): Promise<boolean> {
    if (busy) return false;
    setWorking(what);
    try {
      await action();
      if (success) toast.success(success);
      return true;
    } catch (failure) {
      toast.error(errorText(failure, "That didn't work. Try again.") || "That didn't work. Try again.");
      return false;
    } finally {
      await backend.reload?.().catch(() => undefined);
      setWorking(null);
    }
  }

  const chooseAccess = (access: SopAccess) => {
    if ((access === record.access && !resendCurrentAccess) || (access === "password" && !record.hasPassword)) return;
    void change(`access-${access}`, () => backend.setAccess({ access }), sopAccessToast(access, record));
  };

  const sendPassword = async (what: string, value: string | null, success: string) => {
    const done = await change(what, () => backend.setPassword(value), success);
    if (clearPasswordAfterAttempt || (done && value !== null)) setPasswordText("");
  };

  const submitPassword = async () => {
    if (password.length < minPassword) return;
    await sendPassword("password", password, "Password set · password access is on");
  };

  const copy = async (text: string, success: string) => {
    try {
      await backend.copy(text);
      toast.success(success);
    } catch {
      toast.error(copyFailureText);
    }
  };

  const openLink = async () => {
    try {
      await backend.open(link);
    } catch (failure) {
      toast.error(errorText(failure, "Could not open the link") || "Could not open the link");
    }
  };

  const close = () => {
    setPasswordText("");
    onClose();
  };

  const spinner = (what: string) => working === what && <Icon name="spinner" spin />;
  const published = record.publishedVersion !== undefined ? ` (v${record.publishedVersion})` : "";

  return (
    <CloudDialog title="Share guide" description={`People with access see the latest published version${published}.`} busy={busy} onClose={close}>
      {localChanges && <p className="sop-cloud-note">Edits on this computer since your last upload aren't shared until you publish them.</p>}
      {notice}
      <fieldset className="sop-cloud-access" disabled={busy}>
        <legend>Who can open it</legend>
        {accessChoices.map(({ access, label }) => {
          const hint =
            access === "private"
              ? "Only you, signed in."
              : access === "link"
                ? "No sign-in needed. The link is hard to guess."
                : record.hasPassword
                  ? "Viewers enter the password once per 12 hours."
                  : "Set a password below first.";
          return (
            <label key={access} className="sop-cloud-choice">
              <input
                type="radio"
                name="sop-access"
                checked={record.access === access}
                disabled={access === "password" && !record.hasPassword}
                onChange={() => chooseAccess(access)}
                onClick={() => resendCurrentAccess && record.access === access && chooseAccess(access)}
              />
              <span>
                <strong>{label}</strong> {spinner(`access-${access}`)}
                <small>{hint}</small>
              </span>
            </label>
          );
        })}
      </fieldset>
      <div className="sop-cloud-password">
        <input
          type="password"
          aria-label="Password"
          placeholder={record.hasPassword ? "New password" : "Password (8+ characters)"}
          value={password}
          maxLength={maxPassword}
          disabled={busy}
          onChange={(event) => setPasswordText(event.target.value.slice(0, maxPassword))}
          onKeyDown={(event) => event.key === "Enter" && void submitPassword()}
        />
        <button type="button" disabled={busy || password.length < minPassword} onClick={() => void submitPassword()}>
          {spinner("password")}
          {record.hasPassword ? "Change" : "Set password"}
        </button>
        {record.hasPassword && (
          <button type="button" disabled={busy} onClick={() => void sendPassword("remove-password", null, "Password removed")}>
            {spinner("remove-password")}
            Remove
          </button>
        )}
      </div>
      {record.access !== "private" && siteStatus === "off" && <p className="sop-cloud-note">{siteOffText}</p>}
      {record.access !== "private" && link !== "" && siteStatus !== "off" && (
        <div className="sop-cloud-link">
          <div className="sop-cloud-row">
            <input aria-label="Share link" readOnly value={link} onFocus={(event) => event.target.select()} />
            <button type="button" onClick={() => void copy(link, "Link copied")}>
              Copy
            </button>
            <button type="button" aria-label="Open the link" title="Open the link" onClick={() => void openLink()}>
              <Icon name="link" />
            </button>
          </div>
          <Switch
            label="Allow embedding"
            hint="in other sites (iframe)"
            checked={record.allowEmbed}
            disabled={busy}
            spinner={spinner("embed")}
            onChange={(on) => void change("embed", () => backend.setAccess({ access: record.access, allowEmbed: on }))}
          />
          {record.allowEmbed && (
            <button type="button" className="sop-cloud-embed" aria-label="Embed code" title="Copy the embed code" onClick={() => void copy(embed, "Embed code copied")}>
              <code>{embed}</code>
            </button>
          )}
          <Switch
            label="Allow download"
            hint="of the guide (PDF and other formats)"
            checked={record.allowDownload}
            disabled={busy}
            spinner={spinner("download")}
            onChange={(on) => void change("download", () => backend.setAccess({ access: record.access, allowDownload: on }))}
          />
          <button
            type="button"
            disabled={busy}
            onClick={async () => {
              const text = "Make a new link? The current link stops working for everyone.";
              if (await ask({ title: "Make a new link", text, confirm: "Make a new link", danger: true }))
                void change("regenerate", () => backend.regenerateLink(), "New link made");
            }}
          >
            {spinner("regenerate")}
            Make a new link
          </button>
        </div>
      )}
      {children}
    </CloudDialog>
  );
}
