// The guide's export menu: every format the guide leaves the machine in, each rendered here and
// handed to the Save dialog, the print dialog or the clipboard.
import { useRef, useState } from "react";
import type { SopDocument } from "../../lib/guides/document";
import { deliverExport, type DeliveryHooks } from "../../lib/guides/deliver";
import { exportSop, type ExportFormat, type ExportRequest, type ExportResult } from "../../lib/guides/exports";
import type { PlannedImage } from "../../lib/guides/exportPlan";
import { guideImageLoader, type Redrawer } from "../../lib/guides/imageLoader";
import { quorvelProblems, type QuorvelFile } from "../../lib/guides/quorvel";
import { errorText } from "../../shell/errorText";
import { toast } from "../../shell/toast";
import { useDialog } from "../common/useDialog";
import "./exportDialog.css";

export interface ExportEntry {
  format: ExportFormat;
  label: string;
  description: string;
  done: string;
}

export const exportEntries: readonly ExportEntry[] = [
  { format: "pdf", label: "PDF", description: "Print-ready: cover, contents, one step never split across pages. Choose “Save as PDF” in the print dialog.", done: "Print dialog opened" },
  { format: "docx", label: "Word (.docx)", description: "Word, Google Docs, Pages and Confluence's Word import. Headings fill the navigation pane.", done: "Word file downloaded" },
  { format: "markdown", label: "Markdown (.zip)", description: "README.md with an images folder. GitHub, Obsidian, Docusaurus, Git wikis and Notion import.", done: "Markdown zip downloaded" },
  { format: "html-site", label: "HTML site (.zip)", description: "A self-hosted reader: index.html with contents and Step by step. No outside requests.", done: "HTML site downloaded" },
  { format: "html-single", label: "Single HTML file", description: "One file with the images inside. For email, SharePoint upload, Word or Google Docs.", done: "HTML file downloaded" },
  { format: "rich-html", label: "Copy as rich text", description: "Paste into Notion, Confluence, Google Docs or Word.", done: "Copied. Paste it into your page." },
  { format: "confluence", label: "Confluence storage (.xml)", description: "Confluence's own page format, with Info, Note and Warning panels. For the REST API or the source editor.", done: "Confluence file downloaded" },
  { format: "quorvel", label: "Quorvel / Halvenor (.json)", description: "SOP & Team Training import. Step images are included for guides shared by link.", done: "Quorvel file downloaded" },
  { format: "json", label: "Tovrenic backup (.zip)", description: "Lossless sop.json and images. Import it here or into another Tovrenic.", done: "Backup downloaded" },
];

const viewerFormats: readonly ExportFormat[] = ["pdf", "docx", "markdown", "html-single"];

/** The message after a finished export, with the notes for guides that are not shared by link. */
export function doneMessage(entry: ExportEntry, result: ExportResult, sharedByLink: boolean): string {
  if (entry.format === "quorvel" && result.kind === "text") {
    let problems: string[] = [];
    try {
      problems = quorvelProblems(JSON.parse(result.text) as QuorvelFile);
    } catch {
      problems = [];
    }
    if (problems.length > 0) return `Check before importing: ${problems.join(", ")}`;
    if (!sharedByLink) return "Quorvel file downloaded. Step images were left out: share the guide by link to include them.";
  }
  if (entry.format === "confluence" && !sharedByLink)
    return "Confluence file downloaded. Images refer to attachments named step-01.png…; attach them from the Markdown zip, or share by link for image links.";
  return entry.done;
}

export type ExportVersion = "published" | "draft";

/** The owner's choice between a cloud guide's published version and its current draft. */
export interface VersionChoice {
  chosen: ExportVersion;
  /** The published version's number; none before the first publish. */
  published: number | null;
  /** The draft differs from the published version. */
  unpublishedChanges: boolean;
  /** The chosen version's document is being read. */
  loading: boolean;
  choose(version: ExportVersion): void;
}

