import { newDocument, readStoredDocument, type AnnotationDocument } from "../../lib/annotations/document";
import { analyzeImage } from "../../lib/annotations/flatten";
import type { ImageAnalysis } from "../../lib/annotations/frame";
import { desktopApi } from "../../shell/desktopApi";
import { openFailure, type DecodedImage, type Imaging } from "./imaging";

export interface OpenedScreenshot extends DecodedImage {
  document: AnnotationDocument;
  analysis: ImageAnalysis;
}

interface ScreenshotEdit {
  original: string;
  document: string | null;
}

/** The unedited image of a screenshot with its stored document, or a new document when none fits. */
export async function openScreenshot(path: string, imaging: Imaging): Promise<OpenedScreenshot> {
  const edit = (await desktopApi.readScreenshotEdit(path)) as ScreenshotEdit | null;
  if (typeof edit?.original !== "string") throw new Error(openFailure);
  const bytes = (await desktopApi.readScreenshotFile(edit.original)) as ArrayBuffer;
  const decoded = await imaging.decode(bytes);
  const size = { width: decoded.width, height: decoded.height };
  const document = readStoredDocument(edit.document, size) ?? newDocument(size.width, size.height);
  return { ...decoded, document, analysis: analyzeImage(decoded.image, size.width, size.height, imaging.make) };
}

/** The screenshot's name without its folder and ".png" ending. */
export function screenshotTitle(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? "";
  return name.replace(/(\.png)+$/, "");
}
