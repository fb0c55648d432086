// The review screen of one local guide draft: the steps with their screenshots, edited in place
// and saved on their own, Smart Blur, the screenshot editor, and the draft's header and footer.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AnnotationDocument } from "../../lib/annotations/document";
import { renderAnnotatedImage, type RenderedImage } from "../../lib/annotations/entries";
import type { ImageRef, Rect, SopDocument, StepBlock } from "../../lib/guides/document";
import { applyImageEdit, type StoreImage } from "../../lib/guides/framing";
import { moveSopBlockBy, removeSopBlocks, rewordSopStep, setSopStepText, updateSopBlock } from "../../lib/guides/operations";
import { exportDeliveryHooks } from "./exportHooks";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { revealItem } from "../../shell/opener";
import { toast } from "../../shell/toast";
import { openAnnotationEditor } from "../screenshotEditor/annotationEditor";
import { pageImaging, type Imaging } from "../screenshotEditor/imaging";
import { pictureEdit, uneditedPicture, withBlurs, withoutBlur } from "./pictureEdits";
import { captureFooter, localGuideId, nextEditedImageId, uneditedId } from "./sopDraft";
import { StepRow } from "./StepRow";
import { useDraftSession, type SaveState } from "./useDraftSession";
import { siteOff, uploadLabel, useSopUpload } from "./useSopUpload";
import { ExportDialog } from "./ExportDialog";
import { accountStatus, useAccount } from "../../lib/account/account";
import "./guides.css";
import { Icon } from "../common/icons";
import { SopCloudToolbar } from "./cloud/SopCloudToolbar";
import { SopVideosSection } from "./cloud/SopVideosSection";
import { desktopVideosBackend } from "./cloud/videoSources";
import { ask } from "../../shell/ask";

interface Props {
  sopId: string;
  onLeave(): void;
  imaging?: Imaging;
}

const maxTakenIds = 50;

const saveStateText: Record<SaveState, string> = { saving: "Saving…", unsaved: "Unsaved", saved: "Saved on this computer" };

function bytesOf(reply: unknown): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength).slice().buffer;
  throw new Error("That image no longer exists");
}

function stepsOf(document: SopDocument | null): StepBlock[] {
  return (document?.blocks ?? []).filter((block): block is StepBlock => block.kind === "step");
}

function withoutSuggestions(image: ImageRef, ids: readonly string[]): ImageRef {
  const { suggestedRedactions, ...rest } = image;
  const left = (suggestedRedactions ?? []).filter((suggestion) => !ids.includes(suggestion.id));
  return left.length > 0 ? { ...rest, suggestedRedactions: left } : rest;
}

// The step with its new picture and its target's rectangle carried into it (dropped when it could not be).
function withPicture(step: StepBlock, image: ImageRef, rect: Rect | undefined): StepBlock {
  const next: StepBlock = { ...step, image };
  if (step.target) {
    const { rect: _old, ...rest } = step.target;
    next.target = rect ? { ...rest, rect } : rest;
    if (Object.keys(next.target).length === 0) delete next.target;
  }
  return next;
}

