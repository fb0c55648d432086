// The editor of a guide that lives on Tovrenic: every change is saved back automatically with the
// revision guard; images go up and come down through the program.
import { useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent, type ReactNode } from "react";
import type { CloudDatabase } from "../../lib/cloud/cloudDatabase";
import { saveStateText } from "../../lib/cloudGuides/autosave";
import { decodedSize, type CloudGuideHost } from "../../lib/cloudGuides/host";
import { categorySuggestions, cloudErrorText, cloudGuideRecord, stepCountText, type CloudGuideRecord, type CloudGuideSummary } from "../../lib/cloudGuides/records";
import { overlapRatio, withTimeout } from "../../lib/cloudGuides/scan";
import { newSopBlock, newSopDocument, sopStepNumbers, validateSopDocument } from "../../lib/guides/derived";
import { normalizeSopDocument, UNTITLED_GUIDE, type ImageRef, type Rect, type SopBlock, type SopDocument, type StepBlock } from "../../lib/guides/document";
import { addImageFile, addRedactionBoxes, applyImageEdit, type StoreImage } from "../../lib/guides/framing";
import { insertSopBlocks, moveSopBlockBy, moveSopBlocks, removeSopBlocks, updateSopBlock } from "../../lib/guides/operations";
import { suggestRedactions } from "../../lib/guides/sensitive";
import { normalizeAnnotationDocument } from "../../lib/annotations/entries";
import { useLiveQuery } from "../../lib/account/backendClient";
import { desktopApi } from "../../shell/desktopApi";
import { toast, toastLifetimeMs } from "../../shell/toast";
import { uneditedPicture } from "../guides/pictureEdits";
import { openAnnotationEditor } from "../screenshotEditor/annotationEditor";
import { BlockRow, blockDragType, type BlockTools, type ImageAction } from "./BlockRow";
import { ExportLoader, HistoryDialog, PreviewOverlay, PublishDialog, ShareDialog } from "./CloudGuideDialogs";
import { ImageSourceContext } from "./GuideImage";
import { useAutosave } from "./useAutosave";

export const scanLimitMs = 90_000;
export const maxSuggestionsPerImage = 100;

interface Props {
  sopId: string;
  /** The record the editor started from. */
  initial: CloudGuideRecord;
  /** The record as it is now on Tovrenic. */
  live: CloudGuideRecord;
  client: CloudDatabase;
  host: CloudGuideHost;
  onLeave(): void;
  onReload(): void;
}

function startDocument(record: CloudGuideRecord): SopDocument {
  return normalizeSopDocument(record.document) ?? newSopDocument();
}

const insertChoices: readonly { label: string; make(): SopBlock }[] = [
  { label: "Step", make: () => newSopBlock("step", { text: "" }) },
  { label: "Text", make: () => newSopBlock("text") },
  { label: "Section", make: () => newSopBlock("header", { level: 1, text: "" }) },
  { label: "Subsection", make: () => newSopBlock("header", { level: 2, text: "" }) },
  { label: "Tip", make: () => newSopBlock("callout", { tone: "tip" }) },
  { label: "Note", make: () => newSopBlock("callout", { tone: "note" }) },
  { label: "Warning", make: () => newSopBlock("callout", { tone: "warning" }) },
  { label: "Important", make: () => newSopBlock("callout", { tone: "danger" }) },
  { label: "Done", make: () => newSopBlock("callout", { tone: "success" }) },
];

export function guideTitle(value: string): string {
  return value.replace(/\s+/g, " ").slice(0, 160) || UNTITLED_GUIDE;
}

const plural = (count: number, one: string, many: string) => (count === 1 ? one : many);

function blockImage(block: SopBlock | undefined): ImageRef | undefined {
  return block && (block.kind === "step" || block.kind === "image") ? block.image : undefined;
}

function withImage(block: SopBlock, image: ImageRef): SopBlock {
  if (block.kind === "image") return { ...block, image };
  if (block.kind === "step") {
    const { imageHidden: _hidden, ...step } = block;
    return { ...step, image };
  }
  return block;
}

