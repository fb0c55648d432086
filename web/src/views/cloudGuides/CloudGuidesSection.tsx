// The library's "On Tovrenic" section: the guides of the active account or organization, read
// live from the cloud database, with tabs, search and a menu per guide.
import { useState, type ReactNode } from "react";
import { useAccount } from "../../lib/account/account";
import { useBackend, useLiveQuery } from "../../lib/account/backendClient";
import {
  accessBadge,
  cloudErrorText,
  cloudShareUrl,
  guidesShown,
  stepCountText,
  timeSince,
  versionLabel,
  type CloudGuideSummary,
  type GuideTab,
} from "../../lib/cloudGuides/records";
import { desktopApi } from "../../shell/desktopApi";
import { toast } from "../../shell/toast";
import { Icon } from "../common/icons";
import { CloudGates, CloudLoadError } from "./CloudGate";
import "./cloudGuides.css";
import { ask } from "../../shell/ask";
import { tabIndexOf, tabListKeys } from "../common/rovingFocus";

interface Props {
  onOpen(sopId: string): void;
  /** The import control shown in the section's header. */
  importButton?: ReactNode;
}

export function CloudGuidesSection({ onOpen, importButton }: Props) {
  return (
    <section className="cloud-guides" aria-label="On Tovrenic">
      <header className="library-header">
        <h2>On Tovrenic</h2>
      </header>
      <CloudGates reason="to see, edit and share the guides on Tovrenic">
        <CloudGuideList onOpen={onOpen} importButton={importButton} />
      </CloudGates>
    </section>
  );
}

function CloudGuideList({ onOpen, importButton }: Props) {
  const [attempt, setAttempt] = useState(0);
  return <LiveGuideList key={attempt} onOpen={onOpen} importButton={importButton} onRetry={() => setAttempt((count) => count + 1)} />;
}

function LiveGuideList({ onOpen, importButton, onRetry }: Props & { onRetry(): void }) {
  const backend = useBackend();
  const { value, error, unavailable } = useLiveQuery<CloudGuideSummary[]>("sops:list");
  const [tab, setTab] = useState<GuideTab>("active");
  const [search, setSearch] = useState("");
  const [creating, setCreating] = useState(false);

  const create = async () => {
    if (!backend || creating) return;
    setCreating(true);
    try {
      const reply = await backend.client.mutation<{ sopId: string }>("sops:create", {});
      onOpen(reply.sopId);
    } catch (failure) {
      toast.error(cloudErrorText(failure, "The guide could not be created."));
    } finally {
      setCreating(false);
    }
  };

  if (error) return <CloudLoadError what="your guides" error={error} onRetry={onRetry} />;
  const guides = Array.isArray(value) ? value : undefined;
  const shown = guides ? guidesShown(guides, tab, search) : [];

  return (
    <div className="cloud-guide-list">
      <div className="cloud-guide-bar">
        <div role="tablist" aria-label="Guides" onKeyDown={tabListKeys}>
          {(["active", "archived"] as const).map((entry) => (
            <button key={entry} type="button" role="tab" aria-selected={tab === entry} tabIndex={tabIndexOf(tab === entry)} onClick={() => setTab(entry)}>
              {entry === "active" ? "Active" : "Archived"}
            </button>
          ))}
        </div>
        <input type="search" aria-label="Search guides on Tovrenic" placeholder="Search" value={search} onChange={(event) => setSearch(event.target.value)} />
        {/* The import into the cloud goes here. */}
        {importButton}
        <button type="button" className="cloud-primary" disabled={creating} onClick={() => void create()}>
          New guide
        </button>
      </div>
      {guides === undefined ? (
        unavailable ? (
          <div className="cloud-gate" role="status">
            <p>{unavailable}</p>
          </div>
        ) : (
          <div className="cloud-gate" role="status" aria-busy="true">
            <span className="cloud-spinner" aria-hidden="true" />
          </div>
        )
      ) : shown.length === 0 ? (
        guides.length > 0 ? (
          <div className="cloud-empty">
            <h3>No guides match</h3>
            <p>Try another search.</p>
          </div>
        ) : (
          <div className="cloud-empty">
            <h3>Write your first guide</h3>
            <p>Start blank and paste screenshots, or capture steps with Tovrenic Desktop.</p>
          </div>
        )
      ) : (
        <ul className="cloud-guide-cards" aria-label="Cloud guides">
          {shown.map((guide) => (
            <GuideCard key={guide._id} guide={guide} onOpen={onOpen} />
          ))}
        </ul>
      )}
    </div>
  );
}

