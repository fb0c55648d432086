// What blurring and un-blurring a step picture does to its annotation document.
import { newAnnotationId, type AnnotationDocument } from "../../lib/annotations/document";
import {
  addAnnotationEntry,
  defaultRedactionStrength,
  newAnnotationDocument,
  normalizeAnnotationDocument,
  removeAnnotationEntry,
} from "../../lib/annotations/entries";
import type { ImageRef, Rect } from "../../lib/guides/document";
import { addRedactionBoxes } from "../../lib/guides/framing";

export function pictureEdit(image: ImageRef): AnnotationDocument | null {
  return image.sourceAssetId ? normalizeAnnotationDocument(image.annotations) : null;
}

/** The picture's document with blur boxes over rectangles of the shown picture. */
export function withBlurs(image: ImageRef, rects: readonly Rect[]): AnnotationDocument {
  const edit = pictureEdit(image);
  if (edit && (edit.crop || edit.resize)) return addRedactionBoxes(image, rects, "blur");
  let document = edit ?? newAnnotationDocument(image);
  const strength = defaultRedactionStrength(document, "blur");
  for (const rect of rects) document = addAnnotationEntry(document, { id: newAnnotationId(), kind: "redact", rect: { ...rect }, mode: "blur", strength });
  return document;
}

/** The document without one blur, or none when nothing of the edit is left and the unedited picture returns. */
export function withoutBlur(image: ImageRef, entryId: string): AnnotationDocument | null {
  const edit = pictureEdit(image);
  if (!edit) return null;
  const document = removeAnnotationEntry(edit, entryId);
  return document.annotations.length > 0 || document.crop || document.resize || document.background ? document : null;
}

/** The unedited picture again, at its own size. */
export function uneditedPicture(image: ImageRef): ImageRef {
  const edit = pictureEdit(image);
  const { sourceAssetId, annotations: _annotations, ...rest } = image;
  return { ...rest, assetId: sourceAssetId ?? image.assetId, width: edit?.width ?? image.width, height: edit?.height ?? image.height };
}
