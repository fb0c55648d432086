// One step of the review list: its instruction and description edited in place, moving and
// deleting, the screenshot with its suggestions, target ring and click dot, and Smart Blur chips.
import { useRef, useState, type ReactNode } from "react";
import type { Annotation } from "../../lib/annotations/document";
import { normalizeAnnotationDocument } from "../../lib/annotations/entries";
import type { StepBlock } from "../../lib/guides/document";
import { parseInline, type InlineNode } from "../../lib/guides/markup";
import { sensitiveChipLabel } from "../../lib/guides/sensitive";
import { assetUrl } from "../../shell/bridge";
import { Icon } from "../common/icons";

export interface StepActions {
  setText(text: string): void;
  reword(): void;
  move(offset: number): void;
  remove(): void;
  setDescription(text: string): void;
  annotate(): void;
  blur(suggestionIds: string[]): void;
  dismiss(suggestionIds: string[]): void;
  undoBlur(entryId: string): void;
}

interface Props {
  step: StepBlock;
  number: number;
  first: boolean;
  last: boolean;
  assetsDir: string;
  blurring: boolean;
  actions: StepActions;
}

function inline(nodes: InlineNode[]): ReactNode[] {
  return nodes.map((node, index) => {
    switch (node.kind) {
      case "text":
        return node.text;
      case "code":
        return <code key={index}>{node.text}</code>;
      case "strong":
        return <strong key={index}>{inline(node.children)}</strong>;
      case "em":
        return <em key={index}>{inline(node.children)}</em>;
      case "link":
        return <span key={index} className="sop-link">{inline(node.children)}</span>;
    }
  });
}

const percent = (value: number, of: number) => `${(100 * value) / of}%`;

