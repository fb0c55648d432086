// The video editor's "Frames to SOP" panel: the paused frame added as a step of a cloud guide,
// the steps added since the panel opened with their text and annotation, and a draft guide made
// from the whole recording.
import { useEffect, useRef, useState } from "react";
import {
  addFrameAsStep,
  draftGuideFromVideo,
  draftHint,
  draftToast,
  isAddFrameKey,
  maxTitle,
  panelTime,
  type AddedStep,
  type FrameRenderer,
  type SopFramesTarget,
  type SopSummary,
} from "../../lib/guides/framesTarget";
import type { RecordingInput } from "../../lib/guides/fromRecording";
import type { StepBlock } from "../../lib/guides/document";
import { applyImageEdit } from "../../lib/guides/framing";
import { errorText } from "../../shell/errorText";
import { toast } from "../../shell/toast";
import { Icon } from "../common/icons";
import { openAnnotationEditor } from "../screenshotEditor/annotationEditor";
import "./framesToSop.css";

export interface FramesToSopProps {
  target: SopFramesTarget;
  open: boolean;
  onOpen(): void;
  projectTitle: string;
  renderer: FrameRenderer;
  playheadMs: number;
  words?: RecordingInput["words"];
  recording: Omit<RecordingInput, "sceneChanges" | "videoId" | "words">;
  pause(): void;
  save(): Promise<unknown>;
}

const newGuide = "new";
const maxStepText = 500;

interface Item extends AddedStep {
  preview: string;
  saving: boolean;
}

const failure = (error: unknown, fallback: string) => errorText(error, fallback) || fallback;

