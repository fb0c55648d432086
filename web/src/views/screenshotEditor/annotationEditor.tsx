// The screenshot editor opened over the whole window for an image that is not a screenshot file
// (a guide's step picture): it answers the edited document with its rendering, or null on cancel.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { newDocument, type AnnotationDocument } from "../../lib/annotations/document";
import { normalizeAnnotationDocument } from "../../lib/annotations/entries";
import { analyzeImage } from "../../lib/annotations/flatten";
import { ScreenshotEditor, type ConfirmedEdit } from "./ScreenshotEditor";
import { pageImaging, type Imaging } from "./imaging";
import "./screenshotEditor.css";

export interface AnnotationEditorOptions {
  /** The unedited image's bytes. */
  image: ArrayBuffer;
  document?: AnnotationDocument | Record<string, unknown> | null;
  title: string;
  /** The dialog's accessible name, when it differs from the title shown. */
  name?: string;
  confirmLabel: string;
  imaging?: Imaging;
}

export async function openAnnotationEditor(options: AnnotationEditorOptions): Promise<ConfirmedEdit | null> {
  const imaging = options.imaging ?? pageImaging;
  const decoded = await imaging.decode(options.image);
  const given = options.document ? normalizeAnnotationDocument(options.document) : null;
  const fits = given && given.width === decoded.width && given.height === decoded.height;
  const document = fits ? given : newDocument(decoded.width, decoded.height);
  const screenshot = { ...decoded, document, analysis: analyzeImage(decoded.image, decoded.width, decoded.height, imaging.make) };
  const host = window.document.createElement("div");
  host.className = "annotation-overlay";
  window.document.body.append(host);
  const root = createRoot(host);
  return new Promise((resolve) => {
    const close = (result: ConfirmedEdit | null) => {
      root.unmount();
      host.remove();
      resolve(result);
    };
    flushSync(() =>
      root.render(
        <div role="dialog" aria-modal="true" aria-label={options.name ?? options.title} className="shot-editor annotation-dialog">
          <h2 className="annotation-title">{options.title}</h2>
          <ScreenshotEditor
            path={options.title}
            screenshot={screenshot}
            imaging={imaging}
            confirm={{ label: options.confirmLabel, onConfirm: (edit) => close(edit), onCancel: () => close(null) }}
          />
        </div>,
      ),
    );
  });
}