export function StepRow({ step, number, first, last, assetsDir, blurring, actions }: Props) {
  const [editingText, setEditingText] = useState(false);
  const [editingDescription, setEditingDescription] = useState(false);
  const image = step.image;
  const context = [step.target?.app, step.target?.windowTitle].filter(Boolean).join(" · ");
  const suggestions = image?.suggestedRedactions ?? [];
  const blurs = image?.sourceAssetId
    ? (normalizeAnnotationDocument(image.annotations)?.annotations.filter((entry): entry is Extract<Annotation, { kind: "redact" }> => entry.kind === "redact") ?? [])
    : [];

  // Escape closes a field without storing it, also when the closing field then loses focus.
  const cancelled = useRef(false);
  const cancel = (close: (open: boolean) => void) => {
    cancelled.current = true;
    close(false);
  };
  const opened = (open: (open: boolean) => void) => {
    cancelled.current = false;
    open(true);
  };

  const storeText = (text: string) => {
    if (cancelled.current) return;
    setEditingText(false);
    const trimmed = text.trim();
    if (trimmed !== "" && trimmed !== step.text) actions.setText(trimmed);
  };
  const storeDescription = (text: string) => {
    if (cancelled.current) return;
    setEditingDescription(false);
    const trimmed = text.trim();
    if (trimmed !== (step.description ?? "")) actions.setDescription(trimmed);
  };

  return (
    <li className="sop-step" data-step-id={step.id} aria-label={`Step ${number}`}>
      <span className="sop-step-number">{number}</span>
      <div className="sop-step-body">
        {context && <p className="sop-step-context">{context}</p>}
        {editingText ? (
          <input
            className="sop-step-text-field"
            aria-label={`Instruction of step ${number}`}
            defaultValue={step.text}
            autoFocus
            onBlur={(event) => storeText(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") storeText(event.currentTarget.value);
              if (event.key === "Escape") cancel(setEditingText);
            }}
          />
        ) : (
          <button
            type="button"
            className="sop-step-text"
            title="Click to edit (use **double asterisks** for bold)"
            onClick={() => opened(setEditingText)}
          >
            {step.text ? inline(parseInline(step.text)) : <span className="sop-muted">No instruction</span>}
          </button>
        )}
        <div className="sop-step-actions">
          {step.textEdited && step.action && (
            <button type="button" onClick={actions.reword}>
              Use the captured text
            </button>
          )}
          <button type="button" onClick={() => actions.move(-1)} disabled={first}>
            Move up
          </button>
          <button type="button" onClick={() => actions.move(1)} disabled={last}>
            Move down
          </button>
          <button type="button" onClick={actions.remove}>
            Delete step
          </button>
        </div>
        {image && (
          <figure className="sop-shot">
            <div className="sop-shot-frame" style={{ aspectRatio: `${image.width} / ${image.height}` }} onDoubleClick={actions.annotate}>
              <img src={assetUrl(`${assetsDir}/${image.assetId}.png`)} alt={image.alt ?? ""} />
              {suggestions.map((suggestion) => (
                <span
                  key={suggestion.id}
                  className="sop-suggestion-box"
                  style={{
                    left: percent(suggestion.rect.x, image.width),
                    top: percent(suggestion.rect.y, image.height),
                    width: percent(suggestion.rect.width, image.width),
                    height: percent(suggestion.rect.height, image.height),
                  }}
                />
              ))}
              {step.target?.rect && (
                <span
                  className="sop-target-ring"
                  style={{
                    left: percent(step.target.rect.x, image.width),
                    top: percent(step.target.rect.y, image.height),
                    width: percent(step.target.rect.width, image.width),
                    height: percent(step.target.rect.height, image.height),
                  }}
                />
              )}
              {image.click && (
                <span className="sop-click-dot" style={{ left: percent(image.click.x, image.width), top: percent(image.click.y, image.height) }} />
              )}
              {blurring && <span className="sop-spinner" role="progressbar" aria-label="Blurring" />}
            </div>
            <button type="button" onClick={actions.annotate} disabled={blurring}>
              Annotate, blur or crop
            </button>
          </figure>
        )}
        {editingDescription ? (
          <textarea
            aria-label={`Description of step ${number}`}
            defaultValue={step.description ?? ""}
            maxLength={2000}
            autoFocus
            onBlur={(event) => storeDescription(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) storeDescription(event.currentTarget.value);
              if (event.key === "Escape") cancel(setEditingDescription);
            }}
          />
        ) : step.description ? (
          <button type="button" className="sop-step-description" onClick={() => opened(setEditingDescription)}>
            {step.description}
          </button>
        ) : (
          <button type="button" className="sop-add-description" onClick={() => opened(setEditingDescription)}>
            Add a description
          </button>
        )}
        {(suggestions.length > 0 || blurs.length > 0) && (
          <div className="sop-chips" role="group" aria-label={`Smart Blur for step ${number}`}>
            {suggestions.map((suggestion) => (
              <span key={suggestion.id} className="sop-chip">
                <button type="button" title="Blur it in the screenshot" disabled={blurring} onClick={() => actions.blur([suggestion.id])}>
                  {` Blur ${sensitiveChipLabel(suggestion.kind).toLowerCase()}`}
                </button>
                <button type="button" title="Dismiss suggestion" aria-label="Dismiss suggestion" disabled={blurring} onClick={() => actions.dismiss([suggestion.id])}>
                  <Icon name="close" />
                </button>
              </span>
            ))}
            {suggestions.length > 1 && (
              <button type="button" disabled={blurring} onClick={() => actions.blur(suggestions.map((s) => s.id))}>
                Blur all
              </button>
            )}
            {blurs.map((entry, index) => (
              <span key={entry.id} className="sop-chip sop-chip-done">
                {blurs.length > 1 ? `Blurred ${index + 1}` : "Blurred"}
                <button type="button" title="Remove this blur" disabled={blurring} onClick={() => actions.undoBlur(entry.id)}>
                  Undo
                </button>
              </span>
            ))}
          </div>
        )}
      </div>
    </li>
  );
}