export function FramesToSopPanel({ target, open, onOpen, projectTitle, renderer, playheadMs, words, recording, pause, save }: FramesToSopProps) {
  const [sops, setSops] = useState<SopSummary[] | null>(null);
  const [selected, setSelected] = useState<string>(newGuide);
  const [title, setTitle] = useState(`${projectTitle} guide`.slice(0, maxTitle));
  const [raw, setRaw] = useState(false);
  const [busy, setBusy] = useState<"frame" | "draft" | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [items, setItems] = useState<Item[]>([]);
  const [annotating, setAnnotating] = useState<string | null>(null);
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const signedOut = target.signedOut;
  const itemsRef = useRef(items);
  itemsRef.current = items;

  useEffect(() => setSops(null), [signedOut === undefined]);

  useEffect(() => {
    if (!open || signedOut || sops !== null) return;
    let live = true;
    target.listSops().then(
      (list) => live && setSops(list),
      () => live && setSops([]),
    );
    return () => {
      live = false;
    };
  }, [open, signedOut, sops, target]);

  useEffect(() => () => itemsRef.current.forEach((item) => URL.revokeObjectURL(item.preview)), []);

  const countStep = (sopId: string, by: number) =>
    setSops((list) => list?.map((sop) => (sop.sopId === sopId ? { ...sop, stepCount: sop.stepCount + by } : sop)) ?? list);

  async function addFrame() {
    if (busyRef.current) return;
    pause();
    onOpen();
    if (target.signedOut) return;
    const time = Math.round(playheadMs);
    setBusy("frame");
    busyRef.current = "frame";
    try {
      const added = await addFrameAsStep({
        target,
        renderer,
        choice: selected === newGuide ? { newTitle: title } : { sopId: selected },
        projectTitle,
        timeMs: time,
        raw,
        words,
        onCreated: (sop) => {
          setSops((list) => [sop, ...(list ?? [])]);
          setSelected(sop.sopId);
        },
      });
      countStep(added.sopId, 1);
      setItems((list) => [{ ...added, preview: URL.createObjectURL(added.frame.png), saving: false }, ...list]);
      toast.success(`Frame at ${panelTime(time)} added`);
    } catch (error) {
      toast.error(failure(error, "The frame could not be added."));
    } finally {
      setBusy(null);
    }
  }

  const addFrameRef = useRef(addFrame);
  addFrameRef.current = addFrame;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isAddFrameKey(event)) return;
      event.preventDefault();
      void addFrameRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  async function draft() {
    if (busyRef.current) return;
    pause();
    if (target.signedOut) return;
    setBusy("draft");
    busyRef.current = "draft";
    try {
      await save();
      const outcome = await draftGuideFromVideo({
        target,
        renderer,
        projectTitle,
        recording: { ...recording, words },
        onProgress: (done, total) => setProgress({ done, total }),
      });
      const shown = draftToast(outcome);
      toast.success(shown.description ? `${shown.text}. ${shown.description}` : shown.text);
      setSops(null);
      await target.openSop(outcome.sopId);
    } catch (error) {
      toast.error(failure(error, "The guide could not be created."));
    } finally {
      setBusy(null);
      setProgress(null);
    }
  }

  const replaceItem = (key: string, change: (item: Item) => Item) => setItems((list) => list.map((item) => (item.key === key ? change(item) : item)));

  async function saveText(item: Item, typed: string) {
    const text = typed.replace(/\s+/g, " ").trim().slice(0, maxStepText);
    if (text === item.step.text) return;
    const step: StepBlock = { ...item.step, text, textEdited: true };
    replaceItem(item.key, (current) => ({ ...current, step, saving: true }));
    try {
      await target.replaceBlock(item.sopId, step);
    } catch (error) {
      toast.error(failure(error, "The text could not be saved."));
    } finally {
      replaceItem(item.key, (current) => ({ ...current, saving: false }));
    }
  }

  async function annotate(item: Item) {
    const image = item.step.image;
    if (!image) return;
    setAnnotating(item.key);
    try {
      const edited = await openAnnotationEditor({
        image: await item.frame.png.arrayBuffer(),
        document: image.annotations,
        name: "Annotate frame",
        title: "Step screenshot",
        confirmLabel: "Apply to step",
      });
      if (!edited) return;
      const addresses = { ...item.addresses };
      const store = async (png: Blob) => {
        const uploaded = await target.uploadImage(item.sopId, png, edited);
        addresses[uploaded.assetId] = uploaded.url;
        return { id: uploaded.assetId, address: uploaded.url };
      };
      const edit = await applyImageEdit(image, edited.document, edited, (id) => addresses[id], store);
      const latest = itemsRef.current.find((entry) => entry.key === item.key) ?? item;
      const step: StepBlock = { ...latest.step, image: edit.image };
      await target.replaceBlock(item.sopId, step);
      const preview = URL.createObjectURL(edited.png);
      replaceItem(item.key, (current) => {
        URL.revokeObjectURL(current.preview);
        return { ...current, step, addresses, preview };
      });
      toast.success("Annotation saved to the guide");
    } catch (error) {
      toast.error(failure(error, "The annotation could not be saved."));
    } finally {
      setAnnotating(null);
    }
  }

  if (!open) return null;

  if (signedOut) {
    return (
      <section className="frames-to-sop" aria-label="Frames to SOP">
        <h3>Sign in to Tovrenic</h3>
        <p>Guides are saved to your Tovrenic account. Frames are rendered on this computer, exactly as the export shows them.</p>
        <button
          type="button"
          disabled={signedOut.checking}
          onClick={() => void signedOut.signIn().catch(() => toast.error("Could not open Tovrenic sign-in"))}
        >
          Sign in to Tovrenic
        </button>
      </section>
    );
  }

  const clickCount = recording.clicks?.length ?? 0;
  return (
    <section className="frames-to-sop" aria-label="Frames to SOP">
      <h3>Frames to SOP</h3>
      <div className="frames-to-sop-row">
        <label>
          Guide{" "}
          <select aria-label="Guide" value={selected} onChange={(event) => setSelected(event.target.value)}>
            <option value={newGuide}>New guide…</option>
            {(sops ?? []).map((sop) => (
              <option key={sop.sopId} value={sop.sopId}>
                {`${sop.title || "Untitled guide"} · ${sop.stepCount} ${sop.stepCount === 1 ? "step" : "steps"}`}
              </option>
            ))}
          </select>
        </label>
        {selected === newGuide && (
          <input aria-label="New guide title" value={title} maxLength={maxTitle} onChange={(event) => setTitle(event.target.value.slice(0, maxTitle))} />
        )}
        {selected !== newGuide && (
          <button type="button" onClick={() => void target.openLink(selected)}>
            Open guide
          </button>
        )}
      </div>
      <label className="frames-to-sop-row">
        <input type="checkbox" checked={raw} onChange={(event) => setRaw(event.target.checked)} />
        Raw screen (without zoom, layout and frame style)
      </label>
      <div className="frames-to-sop-row">
        <button type="button" className="primary" disabled={busy !== null} onClick={() => void addFrame()} title="Shift+S">
          {busy === "frame" && <Icon name="spinner" spin />} Add frame at {panelTime(playheadMs)}
        </button>
        <button type="button" disabled={busy !== null} onClick={() => void draft()}>
          {busy === "draft" && <Icon name="spinner" spin />}{" "}
          {progress ? `Rendering frame ${progress.done} of ${progress.total}…` : "Create SOP from this video"}
        </button>
      </div>
      <p className="frames-to-sop-hint">{draftHint(clickCount, (words?.length ?? 0) > 0, Boolean(target.videoId))}</p>
      {items.length > 0 && (
        <ol className="frames-to-sop-items" aria-label="Added steps">
          {items.map((item) => (
            <li key={item.key}>
              <img src={item.preview} alt={`Frame at ${panelTime(item.timeMs)}`} />
              <div>
                <span className="frames-to-sop-time">{panelTime(item.timeMs)}</span>
                <textarea
                  aria-label={`Step text at ${panelTime(item.timeMs)}`}
                  defaultValue={item.step.text}
                  maxLength={maxStepText}
                  onBlur={(event) => void saveText(item, event.target.value)}
                />
                <div className="frames-to-sop-row">
                  <button type="button" disabled={annotating !== null} onClick={() => void annotate(item)}>
                    Annotate
                  </button>
                  <button type="button" onClick={() => void target.openSop(item.sopId)}>
                    Open guide
                  </button>
                  {item.saving && <Icon name="spinner" spin />}
                </div>
              </div>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
