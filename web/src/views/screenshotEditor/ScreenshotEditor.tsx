import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  cropRect,
  documentText,
  newAnnotationId,
  outputSize,
  withCrop,
  withResize,
  repairedAnnotation,
  wallpaperIds,
  aspects,
  readBackground,
  type Annotation,
  type AnnotationDocument,
  type Aspect,
  type Point,
  type Rect,
} from "../../lib/annotations/document";
import { documentFrame, exportFileName, flatten, toolDefaults, type ExportFormat } from "../../lib/annotations/flatten";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { closeOwnWindow } from "../../shell/ownWindow";
import { readStored, writeStored } from "../../shell/storage";
import { useDocumentHistory } from "./editorHistory";
import type { Imaging } from "./imaging";
import { screenshotTitle, type OpenedScreenshot } from "./openScreenshot";
import { addDraft, draftFor, toolForKey, tools, zoomSteps, type Tool } from "./tools";

export const formatKey = "tovrenic-screenshot-format";

function storedFormat(): ExportFormat {
  return readStored(formatKey) === "jpeg" ? "jpeg" : "png";
}

interface Drag {
  tool: Tool;
  start: Point;
  points: Point[];
}

function bounds(a: Annotation) {
  if ("rect" in a) return a.rect;
  if ("points" in a) {
    const xs = a.points.map((p) => p.x);
    const ys = a.points.map((p) => p.y);
    return { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
  }
  if ("from" in a)
    return { x: Math.min(a.from.x, a.to.x), y: Math.min(a.from.y, a.to.y), width: Math.abs(a.to.x - a.from.x), height: Math.abs(a.to.y - a.from.y) };
  const size = a.kind === "step" ? a.size : a.size * 1.25 * a.text.split("\n").length;
  return a.kind === "step"
    ? { x: a.at.x - size / 2, y: a.at.y - size / 2, width: size, height: size }
    : { x: a.at.x, y: a.at.y, width: Math.max(...a.text.split("\n").map((l) => l.length)) * a.size * 0.6, height: size };
}

function hit(document: AnnotationDocument, p: Point, slack: number): Annotation | null {
  for (const a of [...document.annotations].reverse()) {
    const b = bounds(a);
    if (p.x >= b.x - slack && p.x <= b.x + b.width + slack && p.y >= b.y - slack && p.y <= b.y + b.height + slack) return a;
  }
  return null;
}

const backgroundChoices = ["none", "color", "gradient", "blurred", ...wallpaperIds] as const;
type BackgroundChoice = (typeof backgroundChoices)[number];

function backgroundFor(choice: BackgroundChoice, document: AnnotationDocument) {
  if (choice === "none") return null;
  const kept = document.background ?? {};
  const backdrop =
    choice === "color"
      ? { kind: "color", color: "#e4e4e7" }
      : choice === "gradient"
        ? { kind: "gradient", colors: ["#6366f1", "#ec4899"], angle: 135 }
        : choice === "blurred"
          ? { kind: "blurred", tint: "dark" }
          : { kind: "wallpaper", id: choice };
  return readBackground({ ...kept, backdrop });
}

function backgroundChoice(document: AnnotationDocument): BackgroundChoice {
  const backdrop = document.background?.backdrop;
  if (!backdrop) return "none";
  if (backdrop.kind === "wallpaper") return backdrop.id;
  if (backdrop.kind === "image") return "color";
  return backdrop.kind;
}

export interface ConfirmedEdit {
  document: AnnotationDocument;
  png: Blob;
  width: number;
  height: number;
}

/** Instead of storing the screenshot, hand the edit to the caller, under a button of its own. */
export interface EditConfirmation {
  label: string;
  onConfirm(edit: ConfirmedEdit): Promise<void> | void;
  onCancel(): void;
}

interface Props {
  path: string;
  screenshot: OpenedScreenshot;
  imaging: Imaging;
  confirm?: EditConfirmation;
}

export function ScreenshotEditor({ path, screenshot, imaging, confirm }: Props) {
  const { document, change, undo, redo, canUndo, canRedo } = useDocumentHistory(screenshot.document);
  const defaults = useMemo(() => toolDefaults(screenshot.width, screenshot.height), [screenshot]);
  const [tool, setTool] = useState<Tool>("arrow");
  const [style, setStyle] = useState({ color: defaults.color, fill: false, pill: false });
  const [zoom, setZoom] = useState<number | "fit">("fit");
  const [fitScale, setFitScale] = useState(1);
  const [selected, setSelected] = useState<string | null>(null);
  const [textAt, setTextAt] = useState<Point | null>(null);
  const [format, setFormat] = useState<ExportFormat>(storedFormat);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const drag = useRef<Drag | null>(null);
  const [draft, setDraft] = useState<AnnotationDocument | null>(null);
  const [cropping, setCropping] = useState(false);
  const [cropDraft, setCropDraft] = useState<Rect | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const title = screenshotTitle(path);

  const shown = draft ?? document;
  const layout = useMemo(() => documentFrame(shown, screenshot.analysis), [shown, screenshot.analysis]);
  const scale = zoom === "fit" ? fitScale : zoom;

  useEffect(() => {
    const fit = () => {
      const box = stage.current;
      if (!box || box.clientWidth === 0 || box.clientHeight === 0) return;
      setFitScale(Math.min(1, (box.clientWidth - 48) / layout.width, (box.clientHeight - 48) / layout.height));
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [layout.width, layout.height]);

  useEffect(() => {
    if (!canvas.current) return;
    const surface = flatten(screenshot.image, shown, { scale, analysis: screenshot.analysis, make: imaging.make });
    imaging.show(canvas.current, surface);
  }, [shown, scale, screenshot, imaging]);

  const imagePoint = useCallback(
    (event: ReactPointerEvent<HTMLCanvasElement>): Point => {
      const box = event.currentTarget.getBoundingClientRect();
      const crop = cropRect(document);
      const fx = (event.clientX - box.left) / scale;
      const fy = (event.clientY - box.top) / scale;
      return {
        x: crop.x + ((fx - layout.image.x) * crop.width) / layout.image.width,
        y: crop.y + ((fy - layout.image.y) * crop.height) / layout.image.height,
      };
    },
    [document, layout, scale],
  );

  function pointerDown(event: ReactPointerEvent<HTMLCanvasElement>) {
    if (event.button !== 0 || busy) return;
    const p = imagePoint(event);
    if (cropping) {
      event.currentTarget.setPointerCapture?.(event.pointerId);
      drag.current = { tool: "select", start: p, points: [p] };
      return;
    }
    if (tool === "select") {
      const found = hit(document, p, 6 / scale);
      setSelected(found?.id ?? null);
      if (found) {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { tool: "select", start: p, points: [p] };
      }
      return;
    }
    if (tool === "text") {
      // Keeps the focus where it is: in the open text box, or in the one this click places.
      event.preventDefault();
      if (textAt) commitText(textValue.current);
      else openText(p);
      return;
    }
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { tool, start: p, points: [p] };
  }

  function pointerMove(event: ReactPointerEvent<HTMLCanvasElement>) {
    const current = drag.current;
    if (!current) return;
    const p = imagePoint(event);
    if (cropping) {
      setCropDraft(spanned(current.start, p));
      return;
    }
    if (current.tool === "select") {
      setDraft(moved(document, selected, p.x - current.start.x, p.y - current.start.y));
      return;
    }
    current.points.push(p);
    setDraft(addDraft(document, draftFor(current.tool, current.start, p, current.points, style, defaults)));
  }

  function pointerUp(event: ReactPointerEvent<HTMLCanvasElement>) {
    const current = drag.current;
    drag.current = null;
    setDraft(null);
    if (!current) return;
    const p = imagePoint(event);
    if (cropping) {
      setCropDraft(null);
      setCropping(false);
      const rect = spanned(current.start, p);
      if (rect.width >= 2 && rect.height >= 2) change((d) => withCrop(d, rect));
      return;
    }
    if (current.tool === "select") {
      const [dx, dy] = [p.x - current.start.x, p.y - current.start.y];
      if (dx !== 0 || dy !== 0) change((d) => moved(d, selected, dx, dy));
      return;
    }
    const points = current.points.length > 1 ? current.points : [p];
    change((d) => addDraft(d, draftFor(current.tool, current.start, p, points, style, defaults)));
  }

  // The key listener reads the selection through a ref, so a key pressed right after a pick acts
  // on that pick even before the listener has been bound again.
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const removeSelected = useCallback(() => {
    const picked = selectedRef.current;
    if (!picked) return;
    change((d) => ({ ...d, annotations: d.annotations.filter((a) => a.id !== picked) }));
    setSelected(null);
  }, [change]);

  useEffect(() => {
    function keyDown(event: KeyboardEvent) {
      // Letters typed into a field (or the text box) are text, not tool keys.
      if (isTextEntry(event.target) || isTextEntry(window.document.activeElement)) return;
      const key = event.key.toLowerCase();
      if (event.ctrlKey && key === "z") {
        event.preventDefault();
        if (event.shiftKey) redo();
        else undo();
      } else if (event.ctrlKey && key === "y") {
        event.preventDefault();
        redo();
      } else if (event.key === "Delete" || event.key === "Backspace") removeSelected();
      else if (event.key === "Escape") setSelected(null);
      else if (!event.ctrlKey && !event.altKey && !event.metaKey) {
        const chosen = toolForKey(event.key);
        if (chosen) setTool(chosen);
      }
    }
    window.addEventListener("keydown", keyDown);
    return () => window.removeEventListener("keydown", keyDown);
  }, [undo, redo, removeSelected]);

  // The open text box's place and text, read through refs so that a blur and a key that both
  // commit it add the text once.
  const textPlace = useRef<Point | null>(null);
  const textValue = useRef("");
  function openText(at: Point) {
    textPlace.current = at;
    textValue.current = "";
    setTextAt(at);
  }

  function commitText(text: string) {
    const at = textPlace.current;
    textPlace.current = null;
    textValue.current = "";
    setTextAt(null);
    if (!at) return;
    change((d) =>
      addDraft(d, { id: newAnnotationId(), kind: "text", at, text, color: style.color, size: defaults.textSize, pill: style.pill }),
    );
  }

  async function encoded(chosen: ExportFormat): Promise<Blob> {
    const surface = flatten(screenshot.image, document, { analysis: screenshot.analysis, make: imaging.make, format: chosen });
    return imaging.encode(surface, chosen);
  }

  async function finish() {
    setBusy(true);
    setError(null);
    try {
      if (confirm) {
        const surface = flatten(screenshot.image, document, { analysis: screenshot.analysis, make: imaging.make });
        const png = await imaging.encode(surface, "png");
        await confirm.onConfirm({ document, png, width: surface.width, height: surface.height });
        return;
      }
      const image = await encoded("png");
      await desktopApi.writeScreenshotDocument(path, documentText(document));
      await desktopApi.writeScreenshotEdit(image, path);
      await closeOwnWindow();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  }

  async function exportImage() {
    setBusy(true);
    setError(null);
    setNote(null);
    try {
      const image = await encoded(format);
      const saved = await desktopApi.exportScreenshot(image, exportFileName(title, format), format === "jpeg" ? "jpg" : "png", true);
      if (typeof saved === "string") setNote(`Saved to ${saved}`);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  function chooseFormat(chosen: ExportFormat) {
    setFormat(chosen);
    writeStored(formatKey, chosen);
  }

  const crop = cropRect(document);
  const toScreen = (p: Point) => ({
    left: (layout.image.x + ((p.x - crop.x) * layout.image.width) / crop.width) * scale,
    top: (layout.image.y + ((p.y - crop.y) * layout.image.height) / crop.height) * scale,
  });
  const output = outputSize(document);

  return (
    <div className="shot-layout">
      <header className="shot-toolbar" role="toolbar" aria-label="Tools">
        {tools.map(([id, key, label]) => (
          <button
            key={id}
            type="button"
            aria-pressed={tool === id}
            title={`${label} (${key})`}
            onClick={() => setTool(id)}
          >
            {label}
          </button>
        ))}
        <span className="shot-gap" />
        <button type="button" onClick={undo} disabled={!canUndo} title="Undo (Ctrl+Z)">
          Undo
        </button>
        <button type="button" onClick={redo} disabled={!canRedo} title="Redo (Ctrl+Shift+Z)">
          Redo
        </button>
        <button type="button" onClick={removeSelected} disabled={!selected}>
          Delete
        </button>
      </header>
      <div className="shot-body">
        <div className="shot-stage" ref={stage}>
          <div className="shot-canvas-wrap" style={{ width: layout.width * scale, height: layout.height * scale }}>
            <canvas
              ref={canvas}
              aria-label="Screenshot"
              style={{ width: layout.width * scale, height: layout.height * scale }}
              onPointerDown={pointerDown}
              onMouseDown={(event) => {
                // A press would move the focus away from the text box that the text tool places.
                if (tool === "text") event.preventDefault();
              }}
              onPointerMove={pointerMove}
              onPointerUp={pointerUp}
              onPointerCancel={() => {
                drag.current = null;
                setDraft(null);
              }}
            />
            {textAt && (
              <TextBox
                at={toScreen(textAt)}
                color={style.color}
                fontSize={(defaults.textSize * layout.image.width * scale) / crop.width}
                onInput={(text) => (textValue.current = text)}
                onCommit={commitText}
              />
            )}
            {cropDraft && (
              <div
                className="shot-crop-draft"
                style={{
                  ...toScreen(cropDraft),
                  width: (cropDraft.width * layout.image.width * scale) / crop.width,
                  height: (cropDraft.height * layout.image.height * scale) / crop.height,
                }}
              />
            )}
          </div>
        </div>
        <aside className="shot-panel">
          <div className="shot-row">
            <button type="button" aria-pressed={cropping} onClick={() => setCropping(!cropping)}>
              Crop
            </button>
            <button type="button" disabled={!document.crop} onClick={() => change((d) => withCrop(d, null))}>
              Whole image
            </button>
          </div>
          <div className="shot-row">
            <SizeField label="Width" value={output.width} onCommit={(width) => change((d) => withResize(d, { width, height: outputSize(d).height }))} />
            <SizeField label="Height" value={output.height} onCommit={(height) => change((d) => withResize(d, { width: outputSize(d).width, height }))} />
          </div>
          <label>
            Colour
            <input type="color" value={style.color.length === 7 ? style.color : "#ff2d55"} onChange={(e) => setStyle({ ...style, color: e.target.value })} />
          </label>
          <label>
            <input type="checkbox" checked={style.fill} onChange={(e) => setStyle({ ...style, fill: e.target.checked })} /> Fill shapes
          </label>
          <label>
            <input type="checkbox" checked={style.pill} onChange={(e) => setStyle({ ...style, pill: e.target.checked })} /> Text on a pill
          </label>
          <label>
            Spotlight dimming
            <input
              type="range"
              min={0}
              max={0.95}
              step={0.05}
              value={document.spotlightDim}
              onChange={(e) => change((d) => ({ ...d, spotlightDim: Number(e.target.value) }))}
            />
          </label>
          <label>
            Background
            <select value={backgroundChoice(document)} onChange={(e) => change((d) => ({ ...d, background: backgroundFor(e.target.value as BackgroundChoice, d) }))}>
              {backgroundChoices.map((choice) => (
                <option key={choice} value={choice}>
                  {choice === "none" ? "None" : choice[0].toUpperCase() + choice.slice(1)}
                </option>
              ))}
            </select>
          </label>
          {document.background && (
            <>
              <label>
                Padding
                <input
                  type="range"
                  min={0}
                  max={0.5}
                  step={0.01}
                  value={document.background.padding}
                  onChange={(e) => change((d) => ({ ...d, background: readBackground({ ...d.background, padding: Number(e.target.value) }) }))}
                />
              </label>
              <label>
                Shape
                <select
                  value={document.background.aspect}
                  onChange={(e) => change((d) => ({ ...d, background: readBackground({ ...d.background, aspect: e.target.value as Aspect }) }))}
                >
                  {aspects.map((aspect) => (
                    <option key={aspect} value={aspect}>
                      {aspect === "auto" ? "Fit the image" : aspect}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                <input
                  type="checkbox"
                  checked={document.background.autoBalance}
                  onChange={(e) => change((d) => ({ ...d, background: readBackground({ ...d.background, autoBalance: e.target.checked }) }))}
                />{" "}
                Balance the margins
              </label>
            </>
          )}
          <label>
            Zoom
            <select value={String(zoom)} onChange={(e) => setZoom(e.target.value === "fit" ? "fit" : Number(e.target.value))}>
              <option value="fit">Fit</option>
              {zoomSteps.map((step) => (
                <option key={step} value={step}>
                  {Math.round(step * 100)}%
                </option>
              ))}
            </select>
          </label>
          <label>
            Format
            <select value={format} onChange={(e) => chooseFormat(e.target.value as ExportFormat)}>
              <option value="png">PNG</option>
              <option value="jpeg">JPEG</option>
            </select>
          </label>
          <button type="button" onClick={exportImage} disabled={busy}>
            Export…
          </button>
          <button type="button" className="shot-done" onClick={finish} disabled={busy}>
            {confirm?.label ?? "Done"}
          </button>
          {confirm && (
            <button type="button" onClick={confirm.onCancel} disabled={busy}>
              Cancel
            </button>
          )}
          {error && (
            <p className="shot-error" role="alert">
              {error}
            </p>
          )}
          {note && <p className="shot-note">{note}</p>}
        </aside>
      </div>
    </div>
  );
}

/** A place where typed keys are text: a text field, a text area, a list or an editable element. */
function isTextEntry(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

interface TextBoxProps {
  at: { left: number; top: number };
  color: string;
  fontSize: number;
  onInput(text: string): void;
  onCommit(text: string): void;
}

// The text being typed at a click of the text tool: it takes the focus when it appears; Enter,
// Escape or a click elsewhere keep the text (Shift+Enter starts a new line).
function TextBox({ at, color, fontSize, onInput, onCommit }: TextBoxProps) {
  const box = useRef<HTMLTextAreaElement>(null);
  const [text, setText] = useState("");
  useEffect(() => {
    box.current?.focus({ preventScroll: true });
  }, []);
  const lines = text.split("\n");
  return (
    <textarea
      ref={box}
      className="shot-text-input"
      aria-label="Text"
      rows={lines.length}
      cols={Math.max(8, ...lines.map((line) => line.length + 1))}
      spellCheck={false}
      value={text}
      style={{ ...at, color, fontSize: Math.max(12, fontSize), lineHeight: 1.25, resize: "none", overflow: "hidden" }}
      onChange={(event) => {
        setText(event.target.value);
        onInput(event.target.value);
      }}
      onKeyDown={(event) => {
        event.stopPropagation();
        if ((event.key === "Enter" && !event.shiftKey) || event.key === "Escape") {
          event.preventDefault();
          onCommit(event.currentTarget.value);
        }
      }}
      onBlur={(event) => onCommit(event.currentTarget.value)}
    />
  );
}

function spanned(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

function SizeField({ label, value, onCommit }: { label: string; value: number; onCommit(value: number): void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const number = Number(text);
    if (Number.isFinite(number) && number > 0 && number !== value) onCommit(number);
    else setText(String(value));
  };
  return (
    <label>
      {label}
      <input
        type="number"
        min={1}
        max={16384}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
      />
    </label>
  );
}

/** The document with one annotation moved by (dx, dy), held to the document's rules. */
function moved(document: AnnotationDocument, id: string | null, dx: number, dy: number): AnnotationDocument {
  const shift = (p: Point) => ({ x: p.x + dx, y: p.y + dy });
  const annotations = document.annotations.map((a) => {
    if (a.id !== id) return a;
    const shifted =
      "rect" in a
        ? { ...a, rect: { ...a.rect, ...shift(a.rect) } }
        : "points" in a
          ? { ...a, points: a.points.map(shift) }
          : "from" in a
            ? { ...a, from: shift(a.from), to: shift(a.to) }
            : { ...a, at: shift(a.at) };
    return repairedAnnotation(document, shifted) ?? a;
  });
  return { ...document, annotations };
}
