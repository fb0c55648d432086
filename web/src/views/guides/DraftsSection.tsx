// The library's section of guide drafts kept on this computer, with search and a menu per card.
import { useCallback, useEffect, useState } from "react";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onOpenSop, onSopCaptureState, onSopEdited, useDesktopEvent } from "../../shell/events";
import { revealItem } from "../../shell/opener";
import { toast } from "../../shell/toast";
import { importGuideAsDraft, maxImportBytes, readGuidePackage } from "../../lib/guides/importPackage";
import { draftTitle, isDraftSummary, localGuideId, relativeTime, type DraftSummary } from "./sopDraft";
import "./guides.css";
import { Icon } from "../common/icons";
import { ask } from "../../shell/ask";

interface Props {
  onOpen(sopId: string): void;
}

function matches(draft: DraftSummary, search: string): boolean {
  const wanted = search.trim().toLowerCase();
  if (wanted === "") return true;
  return [draftTitle(draft), ...(draft.apps ?? [])].some((text) => text.toLowerCase().includes(wanted));
}

export function DraftsSection({ onOpen }: Props) {
  const [drafts, setDrafts] = useState<DraftSummary[]>([]);
  const [search, setSearch] = useState("");

  const load = useCallback(async () => {
    try {
      const listed = await desktopApi.listSopDrafts();
      setDrafts(Array.isArray(listed) ? listed.filter(isDraftSummary) : []);
    } catch {
      setDrafts([]);
    }
  }, []);

  useEffect(() => {
    void load();
    const focused = () => void load();
    window.addEventListener("focus", focused);
    return () => window.removeEventListener("focus", focused);
  }, [load]);
  useDesktopEvent(onOpenSop, () => void load());
  useDesktopEvent(onSopEdited, () => void load());
  useDesktopEvent(onSopCaptureState, (state: unknown) => {
    if ((state as { phase?: unknown } | null)?.phase === "idle") void load();
  });

  const shown = drafts.filter((draft) => matches(draft, search));

  async function importFile(file: File) {
    try {
      // Refused before a byte is read: reading would hold the whole file in the page.
      if (file.size > maxImportBytes) throw new Error("This file is too large to import.");
      const pack = readGuidePackage(new Uint8Array(await file.arrayBuffer()));
      const { id, dropped } = await importGuideAsDraft(pack, {
        agentCreateSop: () => desktopApi.agentCreateSop(),
        writeSopAsset: (bytes, sopId, assetId) => desktopApi.writeSopAsset(bytes, sopId, assetId),
        saveSopDocument: (sopId, document, baseRevision, overwrite) => desktopApi.saveSopDocument(sopId, document as never, baseRevision, overwrite),
        deleteSopDraft: (sopId) => desktopApi.deleteSopDraft(sopId),
      });
      const left = dropped === 0 ? "" : ` ${dropped} ${dropped === 1 ? "image was" : "images were"} not in the file.`;
      toast.success(`Guide imported.${left}`);
      await load();
      onOpen(id);
    } catch (failure) {
      toast.error(errorText(failure, "The import failed.") || "The import failed.");
    }
  }

  return (
    <section className="sop-drafts" aria-label="Drafts on this computer">
      <header className="library-header">
        <h2>Drafts on this computer</h2>
        <input type="search" aria-label="Search drafts" placeholder="Search" value={search} onChange={(event) => setSearch(event.target.value)} />
        <label className="sop-import">
          Import guide
          <input
            type="file"
            aria-label="Import guide"
            accept=".zip,.json,application/zip,application/json"
            hidden
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = "";
              if (file) void importFile(file);
            }}
          />
        </label>
      </header>
      {drafts.length === 0 && (
        <p className="library-empty">
          {"Choose "}
          <strong>New recording → Start an SOP capture</strong>
          {" and do the task: each click becomes a step with a screenshot. Drafts stay here until you upload them."}
        </p>
      )}
      {drafts.length > 0 && shown.length === 0 && <p className="library-empty">No drafts match.</p>}
      {shown.length > 0 && (
        <ul className="sop-draft-list">
          {shown.map((draft) => (
            <DraftCard key={draft.id} draft={draft} onOpen={onOpen} onRemoved={() => void load()} />
          ))}
        </ul>
      )}
    </section>
  );
}

function DraftCard({ draft, onOpen, onRemoved }: { draft: DraftSummary; onOpen(id: string): void; onRemoved(): void }) {
  const [menu, setMenu] = useState(false);
  const title = draftTitle(draft);
  const steps = `SOP · ${draft.stepCount} ${draft.stepCount === 1 ? "step" : "steps"}`;

  const act = (action: () => Promise<void> | void) => async () => {
    setMenu(false);
    try {
      await action();
    } catch (failure) {
      toast.error(errorText(failure));
    }
  };

  const moveToTrash = act(async () => {
    const text = `Move “${title}” to the Trash?\n\nThe draft and its screenshots go to the Trash. A copy uploaded to Tovrenic stays.`;
    if (!(await ask({ title: "Move to Trash", text, confirm: "Move to Trash", danger: true }))) return;
    await desktopApi.deleteSopDraft(draft.id);
    onRemoved();
    toast.success("Moved to the Trash");
  });

  return (
    <li className="sop-draft-card" data-sop-id={draft.id}>
      <button type="button" className="sop-draft-open" onClick={() => onOpen(draft.id)}>
        <span className="tv-visually-hidden">Open</span>{" "}
        {draft.cover ? <img className="sop-draft-cover" src={assetUrl(draft.cover)} alt="" /> : <span className="sop-draft-cover" aria-hidden="true" />}
        <span className="sop-draft-facts">
          <h3>{title}</h3>
          <p>{steps}</p>
          <p>{`On this computer · ${relativeTime(draft.createdAt)}`}</p>
        </span>
      </button>
      <div className="sop-draft-menu">
        <button type="button" aria-label={`Options for ${draft.title.trim() || "Guide"}`} aria-expanded={menu} onClick={() => setMenu(!menu)}>
          <Icon name="more" />
        </button>
        {menu && (
          <div role="menu">
            <button type="button" role="menuitem" onClick={act(() => onOpen(draft.id))}>
              Open the review
            </button>
            <button type="button" role="menuitem" onClick={act(() => desktopApi.copyText(localGuideId(draft.id)).then(() => undefined))}>
              Copy ID
            </button>
            <button type="button" role="menuitem" onClick={act(() => revealItem(draft.dir))}>
              Show in file manager
            </button>
            <button type="button" role="menuitem" onClick={moveToTrash}>
              Move to Trash
            </button>
          </div>
        )}
      </div>
    </li>
  );
}
