// The dialog "Add a video": the account's videos and this computer's finished recordings, a clip
// range, a caption and whether the video is the guide's main one. A recording that is only on
// this computer is uploaded and shared before it is picked.
import { useEffect, useState } from "react";
import {
  formatVideoTime,
  parseVideoTime,
  videoRangeProblem,
  videoStateOf,
  type VideoChoice,
} from "../../../lib/guides/videoChoices";
import { errorText } from "../../../shell/errorText";
import { Icon } from "../../common/icons";
import { CloudDialog } from "./CloudDialog";

export interface VideoPickerBackend {
  choices(): Promise<VideoChoice[]>;
  uploadLocal?(choiceId: string, onProgress: (text: string) => void): Promise<VideoChoice>;
}

export interface VideoPick {
  videoId: string;
  startMs: number;
  endMs?: number;
  main: boolean;
  caption?: string;
  choice: VideoChoice;
}

export interface VideoPickerInitial {
  videoId?: string;
  startMs?: number;
  endMs?: number;
  main?: boolean;
  caption?: string;
}

interface Props {
  backend: VideoPickerBackend;
  initial?: VideoPickerInitial;
  editing?: boolean;
  mayBeMain: boolean;
  mainByDefault?: boolean;
  onPick(pick: VideoPick): void;
  onClose(): void;
}

export const maxCaption = 300;

function timeText(ms: number | undefined): string {
  if (ms === undefined) return "";
  const fraction = ms % 1000 ? `.${String(ms % 1000).padStart(3, "0").replace(/0+$/, "")}` : "";
  return formatVideoTime(ms) + fraction;
}

export function SopVideoPicker({ backend, initial, editing = false, mayBeMain, mainByDefault = false, onPick, onClose }: Props) {
  const [choices, setChoices] = useState<VideoChoice[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | undefined>(initial?.videoId);
  const [start, setStart] = useState(initial?.startMs ? timeText(initial.startMs) : "");
  const [end, setEnd] = useState(initial?.endMs !== undefined ? timeText(initial.endMs) : "");
  const [caption, setCaption] = useState(initial?.caption ?? "");
  const [main, setMain] = useState(initial?.main ?? mainByDefault);
  const [uploading, setUploading] = useState<string | null>(null);
  const [uploadError, setUploadError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    backend.choices().then(
      (list) => live && setChoices(list),
      (failure) => live && setLoadError(errorText(failure, "Your videos could not be loaded.") || "Your videos could not be loaded."),
    );
    return () => {
      live = false;
    };
  }, [backend]);

  const query = search.trim().toLowerCase();
  const shown = (choices ?? []).filter((choice) => choice.title.toLowerCase().includes(query));
  const choice = (choices ?? []).find((entry) => entry.videoId === selected);
  const problem = videoRangeProblem(start, end, choice?.durationMs);
  const isMain = mayBeMain && main;
  const localBlocked = choice?.local === true && !backend.uploadLocal;

  async function confirm() {
    if (!choice || problem || uploading !== null || localBlocked) return;
    let picked = choice;
    if (choice.local) {
      setUploading("Uploading to Tovrenic");
      setUploadError(null);
      try {
        picked = await backend.uploadLocal!(choice.videoId, (text) => setUploading(text));
      } catch (failure) {
        setUploadError(errorText(failure, "The upload failed.") || "The upload failed.");
        setUploading(null);
        return;
      }
      setUploading(null);
    }
    const startMs = parseVideoTime(start) ?? 0;
    const endMs = parseVideoTime(end) ?? undefined;
    const pick: VideoPick = { videoId: picked.videoId, startMs, main: isMain, choice: picked };
    const duration = picked.durationMs > 0 ? picked.durationMs : choice.durationMs;
    if (endMs !== undefined) pick.endMs = duration > 0 ? Math.min(endMs, duration) : endMs;
    const trimmed = caption.trim();
    if (trimmed) pick.caption = trimmed;
    onPick(pick);
  }

  const label = uploading !== null ? "Uploading…" : choice?.local ? "Upload and add" : editing ? "Save" : "Add video";

  return (
    <CloudDialog
      title="Add a video"
      description="For people who prefer to watch. Viewers can play it only if the recording is shared."
      busy={uploading !== null}
      onClose={onClose}
    >
      <input type="search" aria-label="Search your videos" placeholder="Search your videos" value={search} onChange={(event) => setSearch(event.target.value)} />
      {loadError && <p className="sop-cloud-error">{loadError}</p>}
      {!loadError && choices === null && (
        <p className="sop-muted">
          <Icon name="spinner" spin /> Loading your videos…
        </p>
      )}
      {choices !== null && shown.length === 0 && <p className="sop-muted">{choices.length === 0 ? "You have no recordings yet." : "No video matches."}</p>}
      {shown.length > 0 && (
        <ul className="sop-video-choices" aria-label="Your videos">
          {shown.map((entry) => {
            const state = videoStateOf(entry);
            return (
              <li key={entry.videoId}>
                <button type="button" aria-pressed={entry.videoId === selected} disabled={uploading !== null} onClick={() => setSelected(entry.videoId)}>
                  {entry.thumbnailUrl ? <img src={entry.thumbnailUrl} alt="" width={64} height={36} /> : <Icon name="video" />}
                  <span>
                    <strong>{entry.title || "Recording"}</strong>
                    <small title={state.hint}>
                      {formatVideoTime(entry.durationMs)} · {state.text}
                    </small>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="sop-cloud-row">
        <label className="sop-cloud-field">
          <span>Start (optional)</span>
          <input value={start} placeholder="0:00" disabled={uploading !== null} onChange={(event) => setStart(event.target.value)} />
        </label>
        <label className="sop-cloud-field">
          <span>End (optional)</span>
          <input value={end} placeholder={choice ? formatVideoTime(choice.durationMs) : ""} disabled={uploading !== null} onChange={(event) => setEnd(event.target.value)} />
        </label>
      </div>
      {problem && <p className="sop-cloud-error">{problem}</p>}
      <label className="sop-cloud-field">
        <span>Caption</span>
        <input
          value={caption}
          maxLength={maxCaption}
          placeholder={isMain ? "Watch the video" : "Caption (optional)"}
          disabled={uploading !== null}
          onChange={(event) => setCaption(event.target.value.slice(0, maxCaption))}
        />
      </label>
      {mayBeMain && (
        <label className="sop-cloud-switch">
          <input type="checkbox" checked={main} disabled={uploading !== null} onChange={(event) => setMain(event.target.checked)} />
          <span>
            <strong>The guide’s main video</strong>
            <small>Shown at the top and in the reader’s Video view; steps link to their moment in it.</small>
          </span>
        </label>
      )}
      {uploading !== null && (
        <p className="sop-muted" role="status">
          <Icon name="spinner" spin /> {uploading}
        </p>
      )}
      {uploadError && <p className="sop-cloud-error">{uploadError}</p>}
      <footer className="sop-cloud-actions">
        <button type="button" disabled={uploading !== null} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="sop-upload" disabled={!choice || problem !== null || uploading !== null || localBlocked} onClick={() => void confirm()}>
          {label}
        </button>
      </footer>
    </CloudDialog>
  );
}