function GuideCard({ guide, onOpen }: { guide: CloudGuideSummary; onOpen(sopId: string): void }) {
  const backend = useBackend();
  const webUrl = useAccount().settings?.webUrl ?? "";
  const [menu, setMenu] = useState(false);
  const title = guide.title?.trim() || "Untitled guide";
  const archived = guide.status === "archived";
  const isPrivate = (guide.access ?? "private") === "private";

  const act = (action: () => Promise<string | null>) => async () => {
    setMenu(false);
    try {
      const done = await action();
      if (done) toast.success(done);
    } catch (failure) {
      toast.error(cloudErrorText(failure, "That didn't work. Try again."));
    }
  };
  const call = async (name: string, args: Record<string, unknown>) => {
    if (!backend) throw new Error("That didn't work. Try again.");
    await backend.client.mutation(name, args);
  };

  return (
    <li className="cloud-guide-card" data-sop-id={guide._id}>
      {/* Named by what it shows, the title first; the badge sits over the cover wherever it comes. */}
      <button type="button" className="cloud-guide-open" onClick={() => onOpen(guide._id)}>
        <span className="tv-visually-hidden">Open</span>{" "}
        {guide.coverUrl ? <img className="cloud-guide-cover" src={guide.coverUrl} alt="" /> : <span className="cloud-guide-cover" aria-hidden="true" />}
        <span className="cloud-guide-facts">
          <h3>{title}</h3>
          <p>{guide.summary?.trim() || "No description yet"}</p>
          <p className="cloud-guide-meta">
            <span>{stepCountText(guide.stepCount ?? 0)}</span>
            <span>{versionLabel(guide)}</span>
            {!isPrivate && <span>{`${guide.viewCount ?? 0} ${guide.viewCount === 1 ? "view" : "views"}`}</span>}
            {typeof guide.updatedAt === "number" && <span>{timeSince(guide.updatedAt)}</span>}
          </p>
        </span>
        <span className="cloud-guide-badge">{accessBadge(guide.access)}</span>
      </button>
      <div className="cloud-guide-menu" onPointerLeave={() => setMenu(false)}>
        <button type="button" aria-label="Guide actions" aria-expanded={menu} onClick={() => setMenu(!menu)}>
          <Icon name="more" />
        </button>
        {menu && (
          <div role="menu">
            <button type="button" role="menuitem" onClick={act(async () => (await call("sops:duplicate", { sopId: guide._id }), "Guide duplicated"))}>
              Duplicate
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={act(async () => (await call("sops:setArchived", { sopId: guide._id, archived: !archived }), archived ? "Guide restored" : "Guide archived"))}
            >
              {archived ? "Restore" : "Archive"}
            </button>
            {guide.shareToken && (
              <button
                type="button"
                role="menuitem"
                onClick={act(async () => (await desktopApi.copyText(cloudShareUrl(webUrl, guide.shareToken)), "Link copied"))}
              >
                Copy link
              </button>
            )}
            <button
              type="button"
              role="menuitem"
              onClick={act(async () => {
                const text = `Delete “${title}”? Its share link stops working and its screenshots are deleted. This cannot be undone.`;
                if (!(await ask({ title: "Delete guide", text, confirm: "Delete", danger: true }))) return null;
                await call("sops:remove", { sopId: guide._id });
                return "Guide deleted";
              })}
            >
              Delete
            </button>
          </div>
        )}
      </div>
    </li>
  );
}
