// The cloud guide editor's preview, history, export, share and publish dialogs. Every change goes
// straight to the cloud database after pending edits are saved.
import { useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useAccount } from "../../lib/account/account";
import { useLiveQuery } from "../../lib/account/backendClient";
import type { CloudDatabase } from "../../lib/cloud/cloudDatabase";
import type { CloudGuideHost } from "../../lib/cloudGuides/host";
import { cloudErrorText, type CloudGuideRecord } from "../../lib/cloudGuides/records";
import type { SopProblem } from "../../lib/guides/derived";
import { sopStepNumbers } from "../../lib/guides/derived";
import { normalizeSopDocument, type SopDocument } from "../../lib/guides/document";
import { exportDeliveryHooks } from "../guides/exportHooks";
import { desktopApi } from "../../shell/desktopApi";
import { openUrl } from "../../shell/opener";
import { toast } from "../../shell/toast";
import { ExportDialog, type ExportVersion } from "../guides/ExportDialog";
import { SopPublishDialog, type SopPublishBackend } from "../guides/cloud/SopPublishDialog";
import { SopShareDialog, type SopShareBackend } from "../guides/cloud/SopShareDialog";
import { useDialog } from "../common/useDialog";
import { GuideImage, ImageSourceContext } from "./GuideImage";
import { ask } from "../../shell/ask";

function Dialog({ label, children, onClose }: { label: string; children: ReactNode; onClose(): void }) {
  const root = useRef<HTMLDivElement>(null);
  useDialog(root, { onClose, modal: true });
  return (
    <div className="cloud-dialog" ref={root} role="dialog" aria-modal="true" aria-label={label}>
      {children}
    </div>
  );
}

// ---- The guide reader (preview, history) ----

export function GuideReader({ document }: { document: SopDocument }) {
  const numbers = sopStepNumbers(document);
  return (
    <article className="cloud-reader">
      <h1>{document.title}</h1>
      {document.summary && <p>{document.summary}</p>}
      {document.blocks.map((block) => {
        switch (block.kind) {
          case "step":
            return (
              <section key={block.id} className="cloud-reader-step">
                <h3>{`${numbers.get(block.id) ?? ""}. ${block.text}`}</h3>
                {block.note && <p>{block.note}</p>}
                {block.image && !block.imageHidden && <GuideImage assetId={block.image.assetId} className="cloud-block-image" />}
              </section>
            );
          case "header":
            return block.level === 1 ? <h2 key={block.id}>{block.text}</h2> : <h3 key={block.id}>{block.text}</h3>;
          case "callout":
            return (
              <aside key={block.id} className={`cloud-reader-callout cloud-tone-${block.tone}`}>
                {block.text}
              </aside>
            );
          case "text":
            return <p key={block.id}>{block.text}</p>;
          case "image":
            return <GuideImage key={block.id} assetId={block.image.assetId} className="cloud-block-image" alt={block.caption ?? ""} />;
          case "video":
            return <p key={block.id}>{block.caption || "Video"}</p>;
        }
      })}
    </article>
  );
}

export function PreviewOverlay({ document, onClose }: { document: SopDocument; onClose(): void }) {
  const root = useRef<HTMLDivElement>(null);
  useDialog(root, { onClose, modal: true });
  return (
    <div className="cloud-preview" ref={root} role="dialog" aria-modal="true" aria-label="Preview">
      <header className="cloud-row">
        <strong>Preview</strong>
        <span className="sop-muted">· how viewers see the draft</span>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </header>
      <GuideReader document={document} />
    </div>
  );
}

// ---- History ----

interface VersionEntry {
  number: number;
  publishedAt?: number;
  changeNote?: string;
  stepCount?: number;
  live?: boolean;
}

interface HistoryProps {
  client: CloudDatabase;
  sopId: string;
  revision(): number;
  saveFirst(): Promise<void>;
  onRestored(): void;
  onClose(): void;
}

const publishTime = (ms: number | undefined) =>
  typeof ms === "number" ? new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }) : "";

