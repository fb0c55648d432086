// The annotation document as other parts of the page use it: making, changing and reading one,
// the default redaction strength, and rendering it over its unedited image into a PNG.
import {
  newDocument,
  readStoredDocument,
  type Annotation,
  type AnnotationDocument,
  type RedactMode,
  type Size,
  withAnnotation,
} from "./document";
import { encodeSurface, flatten, pageSurface, toolDefaults, type ExportFormat, type MakeSurface, type Surface } from "./flatten";

export function newAnnotationDocument(size: Size): AnnotationDocument {
  return newDocument(size.width, size.height);
}

/** The document with one more entry; the same document when it already holds the most entries allowed. */
export const addAnnotationEntry: (document: AnnotationDocument, entry: Annotation) => AnnotationDocument = withAnnotation;

export function removeAnnotationEntry(document: AnnotationDocument, id: string): AnnotationDocument {
  const annotations = document.annotations.filter((entry) => entry.id !== id);
  return annotations.length === document.annotations.length ? document : { ...document, annotations };
}

/** A stored document repaired to its rules, or null when it is not a version 1 document. */
export function normalizeAnnotationDocument(value: unknown): AnnotationDocument | null {
  if (typeof value !== "object" || value === null) return null;
  const { width, height } = value as { width?: unknown; height?: unknown };
  if (typeof width !== "number" || typeof height !== "number") return null;
  return readStoredDocument(JSON.stringify(value), { width: Math.round(width), height: Math.round(height) });
}

export function defaultRedactionStrength(size: Size, mode: RedactMode): number {
  const defaults = toolDefaults(size.width, size.height);
  return mode === "blur" ? defaults.blur : defaults.pixelate;
}

/** Turns bytes into a drawable image, makes surfaces and encodes them: the page's canvas, or a test's. */
export interface Renderer {
  decode(bytes: ArrayBuffer): Promise<{ image: CanvasImageSource; width: number; height: number }>;
  make: MakeSurface;
  encode(surface: Surface, format: ExportFormat): Promise<Blob>;
}

export const imageOpenFailure = "That image could not be opened";

export const pageRenderer: Renderer = {
  async decode(bytes) {
    try {
      const bitmap = await createImageBitmap(new Blob([bytes]));
      return { image: bitmap, width: bitmap.width, height: bitmap.height };
    } catch {
      throw new Error(imageOpenFailure);
    }
  },
  make: pageSurface,
  encode: encodeSurface,
};

export interface RenderedImage {
  png: Blob;
  width: number;
  height: number;
}

export async function renderAnnotatedImage(
  unedited: ArrayBuffer | Blob,
  document: AnnotationDocument,
  renderer: Renderer = pageRenderer,
): Promise<RenderedImage> {
  const bytes = unedited instanceof Blob ? await unedited.arrayBuffer() : unedited;
  const decoded = await renderer.decode(bytes);
  const surface = flatten(decoded.image, document, { make: renderer.make });
  return { png: await renderer.encode(surface, "png"), width: surface.width, height: surface.height };
}