export function SopReviewView({ sopId, onLeave, imaging = pageImaging }: Props) {
  const [blurring, setBlurring] = useState<string | null>(null);
  const [editorStep, setEditorStep] = useState<string | null>(null);
  const session = useDraftSession(sopId, { holding: blurring !== null || editorStep !== null, onLeave });
  const { document, change, current, folders } = session;
  const { cloud, progress, upload, open } = useSopUpload(sopId, session);
  const signedIn = accountStatus(useAccount()) === "signedIn";
  const [exporting, setExporting] = useState(false);
  const [title, setTitle] = useState("");
  const titleFocused = useRef(false);

  useEffect(() => {
    if (document && !titleFocused.current) setTitle(document.title);
  }, [document]);

  // A number freed by an undo may still name a file that the next save prunes: such ids are skipped.
  const store: StoreImage = useCallback(
    async (png, unedited) => {
      const taken: string[] = [];
      for (;;) {
        const id = nextEditedImageId(current.current ?? ({ blocks: [] } as unknown as SopDocument), unedited ?? "image", taken);
        try {
          const address = await desktopApi.writeSopAsset(png, sopId, id);
          return { id, address: typeof address === "string" ? address : "" };
        } catch (failure) {
          if (errorText(failure) !== "That image already exists" || taken.length >= maxTakenIds) throw failure;
          taken.push(id);
        }
      }
    },
    [sopId, current],
  );

  const stepNow = (stepId: string) => stepsOf(current.current).find((step) => step.id === stepId);

  // Renders the picture's unedited image through the document, stores it and points the step at it.
  async function recordEdit(stepId: string, document: AnnotationDocument, rendered: RenderedImage | null, dropSuggestions: readonly string[] = []) {
    const step = stepNow(stepId);
    if (!step?.image) return;
    const image = step.image;
    const output = rendered ?? (await renderAnnotatedImage(bytesOf(await desktopApi.readSopAsset(sopId, uneditedId(image))), document, imaging));
    const edit = await applyImageEdit(image, document, output, () => undefined, store, step.target?.rect);
    const picture = withoutSuggestions(edit.image, dropSuggestions);
    change((d) => updateSopBlock(d, stepId, (block) => (block.kind === "step" ? withPicture(block, picture, edit.target) : block)));
  }

  async function whileBlurring(stepId: string, work: () => Promise<void>) {
    setBlurring(stepId);
    try {
      await work();
    } catch {
      toast.error("Could not blur the screenshot");
    } finally {
      setBlurring(null);
      session.released();
    }
  }

  const blur = (stepId: string, ids: string[]) =>
    whileBlurring(stepId, async () => {
      const image = stepNow(stepId)?.image;
      if (!image) return;
      const rects = (image.suggestedRedactions ?? []).filter((suggestion) => ids.includes(suggestion.id)).map((suggestion) => suggestion.rect);
      if (rects.length === 0) return;
      await recordEdit(stepId, withBlurs(image, rects), null, ids);
    });

  const dismiss = (stepId: string, ids: string[]) =>
    change((d) =>
      updateSopBlock(d, stepId, (block) => {
        if (block.kind !== "step" || !block.image) return block;
        return { ...block, image: withoutSuggestions(block.image, ids) };
      }),
    );

  const undoBlur = (stepId: string, entryId: string) =>
    whileBlurring(stepId, async () => {
      const image = stepNow(stepId)?.image;
      if (!image || !pictureEdit(image)) return;
      const document = withoutBlur(image, entryId);
      if (document) await recordEdit(stepId, document, null);
      else change((d) => updateSopBlock(d, stepId, (block) => (block.kind === "step" && block.image ? { ...block, image: uneditedPicture(block.image) } : block)));
    });

  async function annotate(stepId: string, number: number) {
    const image = stepNow(stepId)?.image;
    if (!image || blurring) return;
    let bytes: ArrayBuffer;
    try {
      bytes = bytesOf(await desktopApi.readSopAsset(sopId, uneditedId(image)));
    } catch {
      toast.error("Could not open the screenshot");
      return;
    }
    setEditorStep(stepId);
    let edited;
    try {
      edited = await openAnnotationEditor({ image: bytes, document: image.annotations, title: `Step ${number} screenshot`, confirmLabel: "Apply to step", imaging });
    } catch {
      setEditorStep(null);
      toast.error("Could not open the screenshot");
      return;
    }
    if (!edited) {
      setEditorStep(null);
      return;
    }
    setBlurring(stepId);
    setEditorStep(null);
    try {
      await recordEdit(stepId, edited.document, edited);
      toast.success("Screenshot updated");
    } catch {
      toast.error("Could not save the screenshot");
    } finally {
      setBlurring(null);
      session.released();
    }
  }

  const removeStep = async (step: StepBlock, number: number) => {
    const text = `Delete step ${number}? Its screenshot is removed from this computer.`;
    if (!(await ask({ title: "Delete step", text, confirm: "Delete step", danger: true }))) return;
    change((d) => removeSopBlocks(d, [step.id]));
  };

  async function deleteDraft() {
    const text = "Move this SOP and its screenshots to the Trash?";
    if (!(await ask({ title: "Move to Trash", text, confirm: "Move to Trash", danger: true }))) return;
    session.stopSaving(true);
    try {
      await desktopApi.deleteSopDraft(sopId);
      toast.success("Moved to the Trash");
      onLeave();
    } catch (failure) {
      session.stopSaving(false);
      toast.error(errorText(failure, "Could not move the SOP to the Trash"));
    }
  }

  async function copyGuideId() {
    const id = cloud.state === "linked" ? cloud.link.sopId : localGuideId(sopId);
    try {
      await desktopApi.copyText(id);
      toast.success("Guide ID copied");
    } catch (failure) {
      toast.error(errorText(failure, "Could not copy the guide ID"));
    }
  }

  if (session.openError) {
    return (
      <section className="sop-review" aria-label="Guide review">
        <p className="sop-error" role="alert">
          {session.openError}
        </p>
        <button type="button" onClick={onLeave}>
          Back to the library
        </button>
      </section>
    );
  }

  const steps = stepsOf(document);
  const suggestionCount = steps.reduce((sum, step) => sum + (step.image?.suggestedRedactions?.length ?? 0), 0);
  const linked = cloud.state === "linked";
  const summary = session.pending?.summary.slice(0, 120);

  return (
    <section className="sop-review" aria-label="Guide review">
      <header className="sop-header">
        <button type="button" onClick={onLeave}>
          Library
        </button>
        <input
          className="sop-title"
          aria-label="SOP title"
          value={title}
          disabled={!document}
          onFocus={() => (titleFocused.current = true)}
          onBlur={() => (titleFocused.current = false)}
          onChange={(event) => {
            const text = event.target.value;
            setTitle(text);
            change((d) => ({ ...d, title: text }));
          }}
        />
        <span className="sop-save-state" role="status">
          {document ? saveStateText[session.saveState] : ""}
        </span>
        <button type="button" onClick={() => void copyGuideId()}>
          Copy guide ID for AI agents
        </button>
        <button type="button" aria-label="Show in file manager" title="Show in file manager" onClick={() => void revealItem(folders.dir).catch(() => {})}>
          {linked ? <Icon name="folder" /> : "Show in file manager"}
        </button>
        <button type="button" data-sop-export="" disabled={!document} onClick={() => setExporting(true)}>
          Export
        </button>
        <button type="button" aria-label="Delete" title="Delete this SOP" onClick={() => void deleteDraft()}>
          {linked ? <Icon name="trash" /> : "Delete"}
        </button>
        {linked &&
          (cloud.site === "off" ? (
            <span className="sop-muted" data-sop-site-off="" title="Turn on NEXT_PUBLIC_FEATURE_SOP for the Tovrenic site to open and share guides there.">
              {siteOff}
            </span>
          ) : (
            <button type="button" data-sop-open="" title="Open in Tovrenic" onClick={() => void open()}>
              Open
            </button>
          ))}
        {(cloud.state === "none" || linked) && (
          <button
            type="button"
            className="sop-upload"
            data-sop-upload=""
            title={signedIn ? "Upload this guide to your Tovrenic account (private until you share it)" : "Sign in to Tovrenic to upload"}
            disabled={progress !== null || blurring !== null || !document}
            onClick={() => void upload()}
          >
            {uploadLabel(progress, linked)}
          </button>
        )}
        {document && (
          <SopCloudToolbar
            document={document}
            link={linked ? cloud.link : null}
            site={linked ? cloud.site : "unknown"}
            upload={upload}
            disabled={progress !== null || blurring !== null}
          />
        )}
      </header>
      {exporting && document && (
        <ExportDialog
          document={current.current ?? document}
          meta={{
            uid: linked ? cloud.link.uid : sopId.replace(/-/g, ""),
            revision: linked ? cloud.link.revision : 0,
            publishedVersion: null,
            updatedAt: Date.now(),
          }}
          imageBytes={async (entry) => new Uint8Array(bytesOf(await desktopApi.readSopAsset(sopId, entry.imageId)))}
          hooks={exportDeliveryHooks()}
          onClose={() => setExporting(false)}
        />
      )}
      {session.notice && (
        <div className="sop-notice" role="status">
          <strong>{session.notice.title}</strong>
          {session.notice.description && <span> {session.notice.description}</span>}
          <button type="button" aria-label="Dismiss" onClick={() => session.setNotice(null)}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {(session.conflict || (session.pending && session.saveState !== "saved")) && (
        <div className="sop-banner" role="alert">
          <span>
            {session.conflict
              ? "An AI agent changed this guide while you had unsaved changes."
              : "An AI agent changed this guide. It loads once your changes are saved."}
            {summary ? ` (${summary})` : ""}
          </span>
          <button type="button" disabled={session.busy} onClick={() => void session.loadLatest(session.pending)}>
            {session.conflict ? "Load latest (discard mine)" : "Load latest"}
          </button>
          {session.conflict && (
            <button type="button" disabled={session.busy} onClick={() => void session.keepMine()}>
              Keep my changes
            </button>
          )}
        </div>
      )}
      {suggestionCount > 0 && (
        <p className="sop-smart-blur">
          {`Smart Blur found ${suggestionCount} ${suggestionCount === 1 ? "thing" : "things"} that may be private. Blur or dismiss each below.`}
        </p>
      )}
      {document && <SopVideosSection document={document} change={change} backend={desktopVideosBackend} />}
      {document && steps.length === 0 && <p className="sop-muted">This guide has no steps.</p>}
      {document && steps.length > 0 && (
        <ol className="sop-steps">
          {steps.map((step, index) => {
            const number = index + 1;
            return (
              <StepRow
                key={step.id}
                step={step}
                number={number}
                first={index === 0}
                last={index === steps.length - 1}
                assetsDir={folders.assetsDir}
                blurring={blurring === step.id}
                actions={{
                  setText: (text) => change((d) => setSopStepText(d, step.id, text)),
                  reword: () => change((d) => rewordSopStep(d, step.id, true)),
                  move: (offset) => change((d) => moveSopBlockBy(d, step.id, offset)),
                  remove: () => void removeStep(step, number),
                  setDescription: (text) =>
                    change((d) =>
                      updateSopBlock(d, step.id, (block) => {
                        if (block.kind !== "step") return block;
                        const { description: _old, ...rest } = block;
                        return text ? { ...rest, description: text.slice(0, 2000) } : rest;
                      }),
                    ),
                  annotate: () => void annotate(step.id, number),
                  blur: (ids) => void blur(step.id, ids),
                  dismiss: (ids) => dismiss(step.id, ids),
                  undoBlur: (entryId) => void undoBlur(step.id, entryId),
                }}
              />
            );
          })}
        </ol>
      )}
      {document && <footer className="sop-footer">{captureFooter(session.capture)}</footer>}
    </section>
  );
}