export function CloudGuideEditor({ sopId, initial, live, client, host, onLeave, onReload }: Props) {
  const autosave = useAutosave({
    document: startDocument(initial),
    revision: initial.revision,
    save: (document, expectedRevision, force) => client.mutation<{ revision: number }>("sops:save", { sopId, document, expectedRevision, force }),
  });
  const snapshot = autosave.snapshot();
  const document = snapshot.present;
  const [addresses, setAddresses] = useState<Record<string, string>>(initial.assetUrls);
  const addressesRef = useRef(addresses);
  addressesRef.current = { ...live.assetUrls, ...addresses };
  const [selection, setSelection] = useState<string[]>([]);
  const lastClicked = useRef<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [statuses, setStatuses] = useState<Record<string, string>>({});
  const [insertAt, setInsertAt] = useState<number | null>(null);
  const [picking, setPicking] = useState<string | null>(null);
  // The notice of a delete by key, with its undo, for as long as a toast would show.
  const [deleted, setDeleted] = useState<string | null>(null);
  const deletedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showDeleted = (text: string | null) => {
    if (deletedTimer.current) clearTimeout(deletedTimer.current);
    setDeleted(text);
    if (text) deletedTimer.current = setTimeout(() => setDeleted(null), toastLifetimeMs);
  };
  useEffect(() => () => void (deletedTimer.current && clearTimeout(deletedTimer.current)), []);
  const [imageEditorOpen, setImageEditorOpen] = useState(false);
  const [dialog, setDialog] = useState<"preview" | "history" | "export" | "share" | "publish" | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const pickTarget = useRef<{ blockId: string | null; position?: number }>({ blockId: null });
  const list = useLiveQuery<CloudGuideSummary[]>("sops:list");
  const categories = useMemo(() => categorySuggestions(Array.isArray(list.value) ? list.value : []), [list.value]);
  const numbers = sopStepNumbers(document);
  const outline = document.blocks.filter((block) => block.kind === "step" || block.kind === "header");
  const steps = document.blocks.filter((block) => block.kind === "step").length;
  const pending = document.blocks.filter((block) => block.kind === "step" && block.pendingFrame).length;

  const apply = autosave.apply;
  const saveNow = () => autosave.save();
  const addressOf = (assetId: string) => addressesRef.current[assetId];
  const imageSource = useMemo(() => ({ host, addressOf: (id: string) => addressesRef.current[id] }), [host]);

  const store: StoreImage = async (png) => {
    const size = (await decodedSize(png)) ?? { width: 0, height: 0 };
    const uploaded = await host.uploadImage(png, size.width, size.height);
    setAddresses((current) => ({ ...current, [uploaded.assetId]: uploaded.url }));
    addressesRef.current = { ...addressesRef.current, [uploaded.assetId]: uploaded.url };
    return { id: uploaded.assetId, address: uploaded.url };
  };

  const status = (blockId: string, text: string | null) =>
    setStatuses((current) => {
      const next = { ...current };
      if (text === null) delete next[blockId];
      else next[blockId] = text;
      return next;
    });

  async function runOn(blockId: string, label: string, work: () => Promise<void>) {
    status(blockId, label);
    try {
      await work();
      status(blockId, null);
    } catch (failure) {
      status(blockId, null);
      toast.error(cloudErrorText(failure, "Something went wrong."));
    }
  }

  // Images in: the first fills the target block (a step or an image), every further one becomes a
  // new step after it, or after the last block without a target.
  async function addFiles(files: readonly File[], blockId: string | null, position?: number) {
    const images = files.filter((file) => file.type.startsWith("image/"));
    if (images.length === 0) return;
    await runOn(blockId ?? "top", "Uploading…", async () => {
      const refs: ImageRef[] = [];
      for (const file of images) refs.push(await addImageFile(file, store, document.settings.defaultViewMode === "full" ? "full" : "auto"));
      let focus: string | null = null;
      apply((current) => {
        const target = blockId ? current.blocks.find((block) => block.id === blockId) : undefined;
        const fills = target && (target.kind === "step" || target.kind === "image") ? target : undefined;
        const made: StepBlock[] = (fills ? refs.slice(1) : refs).map((image) => ({ ...(newSopBlock("step", { text: "" }) as StepBlock), image }));
        focus = made[made.length - 1]?.id ?? fills?.id ?? null;
        let next = current;
        if (fills) next = updateSopBlock(next, fills.id, (block) => withImage(block, refs[0]));
        const index = target ? next.blocks.findIndex((block) => block.id === target.id) + 1 : (position ?? next.blocks.length);
        return made.length > 0 ? insertSopBlocks(next, made, index) : next;
      });
      if (focus) setFocused(focus);
    });
  }

  const chooseImage = (blockId: string | null, position?: number) => {
    pickTarget.current = { blockId, position };
    picker.current?.click();
  };

  async function imageAction(blockId: string, action: ImageAction) {
    const block = document.blocks.find((entry) => entry.id === blockId);
    const image = blockImage(block);
    if (!block || !image) return;
    const setImage = (next: ImageRef) => apply((current) => updateSopBlock(current, blockId, (entry) => withImage(entry, next)));
    if (action === "pick") {
      setPicking(blockId);
      return;
    }
    if (action === "edit") return editImage(blockId, block, image);
    if (action === "zoom") return setImage({ ...image, viewMode: "auto" });
    if (action === "whole") return setImage({ ...image, viewMode: "full" });
    if (typeof action === "object") return setImage({ ...image, highlight: { ...(image.highlight ?? { color: "#ff2d55", style: "ring" }), style: action.highlight } });
    if (action === "hide") return apply((current) => updateSopBlock(current, blockId, (entry) => (entry.kind === "step" ? { ...entry, imageHidden: true } : entry)));
    if (action === "scan") {
      const found = await scanImages([blockId]);
      if (found === null) return;
      toast.success(found > 0 ? `${found} possible sensitive ${plural(found, "area", "areas")} found. Review before sharing.` : "Nothing sensitive found in this screenshot");
      return;
    }
    if (action === "removeRedactions")
      await runOn(blockId, "Restoring…", async () => {
        const edit = image.sourceAssetId ? normalizeAnnotationDocument(image.annotations) : null;
        if (!edit) return;
        const kept = { ...edit, annotations: edit.annotations.filter((entry) => entry.kind !== "redact") };
        if (kept.annotations.length === 0 && !kept.crop && !kept.resize && !kept.background) return setImage(uneditedPicture(image));
        const done = await applyImageEdit(image, kept, undefined, addressOf, store, undefined, { fetchBytes: fetchBytes });
        setImage(done.image);
      });
  }

  const fetchBytes = async (address: string) => (await host.fetchImage(address)).arrayBuffer();

  // The image editor on the unedited image; its result becomes the block's image.
  async function editImage(blockId: string, block: SopBlock, image: ImageRef) {
    const address = addressOf(image.sourceAssetId ?? image.assetId);
    if (!address) return void toast.error("The image is not available.");
    let bytes: ArrayBuffer;
    status(blockId, "Opening…");
    try {
      bytes = await fetchBytes(address);
    } catch (failure) {
      status(blockId, null);
      return void toast.error(cloudErrorText(failure, "Something went wrong."));
    }
    status(blockId, null);
    setImageEditorOpen(true);
    let edited: Awaited<ReturnType<typeof openAnnotationEditor>>;
    try {
      const number = numbers.get(blockId);
      edited = await openAnnotationEditor({
        image: bytes,
        document: image.annotations,
        title: number ? `Step ${number} screenshot` : "Screenshot",
        confirmLabel: block.kind === "step" ? "Apply to step" : "Apply",
      });
    } catch (failure) {
      edited = null;
      toast.error(cloudErrorText(failure, "Something went wrong."));
    } finally {
      setImageEditorOpen(false);
    }
    if (!edited) return;
    const result = edited;
    await runOn(blockId, "Uploading…", async () => {
      const target = block.kind === "step" ? block.target?.rect : undefined;
      const done = await applyImageEdit(image, result.document, result, addressOf, store, target, { fetchBytes });
      apply((current) =>
        updateSopBlock(current, blockId, (entry) => {
          const next = withImage(entry, done.image);
          if (next.kind !== "step" || !next.target) return next;
          const { rect: _rect, ...rest } = next.target;
          return { ...next, target: done.target ? { ...rest, rect: done.target } : rest };
        }),
      );
    });
  }

  // The picked click point; the step's target rectangle no longer says where the action is.
  function pickClick(blockId: string, point: { x: number; y: number }) {
    setPicking(null);
    apply((current) =>
      updateSopBlock(current, blockId, (entry) => {
        if (entry.kind !== "step" || !entry.image) return entry;
        const next: StepBlock = { ...entry, image: { ...entry.image, click: { x: Math.round(point.x), y: Math.round(point.y) } } };
        if (next.target?.rect) {
          const { rect: _rect, ...target } = next.target;
          next.target = target;
        }
        return next;
      }),
    );
  }

  // Reads the text of each image as shown and adds the suggestions that overlap none already there.
  async function scanImages(blockIds: readonly string[]): Promise<number | null> {
    let total = 0;
    for (const blockId of blockIds) {
      const image = blockImage(document.blocks.find((entry) => entry.id === blockId));
      const address = image && addressOf(image.assetId);
      if (!image) continue;
      try {
        status(blockId, "Reading…");
        if (!address) throw new Error("The image is not available.");
        const lines = await withTimeout(
          host.fetchImage(address).then((blob) => host.recognizeText(blob)),
          scanLimitMs,
          "Reading the screenshot took too long. Try again.",
        );
        const existing = image.suggestedRedactions ?? [];
        const added = suggestRedactions(lines, { source: "ocr", idPrefix: `ocr-${Date.now().toString(36)}` })
          .filter((suggestion) => !existing.some((kept) => overlapRatio(kept.rect, suggestion.rect) > 0.5))
          .slice(0, Math.max(0, maxSuggestionsPerImage - existing.length));
        total += added.length;
        if (added.length > 0)
          apply((current) =>
            updateSopBlock(current, blockId, (entry) => {
              const shown = blockImage(entry);
              return shown ? withImage(entry, { ...shown, suggestedRedactions: [...(shown.suggestedRedactions ?? []), ...added] }) : entry;
            }),
          );
        status(blockId, null);
      } catch (failure) {
        status(blockId, null);
        toast.error(cloudErrorText(failure, "Something went wrong."));
        return null;
      }
    }
    return total;
  }

  async function scanAll() {
    const ids = document.blocks.filter((block) => blockImage(block)).map((block) => block.id);
    const found = await scanImages(ids);
    if (found === null) return;
    toast.success(
      found > 0
        ? `${found} possible sensitive ${plural(found, "area", "areas")} found across the screenshots`
        : `Nothing sensitive found in ${ids.length} ${plural(ids.length, "screenshot", "screenshots")}`,
    );
  }

  async function redact(blockId: string, image: ImageRef, rects: readonly Rect[], suggestionIds: ReadonlySet<string> | null) {
    const done = await applyImageEdit(image, addRedactionBoxes(image, rects), undefined, addressOf, store, undefined, { fetchBytes });
    const left = (done.image.suggestedRedactions ?? []).filter((suggestion) =>
      suggestionIds ? !suggestionIds.has(suggestion.id) : !rects.some((rect) => overlapRatio(rect, suggestion.rect) > 0.5),
    );
    const next = { ...done.image };
    if (left.length > 0) next.suggestedRedactions = left;
    else delete next.suggestedRedactions;
    apply((current) => updateSopBlock(current, blockId, (entry) => withImage(entry, next)));
  }

  async function acceptSuggestions(blockId: string, ids: string[], inAll: boolean) {
    const image = blockImage(document.blocks.find((entry) => entry.id === blockId));
    if (!image) return;
    const chosen = (image.suggestedRedactions ?? []).filter((suggestion) => ids.includes(suggestion.id));
    const rects = chosen.map((suggestion) => suggestion.rect);
    await runOn(blockId, "Redacting…", async () => {
      await redact(blockId, image, rects, new Set(ids));
      toast.success(`${rects.length === 1 ? "Area" : `${rects.length} areas`} redacted`);
    });
    if (!inAll) return;
    const others = document.blocks.filter((block) => {
      const other = blockImage(block);
      return block.id !== blockId && other && other.width === image.width && other.height === image.height;
    });
    if (others.length === 0) return;
    const id = toast.loading(`Redacting ${others.length} screenshots…`);
    try {
      for (const block of others) await redact(block.id, blockImage(block)!, rects, null);
      toast.success(`Redacted in ${others.length} screenshots`, { id });
    } catch (failure) {
      toast.error(cloudErrorText(failure, "Something went wrong."), { id });
    }
  }

  const select = (blockId: string, event: MouseEvent) => {
    const ids = document.blocks.map((block) => block.id);
    if (event.shiftKey && lastClicked.current) {
      const [from, to] = [ids.indexOf(lastClicked.current), ids.indexOf(blockId)].sort((a, b) => a - b);
      setSelection(ids.slice(from, to + 1));
    } else if (event.metaKey || event.ctrlKey) {
      setSelection((current) => (current.includes(blockId) ? current.filter((id) => id !== blockId) : [...current, blockId]));
    } else setSelection((current) => (current.length === 1 && current[0] === blockId ? [] : [blockId]));
    lastClicked.current = blockId;
  };

  const dragged = useRef<string[]>([]);
  const tools: BlockTools = {
    apply,
    select,
    focusBlock: setFocused,
    chooseImage: (blockId) => chooseImage(blockId),
    dropFiles: (files, blockId) => void addFiles(files, blockId),
    dragStart(blockId, event: DragEvent) {
      const moving = selection.includes(blockId) ? document.blocks.filter((block) => selection.includes(block.id)).map((block) => block.id) : [blockId];
      dragged.current = moving;
      event.dataTransfer.setData(blockDragType, JSON.stringify(moving));
      event.dataTransfer.effectAllowed = "move";
    },
    dropBlocks(blockId) {
      const moving = dragged.current;
      if (moving.length === 0 || moving.includes(blockId)) return;
      apply((current) => {
        const others = current.blocks.filter((block) => !moving.includes(block.id));
        return moveSopBlocks(current, moving, others.findIndex((block) => block.id === blockId));
      });
      dragged.current = [];
    },
    imageAction: (blockId, action) => void imageAction(blockId, action),
    acceptSuggestions: (blockId, ids, inAll) => void acceptSuggestions(blockId, ids, inAll),
    videoChange: () => toast.error("Videos can be changed in Tovrenic on the web."),
    picking,
    pickClick,
  };

  // Keys of the editor; none while a dialog is open.
  const keyState = useRef({ selection, focused, document, dialog, editing: imageEditorOpen });
  keyState.current = { selection, focused, document, dialog, editing: imageEditorOpen };
  useEffect(() => {
    const keys = (event: KeyboardEvent) => {
      const state = keyState.current;
      if (state.dialog || state.editing) return;
      const command = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      const inField = event.target instanceof HTMLElement && (event.target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(event.target.tagName));
      if (command && key === "z") {
        event.preventDefault();
        if (event.shiftKey) autosave.redo();
        else autosave.undo();
      } else if (command && key === "y") {
        event.preventDefault();
        autosave.redo();
      } else if (command && key === "s") {
        event.preventDefault();
        void autosave.save();
      } else if (event.altKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
        const moving = state.selection.length > 0 ? state.selection : state.focused ? [state.focused] : [];
        if (moving.length === 0) return;
        event.preventDefault();
        const offset = event.key === "ArrowUp" ? -1 : 1;
        autosave.apply((current) => {
          if (moving.length === 1) return moveSopBlockBy(current, moving[0], offset);
          const first = current.blocks.findIndex((block) => moving.includes(block.id));
          return moveSopBlocks(current, moving, Math.max(0, first + offset));
        });
      } else if (!inField && (event.key === "Backspace" || event.key === "Delete") && state.selection.length > 0) {
        event.preventDefault();
        const count = state.selection.length;
        autosave.apply((current) => removeSopBlocks(current, state.selection));
        setSelection([]);
        showDeleted(`${count === 1 ? "Block" : `${count} blocks`} deleted`);
      } else if (!inField && event.key === "Escape") {
        setSelection([]);
        setPicking(null);
      }
    };
    window.addEventListener("keydown", keys);
    return () => window.removeEventListener("keydown", keys);
  }, [autosave]);

  // A pasted image goes into the focused step when it has none, else into a new step after it.
  const pasteState = useRef({ focused, document });
  pasteState.current = { focused, document };
  useEffect(() => {
    const pasted = (event: ClipboardEvent) => {
      if (keyState.current.dialog || keyState.current.editing) return;
      const file = [...(event.clipboardData?.files ?? [])].find((entry) => entry.type.startsWith("image/"));
      if (!file) return;
      event.preventDefault();
      const { focused: at, document: current } = pasteState.current;
      const block = current.blocks.find((entry) => entry.id === at);
      if (block?.kind === "step" && !block.image) void addFiles([file], block.id);
      else if (block) {
        const step = newSopBlock("step", { text: "" });
        const index = current.blocks.indexOf(block) + 1;
        apply((doc) => insertSopBlocks(doc, [step], index));
        void addFiles([file], step.id);
      } else void addFiles([file], null);
    };
    window.addEventListener("paste", pasted);
    return () => window.removeEventListener("paste", pasted);
  });

  async function loadLatest() {
    try {
      const latest = cloudGuideRecord(await client.query("sops:get", { sopId }));
      if (!latest) throw new Error("This guide was deleted.");
      setAddresses((current) => ({ ...current, ...latest.assetUrls }));
      autosave.acceptLatest(startDocument(latest), latest.revision);
      toast.success("Loaded the latest version. Undo brings yours back.");
    } catch (failure) {
      toast.error(cloudErrorText(failure, "Something went wrong."));
    }
  }

  const copyId = async () => {
    try {
      await desktopApi.copyText(sopId);
      toast.success("Guide ID copied");
    } catch {
      toast.error("Could not copy");
    }
  };

  const unpublished = live.publishedVersion !== undefined && live.publishedRevision !== live.revision;
  const problems = validateSopDocument(document);

  return (
    <ImageSourceContext.Provider value={imageSource}>
      <div
        className="cloud-editor"
        onDragOver={(event) => {
          if (event.dataTransfer.types.includes("Files")) event.preventDefault();
        }}
        onDrop={(event) => {
          const files = [...event.dataTransfer.files];
          if (files.length === 0) return;
          event.preventDefault();
          void addFiles(files, null);
        }}
      >
        <header className="cloud-toolbar">
          <button type="button" onClick={onLeave}>
            SOPs
          </button>
          <button type="button" onClick={() => void copyId()}>
            Copy guide ID for AI agents
          </button>
          <span className="cloud-save-state" role="status" aria-label="Save state">
            {saveStateText(snapshot)}
          </span>
          <span>{stepCountText(steps)}</span>
          <button type="button" disabled={!snapshot.canUndo} onClick={() => autosave.undo()}>
            Undo (Ctrl+Z)
          </button>
          <button type="button" disabled={!snapshot.canRedo} onClick={() => autosave.redo()}>
            Redo (Shift+Ctrl+Z)
          </button>
          <span className="cloud-toolbar-gap" />
          <button type="button" onClick={() => setDialog("preview")}>
            Preview
          </button>
          <button type="button" onClick={() => setDialog("history")}>
            History
          </button>
          <button type="button" onClick={() => setDialog("export")}>
            Export
          </button>
          <button type="button" onClick={() => void scanAll()}>
            Scan screenshots for sensitive info
          </button>
          <button type="button" onClick={() => setDialog("share")}>
            Share
          </button>
          <button type="button" className="cloud-primary" onClick={() => setDialog("publish")}>
            Publish
          </button>
        </header>
        {snapshot.state === "conflict" && (
          <div className="cloud-banner" role="alert">
            <span>This guide changed in another tab or by an agent.</span>
            <button type="button" onClick={() => void loadLatest()}>
              Load latest
            </button>
            <button type="button" onClick={() => void autosave.save(true)}>
              Keep mine
            </button>
          </div>
        )}
        {unpublished && (
          <div className="cloud-banner" role="note">
            <span>{`Unpublished changes${live.access !== "private" ? `: viewers still see v${live.publishedVersion}` : ""}.`}</span>
            <button type="button" onClick={() => setDialog("publish")}>
              Publish
            </button>
          </div>
        )}
        {deleted && (
          <div className="cloud-banner" role="status">
            <span>{deleted}</span>
            <button
              type="button"
              onClick={() => {
                showDeleted(null);
                autosave.undo();
              }}
            >
              Undo
            </button>
          </div>
        )}
        {pending > 0 && (
          <div className="cloud-banner" role="note">
            {`${pending} ${pending === 1 ? "step is" : "steps are"} waiting for a frame from the recording.`}
          </div>
        )}
        <div className="cloud-editor-body">
          <nav className="cloud-outline" aria-label="Outline">
            <ul>
              {outline.map((block) => (
                <li key={block.id}>
                  <button
                    type="button"
                    onClick={() => window.document.querySelector(`[data-block-id="${block.id}"]`)?.scrollIntoView({ block: "center" })}
                  >
                    {block.kind === "step" ? block.text.trim() || "Untitled step" : (block as { text: string }).text.trim() || "Untitled section"}
                  </button>
                </li>
              ))}
            </ul>
          </nav>
          <div className="cloud-document">
            <div className="cloud-fields">
              <input
                className="sop-title"
                aria-label="Guide title"
                placeholder={UNTITLED_GUIDE}
                value={document.title === UNTITLED_GUIDE ? "" : document.title}
                onChange={(event) => apply((current) => ({ ...current, title: guideTitle(event.target.value) }), "title")}
              />
              <textarea
                aria-label="Description"
                placeholder="Description"
                value={document.summary}
                maxLength={500}
                onChange={(event) => apply((current) => ({ ...current, summary: event.target.value.slice(0, 500) }), "summary")}
              />
              <input
                aria-label="Category"
                placeholder="Category"
                list="cloud-guide-categories"
                value={document.category}
                maxLength={80}
                onChange={(event) => apply((current) => ({ ...current, category: event.target.value.slice(0, 80) }), "category")}
              />
              <datalist id="cloud-guide-categories">
                {categories.map((category) => (
                  <option key={category} value={category} />
                ))}
              </datalist>
              <div className="cloud-row">
                <label>
                  Accent colour{" "}
                  <input
                    type="color"
                    aria-label="Accent colour"
                    value={document.branding?.accentColor ?? "#2563eb"}
                    onChange={(event) => apply((current) => ({ ...current, branding: { ...current.branding, accentColor: event.target.value } }), "accent")}
                  />
                </label>
                <label>
                  Click highlight{" "}
                  <input
                    type="color"
                    aria-label="Click highlight colour"
                    value={document.settings.highlight.color}
                    onChange={(event) =>
                      apply((current) => ({ ...current, settings: { ...current.settings, highlight: { ...current.settings.highlight, color: event.target.value } } }), "highlight")
                    }
                  />
                </label>
                <select
                  aria-label="Click highlight style"
                  value={document.settings.highlight.style}
                  onChange={(event) =>
                    apply((current) => ({
                      ...current,
                      settings: { ...current.settings, highlight: { ...current.settings.highlight, style: event.target.value as SopDocument["settings"]["highlight"]["style"] } },
                    }))
                  }
                >
                  <option value="ring">Ring</option>
                  <option value="spotlight">Spotlight</option>
                  <option value="arrow">Arrow</option>
                  <option value="none">None</option>
                </select>
                <select
                  aria-label="Numbering"
                  value={document.settings.numbering}
                  onChange={(event) => apply((current) => ({ ...current, settings: { ...current.settings, numbering: event.target.value as "continuous" } }))}
                >
                  <option value="continuous">Number through</option>
                  <option value="per-section">Number per section</option>
                </select>
              </div>
            </div>
            <InsertMenu open={insertAt === 0} onToggle={(open) => setInsertAt(open ? 0 : null)} onChoose={(block) => insertBlock(block, 0)} onScreenshot={() => chooseImage(null, 0)} />
            {document.blocks.length === 0 ? (
              <div className="cloud-empty">
                <h3>Start with a screenshot or a step</h3>
                <p>Paste (Ctrl+V) or drop screenshots here: each one becomes a step.</p>
              </div>
            ) : (
              <ol className="cloud-blocks" aria-label="Blocks">
                {document.blocks.map((block, index) => (
                  <BlockItem key={block.id}>
                    <BlockRow block={block} number={numbers.get(block.id)} selected={selection.includes(block.id)} status={statuses[block.id]} tools={tools} />
                    <InsertMenu
                      open={insertAt === index + 1}
                      onToggle={(open) => setInsertAt(open ? index + 1 : null)}
                      onChoose={(made) => insertBlock(made, index + 1)}
                      onScreenshot={() => chooseImage(null, index + 1)}
                    />
                  </BlockItem>
                ))}
              </ol>
            )}
            {statuses.top && <p className="sop-muted">{statuses.top}</p>}
          </div>
        </div>
        <input
          ref={picker}
          type="file"
          hidden
          multiple
          aria-label="Choose screenshots"
          accept="image/png,image/jpeg,image/webp"
          onChange={(event) => {
            const files = [...(event.target.files ?? [])];
            event.target.value = "";
            const { blockId, position } = pickTarget.current;
            if (blockId) void addFiles(files, blockId);
            else if (files.length > 0) {
              const step = newSopBlock("step", { text: "" });
              apply((current) => insertSopBlocks(current, [step], position ?? current.blocks.length));
              void addFiles(files, step.id);
            }
          }}
        />
        {dialog === "preview" && <PreviewOverlay document={document} onClose={() => setDialog(null)} />}
        {dialog === "history" && (
          <HistoryDialog
            client={client}
            sopId={sopId}
            revision={() => autosave.snapshot().revision}
            saveFirst={saveNow}
            onRestored={() => {
              setDialog(null);
              onReload();
            }}
            onClose={() => setDialog(null)}
          />
        )}
        {dialog === "export" && (
          <ExportLoader client={client} sopId={sopId} record={live} host={host} saveFirst={saveNow} onClose={() => setDialog(null)} />
        )}
        {dialog === "share" && <ShareDialog client={client} sopId={sopId} record={live} problems={problems} saveFirst={saveNow} title={document.title} onClose={() => setDialog(null)} />}
        {dialog === "publish" && (
          <PublishDialog
            client={client}
            sopId={sopId}
            record={live}
            document={document}
            revision={() => autosave.snapshot().revision}
            saveFirst={saveNow}
            onClose={() => setDialog(null)}
          />
        )}
      </div>
    </ImageSourceContext.Provider>
  );

  function insertBlock(block: SopBlock, index: number) {
    setInsertAt(null);
    apply((current) => insertSopBlocks(current, [block], index));
    setFocused(block.id);
    requestAnimationFrame(() => (window.document.querySelector(`[data-block-id="${block.id}"] textarea`) as HTMLElement | null)?.focus());
  }
}

function BlockItem({ children: [row, insert] }: { children: [ReactNode, ReactNode] }) {
  return (
    <>
      {row}
      <li className="cloud-insert-slot">{insert}</li>
    </>
  );
}

function InsertMenu({ open, onToggle, onChoose, onScreenshot }: { open: boolean; onToggle(open: boolean): void; onChoose(block: SopBlock): void; onScreenshot(): void }) {
  return (
    <div className="cloud-insert" onPointerLeave={() => open && onToggle(false)}>
      <button type="button" aria-label="Insert a block" aria-expanded={open} onClick={() => onToggle(!open)}>
        +
      </button>
      {open && (
        <div role="menu">
          {insertChoices.slice(0, 1).map((choice) => (
            <button key={choice.label} type="button" role="menuitem" onClick={() => onChoose(choice.make())}>
              {choice.label}
            </button>
          ))}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              onToggle(false);
              onScreenshot();
            }}
          >
            Step with screenshot
          </button>
          {insertChoices.slice(1).map((choice) => (
            <button key={choice.label} type="button" role="menuitem" onClick={() => onChoose(choice.make())}>
              {choice.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
