// One block of the cloud guide editor: its text fields, its menu, and a step's or image's tools.
import { useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import type { CalloutBlock, HeaderBlock, ImageRef, SopBlock, SopDocument } from "../../lib/guides/document";
import { convertSopBlock, duplicateSopBlock, moveSopBlockBy, removeSopBlocks, rewordSopStep, splitSopStep, updateSopBlock } from "../../lib/guides/operations";
import { sensitiveChipLabel } from "../../lib/guides/sensitive";
import { Icon } from "../common/icons";
import { GuideImage } from "./GuideImage";

export const blockDragType = "application/x-tovrenic-sop-blocks";

export interface BlockTools {
  apply(edit: (document: SopDocument) => SopDocument, key?: string): void;
  select(blockId: string, event: MouseEvent): void;
  focusBlock(blockId: string | null): void;
  chooseImage(blockId: string): void;
  dropFiles(files: File[], blockId: string): void;
  dragStart(blockId: string, event: DragEvent): void;
  dropBlocks(blockId: string, event: DragEvent): void;
  imageAction(blockId: string, action: ImageAction): void;
  acceptSuggestions(blockId: string, ids: string[], inAll: boolean): void;
  videoChange(): void;
  /** The block whose click point is being picked, if any. */
  picking: string | null;
  pickClick(blockId: string, point: { x: number; y: number }): void;
}

export type ImageAction = "edit" | "pick" | "zoom" | "whole" | "removeRedactions" | "hide" | "scan" | { highlight: "ring" | "spotlight" | "arrow" | "none" };

const calloutNames: Record<CalloutBlock["tone"], string> = { tip: "Tip", note: "Note", warning: "Warning", danger: "Important", success: "Done" };

function blockLabel(block: SopBlock): string {
  switch (block.kind) {
    case "step":
      return "Step";
    case "header":
      return block.level === 1 ? "Section" : "Subsection";
    case "callout":
      return calloutNames[block.tone];
    case "text":
      return "Text";
    case "image":
      return "Image";
    case "video":
      return "Video";
  }
}

interface Props {
  block: SopBlock;
  number?: number;
  selected: boolean;
  status?: string;
  tools: BlockTools;
}

export function BlockRow({ block, number, selected, status, tools }: Props) {
  const [menu, setMenu] = useState(false);
  const field = (name: string) => `${block.id}:${name}`;
  const change = (edit: (block: SopBlock) => SopBlock, key: string) => tools.apply((document) => updateSopBlock(document, block.id, edit), key);
  const act = (edit: (document: SopDocument) => SopDocument) => () => {
    setMenu(false);
    tools.apply(edit);
  };

  // Backspace in an empty step (no image, no note) or an empty section removes it.
  const removeWhenEmpty = (event: KeyboardEvent<HTMLTextAreaElement | HTMLInputElement>) => {
    if (event.key !== "Backspace" || event.currentTarget.value !== "") return;
    const empty = (block.kind === "step" && !block.image && !block.note) || block.kind === "header";
    if (!empty) return;
    event.preventDefault();
    tools.apply((document) => {
      const index = document.blocks.findIndex((entry) => entry.id === block.id);
      tools.focusBlock(document.blocks[index - 1]?.id ?? null);
      return removeSopBlocks(document, [block.id]);
    });
  };

  const image: ImageRef | undefined = block.kind === "step" || block.kind === "image" ? block.image : undefined;
  const suggestions = image?.suggestedRedactions ?? [];

  return (
    <li
      className="cloud-block"
      data-block-id={block.id}
      data-kind={block.kind}
      data-selected={selected ? "true" : undefined}
      aria-label={blockLabel(block)}
      onDragOver={(event) => {
        if (event.dataTransfer.types.includes(blockDragType) || event.dataTransfer.types.includes("Files")) event.preventDefault();
      }}
      onDrop={(event) => {
        if (event.dataTransfer.types.includes(blockDragType)) {
          event.preventDefault();
          event.stopPropagation();
          tools.dropBlocks(block.id, event);
          return;
        }
        const files = [...event.dataTransfer.files];
        if (files.length === 0) return;
        event.preventDefault();
        event.stopPropagation();
        tools.dropFiles(files, block.id);
      }}
    >
      <span className="cloud-block-handle" draggable aria-label="Drag to reorder" onDragStart={(event) => tools.dragStart(block.id, event)}>
        ⋮⋮
      </span>
      {/* Its name holds the number it shows; whether the block is selected is the button's state. */}
      <button
        type="button"
        className="cloud-block-number"
        aria-label={`Select ${blockLabel(block).toLowerCase()}${number != null ? ` ${number}` : ""}`}
        aria-pressed={selected}
        onClick={(event) => tools.select(block.id, event)}
      >
        {number ?? "·"}
      </button>
      <div className="cloud-block-content">
        {block.kind === "step" && (
          <>
            <textarea
              aria-label="Step text"
              rows={1}
              value={block.text}
              maxLength={500}
              onFocus={() => tools.focusBlock(block.id)}
              onKeyDown={removeWhenEmpty}
              onChange={(event) => change((entry) => (entry.kind === "step" ? { ...entry, text: event.target.value, textEdited: true } : entry), field("text"))}
            />
            <textarea
              aria-label="Step note"
              rows={1}
              placeholder="Add a note"
              value={block.note ?? ""}
              maxLength={5000}
              onFocus={() => tools.focusBlock(block.id)}
              onChange={(event) =>
                change((entry) => {
                  if (entry.kind !== "step") return entry;
                  const { note: _note, ...rest } = entry;
                  return event.target.value === "" ? rest : { ...entry, note: event.target.value };
                }, field("note"))
              }
            />
            {block.pendingFrame && (
              <p className="sop-muted">
                {`Frame from the recording · ${formatTime(block.pendingFrame.timeMs)}`} Open this guide in Tovrenic on the web to render it.
              </p>
            )}
          </>
        )}
        {(block.kind === "header" || block.kind === "text" || block.kind === "callout") && (
          <textarea
            aria-label={`${blockLabel(block)} text`}
            rows={block.kind === "header" ? 1 : 2}
            value={block.text}
            onFocus={() => tools.focusBlock(block.id)}
            onKeyDown={removeWhenEmpty}
            onChange={(event) => change((entry) => ("text" in entry ? ({ ...entry, text: event.target.value } as SopBlock) : entry), field("text"))}
          />
        )}
        {block.kind === "image" && (
          <input
            aria-label="Caption"
            placeholder="Caption (optional)"
            value={block.caption ?? ""}
            onFocus={() => tools.focusBlock(block.id)}
            onChange={(event) => change((entry) => (entry.kind === "image" ? { ...entry, caption: event.target.value } : entry), field("caption"))}
          />
        )}
        {block.kind === "video" && (
          <p>
            {block.caption || "Video"}{" "}
            <button type="button" onClick={tools.videoChange}>
              Change video
            </button>
          </p>
        )}
        {image && !(block.kind === "step" && block.imageHidden) && (
          <div className="cloud-block-picture">
            {tools.picking === block.id && <p role="status">Click where the action happens · Esc to cancel</p>}
            <GuideImage
              assetId={image.assetId}
              className="cloud-block-image"
              alt={image.alt ?? ""}
              onPick={tools.picking === block.id ? (x, y) => tools.pickClick(block.id, { x: x * image.width, y: y * image.height }) : undefined}
            />
            {suggestions.length > 0 && (
              <div className="sop-chips">
                {suggestions.map((suggestion) => (
                  <button key={suggestion.id} type="button" onClick={() => tools.acceptSuggestions(block.id, [suggestion.id], false)}>
                    {`Redact ${sensitiveChipLabel(suggestion.kind)}`}
                  </button>
                ))}
                <button type="button" onClick={() => tools.acceptSuggestions(block.id, suggestions.map((entry) => entry.id), false)}>
                  Redact all
                </button>
                <button type="button" onClick={() => tools.acceptSuggestions(block.id, suggestions.map((entry) => entry.id), true)}>
                  Redact in all
                </button>
              </div>
            )}
            <div className="cloud-row">
              <button type="button" onClick={() => tools.imageAction(block.id, "edit")}>
                Edit screenshot
              </button>
              {block.kind === "step" && (
                <button type="button" onClick={() => tools.imageAction(block.id, "pick")}>
                  Pick the click
                </button>
              )}
              <button type="button" onClick={() => tools.imageAction(block.id, image.viewMode === "full" ? "zoom" : "whole")}>
                {image.viewMode === "full" ? "Zoom to the click" : "Show the whole screenshot"}
              </button>
              <label>
                Highlight{" "}
                <select
                  aria-label="Highlight style"
                  value={image.highlight?.style ?? "ring"}
                  onChange={(event) => tools.imageAction(block.id, { highlight: event.target.value as "ring" })}
                >
                  <option value="ring">Ring</option>
                  <option value="spotlight">Spotlight</option>
                  <option value="arrow">Arrow</option>
                  <option value="none">None</option>
                </select>
              </label>
              <button type="button" onClick={() => tools.imageAction(block.id, "scan")}>
                Scan for sensitive info
              </button>
              {image.sourceAssetId && (
                <button type="button" onClick={() => tools.imageAction(block.id, "removeRedactions")}>
                  Remove redactions
                </button>
              )}
              <button type="button" onClick={() => tools.chooseImage(block.id)}>
                Replace screenshot
              </button>
              {block.kind === "step" && (
                <button type="button" onClick={() => tools.imageAction(block.id, "hide")}>
                  Hide screenshot
                </button>
              )}
            </div>
          </div>
        )}
        {block.kind === "step" && (!image || block.imageHidden) && !block.pendingFrame && (
          <button type="button" onClick={() => (image ? change((entry) => {
                      if (entry.kind !== "step") return entry;
                      const { imageHidden: _hidden, ...shown } = entry;
                      return shown;
                    }, field("hidden")) : tools.chooseImage(block.id))}>
            {image ? "Show screenshot" : "Add screenshot"}
          </button>
        )}
        {status && (
          <p className="sop-muted" role="status">
            {status}
          </p>
        )}
      </div>
      <div className="cloud-block-menu" onPointerLeave={() => setMenu(false)}>
        <button type="button" aria-label="Block actions" aria-expanded={menu} onClick={() => setMenu(!menu)}>
          <Icon name="more" />
        </button>
        {menu && (
          <div role="menu">
            <button type="button" role="menuitem" onClick={act((document) => duplicateSopBlock(document, block.id))}>
              Duplicate
            </button>
            {block.kind === "step" && (
              <button type="button" role="menuitem" onClick={act((document) => splitSopStep(document, block.id, 0))}>
                Split note into a new step
              </button>
            )}
            {block.kind === "step" && block.action && (
              <button type="button" role="menuitem" title="From the capture" onClick={act((document) => rewordSopStep(document, block.id, true))}>
                Reset text
              </button>
            )}
            {block.kind !== "step" && block.kind !== "image" && block.kind !== "video" && (
              <button type="button" role="menuitem" onClick={act((document) => convertSopBlock(document, block.id, "step"))}>
                Turn into step
              </button>
            )}
            {!(block.kind === "callout" && block.tone === "tip") && block.kind !== "image" && block.kind !== "video" && (
              <button type="button" role="menuitem" onClick={act((document) => convertSopBlock(document, block.id, "callout", { tone: "tip" }))}>
                Turn into tip
              </button>
            )}
            {block.kind !== "header" && block.kind !== "image" && block.kind !== "video" && (
              <button type="button" role="menuitem" onClick={act((document) => convertSopBlock(document, block.id, "header", { level: 1 as HeaderBlock["level"] }))}>
                Turn into section
              </button>
            )}
            {block.kind !== "text" && block.kind !== "image" && block.kind !== "video" && (
              <button type="button" role="menuitem" onClick={act((document) => convertSopBlock(document, block.id, "text"))}>
                Turn into text
              </button>
            )}
            <button type="button" role="menuitem" onClick={act((document) => removeSopBlocks(document, [block.id]))}>
              Delete
            </button>
            <button type="button" role="menuitem" onClick={act((document) => moveSopBlockBy(document, block.id, -1))}>
              Move up (Alt+↑)
            </button>
            <button type="button" role="menuitem" onClick={act((document) => moveSopBlockBy(document, block.id, 1))}>
              Move down (Alt+↓)
            </button>
          </div>
        )}
      </div>
    </li>
  );
}

export function formatTime(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = String(seconds % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${rest}` : `${minutes}:${rest}`;
}