interface Props {
  document: SopDocument;
  meta: ExportRequest["meta"];
  /** Left out for a local draft, which has only its current draft to export. */
  versions?: VersionChoice;
  owner?: boolean;
  access?: string;
  shareToken?: string;
  origin?: string;
  /** The bytes of one planned image (the draft's stored image, a cloud image). */
  imageBytes(entry: PlannedImage): Promise<Uint8Array | undefined>;
  hooks: DeliveryHooks;
  redraw?: Redrawer;
  onClose(): void;
}

export function ExportDialog({ document, meta, versions, owner = true, access, shareToken, origin, imageBytes, hooks, redraw, onClose }: Props) {
  const [running, setRunning] = useState<ExportFormat | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [compact, setCompact] = useState(false);
  const entries = owner ? exportEntries : exportEntries.filter((entry) => viewerFormats.includes(entry.format));
  const sharedByLink = access === "link" && !!shareToken;

  const busy = running !== null || versions?.loading === true;
  const root = useRef<HTMLDivElement>(null);
  useDialog(root, { onClose, canClose: running === null, modal: true });

  async function run(entry: ExportEntry) {
    if (running || versions?.loading) return;
    setRunning(entry.format);
    setProgress(null);
    try {
      const result = await exportSop(entry.format, {
        document,
        meta,
        origin,
        access,
        shareToken,
        compact: entry.format === "pdf" && compact,
        loadImage: guideImageLoader(imageBytes, redraw),
        onProgress: (done, total) => setProgress({ done, total }),
      });
      await deliverExport(result, hooks);
      toast.success(doneMessage(entry, result, sharedByLink));
    } catch (failure) {
      toast.error(errorText(failure, "The export failed. Try again.") || "The export failed. Try again.");
    } finally {
      setRunning(null);
      setProgress(null);
    }
  }

  return (
    <div className="sop-export" ref={root} role="dialog" aria-modal="true" aria-label={owner ? "Export guide" : "Download guide"}>
      <h2>{owner ? "Export guide" : "Download guide"}</h2>
      <p className="sop-muted">Screenshots are exported redacted, exactly as viewers see them.</p>
      {owner && !versions && (
        <fieldset className="sop-export-version">
          <label>
            <input type="radio" name="version" disabled checked={false} readOnly /> {meta.publishedVersion ? `Published v${meta.publishedVersion}` : "Not published"}
          </label>
          <label>
            <input type="radio" name="version" checked readOnly /> Current draft
          </label>
        </fieldset>
      )}
      {owner && versions && (
        <fieldset className="sop-export-version">
          <label>
            <input
              type="radio"
              name="version"
              disabled={versions.published === null || busy}
              checked={versions.chosen === "published"}
              onChange={() => versions.choose("published")}
            />{" "}
            {versions.published !== null ? `Published v${versions.published}` : "Not published"}
          </label>
          <label>
            <input type="radio" name="version" disabled={busy} checked={versions.chosen === "draft"} onChange={() => versions.choose("draft")} /> Current draft
            {versions.unpublishedChanges && <span className="sop-muted"> Includes unpublished changes</span>}
          </label>
        </fieldset>
      )}
      <ul className="sop-export-formats">
        {entries.map((entry) => (
          <li key={entry.format}>
            <button type="button" data-export-format={entry.format} disabled={busy} onClick={() => void run(entry)}>
              <strong>{running === entry.format && progress && progress.total > 0 ? `Preparing images ${progress.done} of ${progress.total}…` : entry.label}</strong>
              <span>{entry.description}</span>
            </button>
            {entry.format === "pdf" && (
              <label className="sop-export-option">
                <input type="checkbox" checked={compact} disabled={running !== null} onChange={(event) => setCompact(event.target.checked)} /> Two steps per page
              </label>
            )}
          </li>
        ))}
      </ul>
      <button type="button" disabled={running !== null} onClick={onClose}>
        Close
      </button>
    </div>
  );
}
