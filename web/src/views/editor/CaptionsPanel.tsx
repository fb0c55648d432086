import { useEffect, useState, type ChangeEvent } from "react";
import { captionsFromText } from "../../lib/captions/captionText";
import { desktopCaptionStorage, saveCaptionFile } from "../../lib/captions/desktopCaptions";
import { loadOrCreateCaptionTrack, type CaptionCue, type CaptionStyle } from "../../lib/captions/track";
import { isTranscriptFile } from "../../lib/transcription/types";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { freshId, stretchAt } from "./editorDocument";
import type { PanelProps } from "./panelProps";
import { TimeField } from "./TimeField";

interface Props extends PanelProps {
  projectId: string;
  title: string;
  // The recording's transcript is finished, so captions can be made from it.
  transcriptDone?: boolean;
}

export const noTranscriptCaptionsNote = "The transcript has no words to make captions from.";

const presets: readonly [CaptionStyle["preset"], string][] = [
  ["minimal", "Minimal"],
  ["karaoke", "Karaoke"],
  ["pop", "Pop"],
  ["lower_third", "Lower third"],
  ["highlight", "Highlight"],
  ["bounce", "Bounce"],
  ["boxed", "Boxed"],
];

const positions: readonly [CaptionStyle["position"], string][] = [
  ["top", "Top"],
  ["middle", "Middle"],
  ["bottom", "Bottom"],
];

const newCaptionMs = 2000;

export function CaptionsPanel({ document, durationMs, playheadMs, selection, change, onSeek, projectId, title, transcriptDone }: Props) {
  const { captions } = document;
  const [note, setNote] = useState<string | null>(null);
  const setCues = (update: (cues: CaptionCue[]) => CaptionCue[]) =>
    change(({ captions }) => ({ captions: { ...captions, cues: update(captions.cues) } }));
  // Edited text or times share the cue's time out among its words again.
  const setCue = (id: string, patch: Partial<CaptionCue>) =>
    setCues((cues) => cues.map((cue) => (cue.id === id ? { ...cue, ...patch, words: [] } : cue)));
  const setStyle = (patch: Partial<CaptionStyle>) =>
    change(({ captions }) => ({ captions: { ...captions, style: { ...captions.style, ...patch } } }));
  const addCue = () =>
    setCues((cues) => [
      ...cues,
      { id: freshId("caption", cues), ...stretchAt(playheadMs, selection, newCaptionMs, durationMs), text: "New caption", words: [] },
    ]);

  const readFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    const cues = captionsFromText(await file.text(), durationMs);
    if (cues.length === 0) return setNote("That file holds no captions this editor can read.");
    setCues(() => cues);
    setNote(null);
  };
  // The stored track when there is one, else a track made from the transcript and saved.
  const fromTranscript = async () => {
    try {
      const transcript = await desktopApi.getTranscript(projectId);
      const made = await loadOrCreateCaptionTrack(
        desktopCaptionStorage,
        projectId,
        durationMs,
        isTranscriptFile(transcript) ? transcript : null,
        captions.style,
      );
      if (!made) return setNote(noTranscriptCaptionsNote);
      setCues(() => made.track.cues);
      setNote(made.created ? `Made ${made.track.cues.length} captions from the transcript.` : null);
    } catch (failure) {
      setNote(errorText(failure, "Could not make captions from the transcript"));
    }
  };
  const saveFile = async (format: "srt" | "vtt") => {
    try {
      setNote(await saveCaptionFile(projectId, captions.cues, format, title));
    } catch (failure) {
      setNote(errorText(failure, "Could not save the caption file"));
    }
  };

  return (
    <section className="panel" aria-label="Captions">
      <h3>Captions</h3>
      <div className="panel-row">
        <button type="button" onClick={addCue}>
          Add caption
        </button>
        {transcriptDone && captions.cues.length === 0 && (
          <button type="button" onClick={() => void fromTranscript()}>
            Make captions from the transcript
          </button>
        )}
        <label className="panel-button">
          Open SubRip or WebVTT…
          <input type="file" accept=".srt,.vtt,text/vtt" onChange={(event) => void readFile(event)} hidden />
        </label>
        <button type="button" disabled={captions.cues.length === 0} onClick={() => void saveFile("srt")}>
          Save .srt
        </button>
        <button type="button" disabled={captions.cues.length === 0} onClick={() => void saveFile("vtt")}>
          Save .vtt
        </button>
      </div>
      <div className="panel-row">
        <label>
          Style{" "}
          <select value={captions.style.preset} onChange={(event) => setStyle({ preset: event.target.value as CaptionStyle["preset"] })}>
            {presets.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Position{" "}
          <select value={captions.style.position} onChange={(event) => setStyle({ position: event.target.value as CaptionStyle["position"] })}>
            {positions.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Size{" "}
          <input
            type="range"
            min={0.5}
            max={2}
            step={0.05}
            value={captions.style.fontScale}
            onChange={(event) => setStyle({ fontScale: Number(event.target.value) })}
          />
        </label>
        <label>
          <input type="checkbox" checked={captions.style.burnIn} onChange={(event) => setStyle({ burnIn: event.target.checked })} /> Burn
          into the video
        </label>
      </div>
      {note && <p className="panel-note">{note}</p>}
      {captions.cues.length === 0 ? (
        <p className="panel-note">No captions yet.</p>
      ) : (
        <ul className="panel-list" aria-label="Caption cues">
          {captions.cues.map((cue, index) => (
            <li key={cue.id}>
              <TimeField label={`Caption ${index + 1} start`} valueMs={cue.startMs} onCommit={(ms) => setCue(cue.id, { startMs: ms })} />
              <TimeField label={`Caption ${index + 1} end`} valueMs={cue.endMs} onCommit={(ms) => setCue(cue.id, { endMs: ms })} />
              <CueText label={`Caption ${index + 1} text`} text={cue.text} onCommit={(text) => setCue(cue.id, { text })} />
              <button type="button" onClick={() => onSeek(cue.startMs)}>
                Go
              </button>
              <button type="button" onClick={() => setCues((cues) => cues.filter((entry) => entry.id !== cue.id))}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function CueText({ label, text, onCommit }: { label: string; text: string; onCommit(text: string): void }) {
  const [value, setValue] = useState(text);
  useEffect(() => setValue(text), [text]);
  const commit = () => (value.trim() === "" ? setValue(text) : value !== text && onCommit(value));
  return (
    <input
      className="cue-text"
      aria-label={label}
      value={value}
      onChange={(event) => setValue(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => event.key === "Enter" && commit()}
    />
  );
}
