// How the editor turns bytes into a drawable image, makes drawing surfaces and encodes the result.
// The view takes these as one object so that tests can draw on software surfaces.
import { imageOpenFailure, pageRenderer } from "../../lib/annotations/entries";
import type { ExportFormat, MakeSurface, Surface } from "../../lib/annotations/flatten";

export interface DecodedImage {
  image: CanvasImageSource;
  width: number;
  height: number;
}

export interface Imaging {
  decode(bytes: ArrayBuffer): Promise<DecodedImage>;
  make: MakeSurface;
  encode(surface: Surface, format: ExportFormat): Promise<Blob>;
  /** Copies a drawn surface onto the visible canvas. */
  show(canvas: HTMLCanvasElement, surface: Surface): void;
}

export const openFailure = imageOpenFailure;

export const pageImaging: Imaging = {
  ...pageRenderer,
  show(canvas, surface) {
    canvas.width = surface.width;
    canvas.height = surface.height;
    canvas.getContext("2d")?.drawImage(surface, 0, 0);
  },
};