export function HistoryDialog({ client, sopId, revision, saveFirst, onRestored, onClose }: HistoryProps) {
  const versions = useLiveQuery<VersionEntry[]>("sops:versions", { sopId });
  const [viewing, setViewing] = useState<{ number: number; document: SopDocument; urls: Record<string, string> } | null>(null);
  const [busy, setBusy] = useState(false);
  const source = useContext(ImageSourceContext);

  const view = async (number: number) => {
    try {
      const entry = (await client.query<{ document?: unknown; assetUrls?: Record<string, string> } | null>("sops:getVersion", { sopId, number })) ?? null;
      const document = normalizeSopDocument(entry?.document);
      if (!document) throw new Error("The version could not be read.");
      setViewing({ number, document, urls: entry?.assetUrls ?? {} });
    } catch (failure) {
      toast.error(cloudErrorText(failure, "The version could not be read."));
    }
  };
  const restore = async (number: number) => {
    const text = `Copy v${number} into the draft? Your current draft stays in the history once published; unpublished edits are replaced.`;
    if (!(await ask({ title: `Restore v${number}`, text, confirm: "Restore", danger: true }))) return;
    setBusy(true);
    try {
      await saveFirst();
      await client.mutation("sops:restoreVersion", { sopId, number, expectedRevision: revision() });
      toast.success(`Restored v${number} into the draft`);
      onRestored();
    } catch (failure) {
      toast.error(cloudErrorText(failure, "The version could not be restored."));
    } finally {
      setBusy(false);
    }
  };

  const list = Array.isArray(versions.value) ? versions.value : null;
  return (
    <Dialog label="History" onClose={onClose}>
      <h2>History</h2>
      {viewing ? (
        <>
          <button type="button" onClick={() => setViewing(null)}>
            Back to the versions
          </button>
          <ImageSourceContext.Provider value={source && { host: source.host, addressOf: (id) => viewing.urls[id] ?? source.addressOf(id) }}>
            <GuideReader document={viewing.document} />
          </ImageSourceContext.Provider>
        </>
      ) : list === null ? (
        versions.error ? <p className="sop-error">{cloudErrorText(versions.error, "The versions could not be loaded.")}</p> : <span className="cloud-spinner" aria-label="Loading" />
      ) : list.length === 0 ? (
        <p>No versions yet. Publish to save one.</p>
      ) : (
        <ul className="cloud-versions" aria-label="Versions">
          {list.map((entry) => (
            <li key={entry.number}>
              <strong>{`v${entry.number}`}</strong> <span>{publishTime(entry.publishedAt)}</span> {entry.live && <span className="cloud-guide-badge">Live</span>}
              <p>{`${entry.changeNote?.trim() || "No change note"} · ${entry.stepCount ?? 0} steps`}</p>
              <button type="button" onClick={() => void view(entry.number)}>
                View
              </button>
              <button type="button" disabled={busy} onClick={() => void restore(entry.number)}>
                Restore
              </button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" onClick={onClose}>
        Close
      </button>
    </Dialog>
  );
}


// ---- Export ----

interface ExportProps {
  client: CloudDatabase;
  sopId: string;
  record: CloudGuideRecord;
  host: CloudGuideHost;
  saveFirst(): Promise<void>;
  onClose(): void;
}

interface ExportData {
  document?: unknown;
  title?: string;
  version?: number | null;
  assetUrls?: Record<string, string>;
}

/** Saves pending edits, reads the guide's export data from Tovrenic and opens the export menu. */
export function ExportLoader({ client, sopId, record, host, saveFirst, onClose }: ExportProps) {
  const published = record.publishedVersion ?? null;
  const [chosen, setChosen] = useState<ExportVersion>("draft");
  const [data, setData] = useState<{ version: ExportVersion; document: SopDocument; urls: Record<string, string>; number: number | null } | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        // Pending edits belong to the draft; the published version is read as it stands.
        if (chosen === "draft") await saveFirst();
        const reply = await client.query<ExportData>("sops:exportData", { sopId, draft: chosen === "draft" });
        const document = normalizeSopDocument(reply?.document);
        if (!document) throw new Error("The guide could not be read for the export.");
        const number = chosen === "published" ? (typeof reply.version === "number" ? reply.version : published) : null;
        if (live) setData({ version: chosen, document, urls: reply.assetUrls ?? {}, number });
      } catch (failure) {
        toast.error(cloudErrorText(failure, "The export failed. Try again."));
        if (!live) return;
        // A failed read of the published version goes back to the draft already shown.
        if (data) setChosen(data.version);
        else onClose();
      }
    })();
    return () => {
      live = false;
    };
    // Read once per opening and per version chosen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chosen]);
  const webUrl = useAccount().settings?.webUrl;
  if (!data)
    return (
      <Dialog label="Export guide" onClose={onClose}>
        <span className="cloud-spinner" aria-label="Preparing the export" />
      </Dialog>
    );
  const revision = data.version === "published" ? (record.publishedRevision ?? record.revision) : record.revision;
  return (
    <ExportDialog
      document={data.document}
      meta={{ uid: record.uid ?? sopId, revision, publishedVersion: data.number, updatedAt: Date.now() }}
      versions={{
        chosen,
        published,
        unpublishedChanges: published !== null && record.publishedRevision !== record.revision,
        loading: data.version !== chosen,
        choose: setChosen,
      }}
      access={record.access}
      shareToken={record.shareToken ?? undefined}
      origin={webUrl?.replace(/\/+$/, "")}
      imageBytes={async (entry) => {
        const address = data.urls[entry.imageId];
        if (!address) return undefined;
        return new Uint8Array(await (await host.fetchImage(address)).arrayBuffer());
      }}
      hooks={exportDeliveryHooks()}
      onClose={onClose}
    />
  );
}

// ---- Share and publish ----

/** Passes a cloud call's failure on with the text the toasts show. */
async function presented<T>(work: Promise<T>): Promise<T> {
  try {
    return await work;
  } catch (failure) {
    throw new Error(cloudErrorText(failure, ""));
  }
}

interface PublishProps {
  client: CloudDatabase;
  sopId: string;
  record: CloudGuideRecord;
  document: SopDocument;
  revision(): number;
  saveFirst(): Promise<void>;
  onClose(): void;
}

/** Publishes the guide as it is being edited: pending edits first, the note as typed. */
export function PublishDialog({ client, sopId, record, document, revision, saveFirst, onClose }: PublishProps) {
  const backend: SopPublishBackend = {
    publish: (changeNote) =>
      presented(
        (async () => {
          await saveFirst();
          const reply = await client.mutation<{ version: number }>("sops:publish", { sopId, changeNote, expectedRevision: revision() });
          return reply.version;
        })(),
      ),
  };
  return <SopPublishDialog record={record} document={document} backend={backend} noteAsTyped conflictText={null} onClose={onClose} />;
}

interface ShareProps {
  client: CloudDatabase;
  sopId: string;
  record: CloudGuideRecord;
  problems: readonly SopProblem[];
  title: string;
  saveFirst(): Promise<void>;
  onClose(): void;
}

interface Insights {
  viewCount?: number;
  uniqueViewers?: number;
  completedViewers?: number;
  reachedByStep?: number[];
}

/** Shares the guide as it is being edited: every change saves pending edits first and the record is followed live. */
export function ShareDialog({ client, sopId, record, problems, title, saveFirst, onClose }: ShareProps) {
  const webUrl = useAccount().settings?.webUrl ?? "";
  const insights = useLiveQuery<Insights>("sops:insights", { sopId });
  const sensitive = new Set(problems.filter((problem) => problem.level === "warning" && problem.blockId && /sensitive/.test(problem.message)).map((problem) => problem.blockId)).size;
  const saved = <T,>(work: () => Promise<T>) =>
    presented(
      (async () => {
        await saveFirst();
        return work();
      })(),
    );
  const backend: SopShareBackend = {
    setAccess: (change) => saved(() => client.mutation("sops:setAccess", { sopId, ...change })),
    setPassword: (password) => saved(() => client.action("sopPasswords:setPassword", { sopId, password })),
    regenerateLink: () => saved(() => client.mutation("sops:regenerateLink", { sopId })),
    copy: (text) => desktopApi.copyText(text),
    open: (url) => presented(openUrl(url)),
  };

  const stats = insights.value;
  const views = stats?.viewCount ?? 0;
  const unique = stats?.uniqueViewers ?? 0;
  const finished = unique > 0 ? Math.round((100 * (stats?.completedViewers ?? 0)) / unique) : 0;
  const reached = stats?.reachedByStep ?? [];

  return (
    <SopShareDialog
      record={record}
      title={title}
      site={webUrl}
      backend={backend}
      onClose={onClose}
      tokenForm="raw"
      embedTitleEscape="quote"
      resendCurrentAccess
      clearPasswordAfterAttempt
      copyFailureText="Could not copy"
      notice={
        sensitive > 0 && <p className="sop-error">{`${sensitive} ${sensitive === 1 ? "step has" : "steps have"} possible sensitive info to review before sharing.`}</p>
      }
    >
      {views > 0 && (
        <div className="cloud-insights" aria-label="Views">
          <span>{`${views} views`}</span> <span>{`${unique} people`}</span> <span>{`${finished}% finished`}</span>
          {reached.length > 1 && (
            <div className="cloud-insights-bars">
              {reached.map((count, index) => (
                <span key={index} style={{ height: `${Math.max(4, unique > 0 ? (100 * count) / unique : 0)}%` }} title={`Step ${index + 1}`} />
              ))}
            </div>
          )}
        </div>
      )}
    </SopShareDialog>
  );
}
