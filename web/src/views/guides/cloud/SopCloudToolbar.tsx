// The review screen's cloud toolbar for a draft with a cloud copy: its publish status, an article
// draft on sites with documentation, and the Share and Publish dialogs, all read from and sent to
// the cloud guide through the native half.
import { useCallback, useEffect, useRef, useState } from "react";
import { accountStatus, loadCloudSettings, signIn, tenantKey, useAccount } from "../../../lib/account/account";
import { libraryMismatch } from "../../../lib/account/organizations";
import {
  normalizeCloudSop,
  siteFeatures,
  sopArticleDraftUrl,
  sopPublishStatus,
  type CloudSopRecord,
} from "../../../lib/guides/cloudPublish";
import type { SopDocument } from "../../../lib/guides/document";
import { sopHasLocalChanges, type SopCloudLink } from "../../../lib/guides/upload";
import { desktopApi } from "../../../shell/desktopApi";
import type { JsonObject } from "../../../shell/records";
import { errorText } from "../../../shell/errorText";
import { openUrl } from "../../../shell/opener";
import { toast } from "../../../shell/toast";
import { Icon } from "../../common/icons";
import type { SiteStatus } from "../useSopUpload";
import { SopPublishDialog, type SopPublishBackend } from "./SopPublishDialog";
import { SopShareDialog, type SopShareBackend } from "./SopShareDialog";
import "./cloud.css";

interface Props {
  document: SopDocument;
  link: SopCloudLink | null;
  site: SiteStatus;
  upload(): Promise<SopCloudLink | null>;
  disabled: boolean;
}

type Open = "share" | "publish" | null;

export function SopCloudToolbar({ document, link, site, upload, disabled }: Props) {
  const account = useAccount();
  const status = accountStatus(account);
  const view = account.view;
  const [record, setRecord] = useState<CloudSopRecord | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const [docs, setDocs] = useState(false);
  const [webUrl, setWebUrl] = useState(account.settings?.webUrl ?? "");
  const linkRef = useRef(link);
  linkRef.current = link;
  const signedIn = status === "signedIn";
  const sopId = link?.sopId ?? "";
  const organization = tenantKey(view);

  useEffect(() => {
    if (account.settings?.webUrl) setWebUrl(account.settings.webUrl);
    else void loadCloudSettings().then((settings) => settings && setWebUrl(settings.webUrl), () => undefined);
  }, [account.settings?.webUrl]);

  useEffect(() => {
    let live = true;
    void siteFeatures(webUrl).then((features) => live && setDocs(features?.docs === true));
    return () => {
      live = false;
    };
  }, [webUrl]);

  const openRef = useRef<Open>(null);
  openRef.current = open;

  const reload = useCallback(async () => {
    const id = linkRef.current?.sopId;
    if (!id) return;
    try {
      const next = normalizeCloudSop(await desktopApi.editorSopCall("get", { sopId: id }));
      if (linkRef.current?.sopId === id) setRecord(next);
    } catch {
      // An open dialog keeps what it shows (and what was typed in it) through a failed read.
      if (linkRef.current?.sopId === id && openRef.current === null) setRecord(null);
    }
  }, []);

  // Another guide, account or tenant forgets the record; a new revision of the same guide (an
  // upload, also the one "Update and publish" makes) reads it again with the dialogs left open.
  const identity = `${signedIn}\n${sopId}\n${organization}`;
  const recordFor = useRef(identity);
  useEffect(() => {
    if (recordFor.current !== identity) {
      recordFor.current = identity;
      setRecord(null);
    }
    if (signedIn && sopId) void reload();
  }, [identity, signedIn, sopId, link?.revision, reload]);

  if (!link) return null;
  if (signedIn && libraryMismatch(view, { orgId: link.orgId ?? null })) return null;
  if (status !== "signedIn") {
    if (!view) return null;
    return (
      <div className="sop-cloud-toolbar">
        <button type="button" disabled={status === "checking"} onClick={() => void signIn()}>
          {status === "checking" && <Icon name="spinner" spin />}
          Sign in to Tovrenic
        </button>
      </div>
    );
  }
  if (!record || record._id !== link.sopId) return null;

  const localChanges = sopHasLocalChanges(document, link);
  const remoteChanges = record.revision !== link.revision;
  const publishStatus = sopPublishStatus(record, localChanges);
  const call = (name: string, args: Record<string, unknown>) => desktopApi.editorSopCall(name, { sopId: link.sopId, ...args } as JsonObject);

  const publishBackend: SopPublishBackend = {
    reload,
    publish: async (changeNote) => {
      let current = linkRef.current ?? link;
      if (sopHasLocalChanges(document, current)) {
        const uploaded = await upload();
        if (!uploaded) return null;
        current = uploaded;
      }
      const args: Record<string, unknown> = { sopId: current.sopId, expectedRevision: current.revision };
      if (changeNote) args.changeNote = changeNote;
      const reply = (await desktopApi.editorSopCall("publish", args as JsonObject)) as { version?: unknown } | null;
      return typeof reply?.version === "number" ? reply.version : (record.publishedVersion ?? 0) + 1;
    },
  };

  const shareBackend: SopShareBackend = {
    reload,
    setAccess: (change) => call("setAccess", change),
    setPassword: (password) => call("setPassword", { password }),
    regenerateLink: () => call("regenerateLink", {}),
    copy: (text) => desktopApi.copyText(text),
    open: (url) => openUrl(url),
  };

  const show = (which: Open) => {
    void reload();
    setOpen(which);
  };

  const openArticle = async () => {
    try {
      await openUrl(sopArticleDraftUrl(webUrl, link.sopId));
    } catch (failure) {
      toast.error(errorText(failure, "Could not open the link") || "Could not open the link");
    }
  };

  return (
    <div className="sop-cloud-toolbar">
      <span className="sop-cloud-status" data-pending={publishStatus.pending ? "" : undefined} role="status">
        {publishStatus.pending && <span className="sop-cloud-dot" aria-hidden="true" />}
        {publishStatus.text}
      </span>
      {docs && (
        <button type="button" disabled={disabled} onClick={() => void openArticle()}>
          Article draft
        </button>
      )}
      <button type="button" disabled={disabled} title={record.access === "private" ? "Private" : "Shared"} onClick={() => show("share")}>
        <Icon name={record.access === "private" ? "user" : "link"} />
        Share
      </button>
      <button type="button" className="sop-upload" disabled={disabled} onClick={() => show("publish")}>
        Publish
      </button>
      {open === "share" && (
        <SopShareDialog
          record={record}
          title={document.title}
          site={webUrl}
          siteStatus={site}
          localChanges={localChanges}
          backend={shareBackend}
          onClose={() => setOpen(null)}
        />
      )}
      {open === "publish" && (
        <SopPublishDialog
          record={record}
          document={document}
          localChanges={localChanges}
          remoteChanges={remoteChanges}
          backend={publishBackend}
          onClose={() => setOpen(null)}
        />
      )}
    </div>
  );
}
