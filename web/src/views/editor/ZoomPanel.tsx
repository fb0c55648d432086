import type { ZoomEffect } from "../../lib/edit/model";
import { smartFocusForEdit, type SmartFocusPreset } from "../../lib/edit/smartFocus";
import { freshId, stretchAt } from "./editorDocument";
import type { PanelProps } from "./panelProps";
import { NumberField, TimeField } from "./TimeField";

interface Props extends PanelProps {
  pointingAt?: string;
  onPointAt(zoomId: string | undefined): void;
}

const smartFocusPresets: readonly [SmartFocusPreset, string][] = [
  ["subtle", "Subtle"],
  ["moderate", "Moderate"],
  ["energetic", "Energetic"],
];

const newZoomMs = 2000;

export function ZoomPanel({ document, durationMs, playheadMs, selection, change, onSeek, pointingAt, onPointAt }: Props) {
  const { zooms, edit } = document;
  const hasClicks = edit.interactions.clicks.length > 0;
  const setZoom = (id: string, patch: Partial<ZoomEffect>) =>
    change(({ zooms }) => ({ zooms: zooms.map((zoom) => (zoom.id === id ? { ...zoom, ...patch } : zoom)) }));
  const addZoom = () =>
    change(({ zooms }) => ({
      zooms: [...zooms, { id: freshId("zoom", zooms), ...stretchAt(playheadMs, selection, newZoomMs, durationMs), x: 0.5, y: 0.5, scale: 1.5 }],
    }));
  const smartFocus = (preset: SmartFocusPreset) =>
    change(({ edit }) => ({ zooms: smartFocusForEdit(edit, preset, durationMs) ?? [] }));

  return (
    <section className="panel" aria-label="Zoom">
      <h3>Zoom</h3>
      <div className="panel-row">
        <button type="button" onClick={addZoom}>
          Add zoom
        </button>
        <span className="panel-note">Smart Focus:</span>
        {smartFocusPresets.map(([preset, label]) => (
          <button key={preset} type="button" disabled={!hasClicks} onClick={() => smartFocus(preset)} title="Zoom to each click">
            {label}
          </button>
        ))}
      </div>
      {zooms.length === 0 ? (
        <p className="panel-note">No zooms.</p>
      ) : (
        <ul className="panel-list" aria-label="Zooms">
          {zooms.map((zoom, index) => (
            <li key={zoom.id} className={pointingAt === zoom.id ? "is-selected" : undefined}>
              <span>Zoom {index + 1}</span>
              <TimeField label={`Zoom ${index + 1} start`} valueMs={zoom.startMs} onCommit={(ms) => setZoom(zoom.id, { startMs: ms })} />
              <TimeField label={`Zoom ${index + 1} end`} valueMs={zoom.endMs} onCommit={(ms) => setZoom(zoom.id, { endMs: ms })} />
              <span>×</span>
              <NumberField label={`Zoom ${index + 1} scale`} value={zoom.scale} decimals={2} onCommit={(scale) => setZoom(zoom.id, { scale })} />
              <button
                type="button"
                aria-pressed={pointingAt === zoom.id}
                onClick={() => {
                  onPointAt(pointingAt === zoom.id ? undefined : zoom.id);
                  onSeek(zoom.startMs + Math.min(500, (zoom.endMs - zoom.startMs) / 2));
                }}
                title="Then click the picture where the zoom should go"
              >
                {pointingAt === zoom.id ? "Click the picture…" : "Set point"}
              </button>
              <button type="button" onClick={() => change(({ zooms }) => ({ zooms: zooms.filter((entry) => entry.id !== zoom.id) }))}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
