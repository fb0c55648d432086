import { freshId, stretchAt } from "./editorDocument";
import type { PanelProps, Selection } from "./panelProps";
import { TimeField } from "./TimeField";

interface Props extends PanelProps {
  onSelect(selection: Selection): void;
}

const newCutMs = 1000;

export function CutsPanel({ document, durationMs, playheadMs, selection, change, onSeek, onSelect }: Props) {
  const { trim, cuts, audio } = document.edit;
  const setAudio = (patch: Partial<typeof audio>) => change(({ edit }) => ({ edit: { ...edit, audio: { ...edit.audio, ...patch } } }));
  const setTrim = (startMs: number, endMs: number) => change(({ edit }) => ({ edit: { ...edit, trim: { startMs, endMs } } }));
  const setCut = (id: string, startMs: number, endMs: number) =>
    change(({ edit }) => ({ edit: { ...edit, cuts: edit.cuts.map((cut) => (cut.id === id ? { id, startMs, endMs } : cut)) } }));
  const addCut = () => {
    change(({ edit }) => ({
      edit: { ...edit, cuts: [...edit.cuts, { id: freshId("cut", edit.cuts), ...stretchAt(playheadMs, selection, newCutMs, durationMs) }] },
    }));
    onSelect({});
  };
  const removeCut = (id: string) => change(({ edit }) => ({ edit: { ...edit, cuts: edit.cuts.filter((cut) => cut.id !== id) } }));

  return (
    <section className="panel" aria-label="Trim and cuts">
      <h3>Trim</h3>
      <div className="panel-row">
        <TimeField label="Trim start" valueMs={trim.startMs} onCommit={(ms) => setTrim(ms, trim.endMs)} />
        <button type="button" onClick={() => setTrim(playheadMs, trim.endMs)}>
          Start here
        </button>
        <TimeField label="Trim end" valueMs={trim.endMs} onCommit={(ms) => setTrim(trim.startMs, ms)} />
        <button type="button" onClick={() => setTrim(trim.startMs, playheadMs)}>
          End here
        </button>
      </div>
      <h3>Sound</h3>
      <div className="panel-row">
        <label>
          <input type="checkbox" checked={audio.muted} onChange={(event) => setAudio({ muted: event.target.checked })} /> Mute the
          recording
        </label>
        <label>
          Volume{" "}
          <input
            type="range"
            min={0}
            max={1}
            step={0.05}
            value={audio.gain}
            disabled={audio.muted}
            onChange={(event) => setAudio({ gain: Number(event.target.value) })}
          />
        </label>
      </div>
      <h3>Cuts</h3>
      <div className="panel-row">
        <button type="button" onClick={() => onSelect({ ...selection, inMs: playheadMs })}>
          Mark in
        </button>
        <button type="button" onClick={() => onSelect({ ...selection, outMs: playheadMs })}>
          Mark out
        </button>
        <button type="button" onClick={addCut}>
          Cut
        </button>
        {(selection.inMs !== undefined || selection.outMs !== undefined) && (
          <button type="button" onClick={() => onSelect({})}>
            Clear marks
          </button>
        )}
      </div>
      {cuts.length === 0 ? (
        <p className="panel-note">No cuts. Mark a stretch and press Cut to remove it.</p>
      ) : (
        <ul className="panel-list" aria-label="Cuts">
          {cuts.map((cut, index) => (
            <li key={cut.id}>
              <span>Cut {index + 1}</span>
              <TimeField label={`Cut ${index + 1} start`} valueMs={cut.startMs} onCommit={(ms) => setCut(cut.id, ms, cut.endMs)} />
              <span>to</span>
              <TimeField label={`Cut ${index + 1} end`} valueMs={cut.endMs} onCommit={(ms) => setCut(cut.id, cut.startMs, ms)} />
              <button type="button" onClick={() => onSeek(Math.max(0, cut.startMs - 1500))}>
                Preview
              </button>
              <button type="button" onClick={() => removeCut(cut.id)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
