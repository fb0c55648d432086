import { useRef, useState } from "react";
import { backupDescription } from "../../lib/export/backup";
import { exportSizeEstimate, outputFormats, qualityPresets, sizeText, type QualityId, type ResolutionId } from "../../lib/export/formats";
import type { ExportFormat } from "../../lib/export/renderEditedVideo";
import { revealItem } from "../../shell/opener";
import { errorText } from "../../shell/errorText";
import { useDialog } from "../common/useDialog";
import { ExportUpload } from "../sharing/ExportUpload";
import type { ExportOutcome, RenderSettings } from "./publishing";

const resolutions: [ResolutionId, string][] = [
  ["native", "Original size"],
  ["2160p", "2160p (4K)"],
  ["1080p", "1080p"],
  ["720p", "720p"],
];
const frameRates: [string, string][] = [
  ["source", "Same as the recording"],
  ["24", "24 fps"],
  ["30", "30 fps"],
  ["60", "60 fps"],
];

interface Props {
  settings: RenderSettings;
  formats: ExportFormat[];
  onSettings(settings: RenderSettings): void;
  // The edited frame (after its output shape) that the render scales to the chosen resolution.
  frameSize: { width: number; height: number };
  // The recording's frame rate as its file gives it, once read.
  sourceFrameRate?: number;
  editedDurationMs: number;
  // The size measured from a render of a few stretches with these settings, once known.
  measuredBytes?: number;
  // Another render or export is running.
  busy: boolean;
  // The running export's progress from 0 to 1, or null.
  progress: number | null;
  onExport(toFolder: boolean): void;
  onCancel(): void;
  onBackup(): void;
  // Escape in the panel closes it.
  onClose(): void;
  exports: ExportOutcome[];
  project: { id: string; title: string; width: number; height: number };
}

// The editor's export: the choices with the size they give, where the file goes, its progress,
// and the files exported while the editor is open.
export function ExportPanel(props: Props) {
  const { settings, onSettings, progress } = props;
  const [uploading, setUploading] = useState<string | null>(null);
  const [revealFailure, setRevealFailure] = useState<string | null>(null);
  const estimate = exportSizeEstimate({
    source: props.frameSize,
    resolution: settings.resolution,
    quality: settings.quality,
    format: settings.format,
    frameRate: settings.frameRate ?? "source",
    measuredRate: props.sourceFrameRate,
    seconds: props.editedDurationMs / 1000,
  });
  const reveal = (path: string) => {
    setRevealFailure(null);
    revealItem(path).catch((failure) => setRevealFailure(errorText(failure, "The folder could not be shown")));
  };
  const exporting = progress !== null;
  const root = useRef<HTMLElement>(null);
  useDialog(root, { onClose: props.onClose });

  return (
    <section className="editor-export" ref={root} role="dialog" aria-label="Export">
      <div className="editor-export-choices">
        <label>
          Format{" "}
          <select
            aria-label="Format"
            value={settings.format}
            disabled={exporting}
            onChange={(event) => onSettings({ ...settings, format: event.target.value as ExportFormat })}
          >
            {props.formats.map((format) => (
              <option key={format} value={format}>
                {outputFormats[format].label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Quality{" "}
          <select
            aria-label="Quality"
            value={settings.quality}
            disabled={exporting}
            onChange={(event) => onSettings({ ...settings, quality: event.target.value as QualityId })}
          >
            {Object.values(qualityPresets).map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Resolution{" "}
          <select
            aria-label="Resolution"
            value={settings.resolution}
            disabled={exporting}
            onChange={(event) => onSettings({ ...settings, resolution: event.target.value as ResolutionId })}
          >
            {resolutions.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Frame rate{" "}
          <select
            aria-label="Frame rate"
            value={String(settings.frameRate ?? "source")}
            disabled={exporting}
            onChange={(event) =>
              onSettings({ ...settings, frameRate: event.target.value === "source" ? "source" : Number(event.target.value) })
            }
          >
            {frameRates.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <output className="editor-export-estimate" aria-label="Estimated size">
          About {sizeText(props.measuredBytes ?? estimate)}
        </output>
      </div>
      <div className="editor-export-actions">
        <button type="button" onClick={() => props.onExport(false)} disabled={props.busy}>
          Export to project
        </button>
        <button type="button" onClick={() => props.onExport(true)} disabled={props.busy}>
          Save to folder…
        </button>
        <button type="button" onClick={props.onBackup} title={backupDescription}>
          Download edit backup
        </button>
      </div>
      {exporting && (
        <div className="editor-export-progress">
          <progress aria-label="Export progress" max={1} value={progress} />
          <span>Exporting… {Math.floor(progress * 100)}%</span>
          <button type="button" onClick={props.onCancel}>
            Cancel
          </button>
        </div>
      )}
      {props.exports.length > 0 && (
        <ul className="editor-export-list" aria-label="Exports">
          {props.exports.map((saved) => (
            <li key={saved.path} data-path={saved.path}>
              <span>{saved.fileName}</span>
              <button type="button" onClick={() => reveal(saved.path)}>
                Show in folder
              </button>
              {saved.inProject && (
                <button type="button" onClick={() => setUploading(uploading === saved.path ? null : saved.path)}>
                  Upload to Tovrenic
                </button>
              )}
              {uploading === saved.path && (
                <ExportUpload
                  projectId={props.project.id}
                  title={props.project.title}
                  width={props.project.width}
                  height={props.project.height}
                  saved={{ fileName: saved.fileName, mimeType: saved.mimeType, durationMs: saved.durationMs }}
                />
              )}
            </li>
          ))}
        </ul>
      )}
      {revealFailure && <p role="alert">{revealFailure}</p>}
    </section>
  );
}
