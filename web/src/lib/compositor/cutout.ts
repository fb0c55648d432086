// The camera cutout: a selfie-segmentation model finds the person in each camera frame, and its
// mask lets the compositor draw only the person over the screen. The library, its WebAssembly
// builds and the model are all served by the page itself; nothing is fetched from elsewhere.
import type { ImageSegmenter } from "@mediapipe/tasks-vision";

export const cutoutModelPath = "models/selfie_segmenter_landscape.tflite";
export const cutoutWasmFolder = "vendor/mediapipe/wasm";

export interface CutoutSegmenter {
  // Which WebAssembly build runs: the SIMD one where the browser has SIMD.
  readonly simd: boolean;
  // The person mask of one picture: a canvas the size of the model's mask whose alpha is the
  // confidence that the pixel shows a person. The same canvas is reused by the next call.
  maskOf(picture: HTMLVideoElement | HTMLCanvasElement | ImageBitmap): HTMLCanvasElement | undefined;
  close(): void;
}

// The files of the WebAssembly build to load, by the browser's SIMD support.
export function cutoutWasmFiles(simd: boolean, base: string): { wasmLoaderPath: string; wasmBinaryPath: string } {
  const name = simd ? "vision_wasm_internal" : "vision_wasm_nosimd_internal";
  const folder = new URL(`${cutoutWasmFolder}/`, base);
  return { wasmLoaderPath: new URL(`${name}.js`, folder).href, wasmBinaryPath: new URL(`${name}.wasm`, folder).href };
}

// Confidences from 0 to 1 into the alpha of a white picture.
export function confidenceToAlpha(confidence: Float32Array, pixels: Uint8ClampedArray): void {
  for (let i = 0; i < confidence.length; i++) {
    const at = i * 4;
    pixels[at] = 255;
    pixels[at + 1] = 255;
    pixels[at + 2] = 255;
    pixels[at + 3] = Math.round(Math.min(1, Math.max(0, confidence[i])) * 255);
  }
}

// The build this browser runs, chosen by its SIMD support.
export async function chosenCutoutBuild(base: string = document.baseURI): Promise<{ simd: boolean; wasmLoaderPath: string; wasmBinaryPath: string }> {
  const vision = await import("@mediapipe/tasks-vision");
  const simd = await vision.FilesetResolver.isSimdSupported();
  return { simd, ...cutoutWasmFiles(simd, base) };
}

export async function createCutoutSegmenter(base: string = document.baseURI): Promise<CutoutSegmenter> {
  const vision = await import("@mediapipe/tasks-vision");
  const { simd, ...files } = await chosenCutoutBuild(base);
  let segmenter: ImageSegmenter;
  try {
    segmenter = await vision.ImageSegmenter.createFromOptions(files, {
      baseOptions: { modelAssetPath: new URL(cutoutModelPath, base).href, delegate: "CPU" },
      runningMode: "IMAGE",
      // A canvas of the page for the library's WebGL work: WebKitGTK has no WebGL in an
      // OffscreenCanvas, which the library would make otherwise.
      canvas: document.createElement("canvas"),
      outputConfidenceMasks: true,
      outputCategoryMask: false,
    });
  } catch (error) {
    const reason = error instanceof Error && error.message ? ` (${error.message})` : "";
    throw new Error(`The camera cutout could not start${reason}.`);
  }
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d");
  if (!context) throw new Error("This browser cannot draw the camera cutout.");
  let image: ImageData | undefined;
  return {
    simd,
    maskOf(picture) {
      const result = segmenter.segment(picture);
      try {
        const mask = result.confidenceMasks?.[0];
        if (!mask) return undefined;
        if (canvas.width !== mask.width || canvas.height !== mask.height || !image) {
          canvas.width = mask.width;
          canvas.height = mask.height;
          image = context.createImageData(mask.width, mask.height);
        }
        confidenceToAlpha(mask.getAsFloat32Array(), image.data);
        context.putImageData(image, 0, 0);
        return canvas;
      } finally {
        result.close();
      }
    },
    close() {
      segmenter.close();
    },
  };
}

// One segmenter per page, started on first use; a failed start is tried again next time.
let shared: Promise<CutoutSegmenter> | undefined;
export function sharedCutoutSegmenter(): Promise<CutoutSegmenter> {
  shared ??= createCutoutSegmenter().catch((error) => {
    shared = undefined;
    throw error;
  });
  return shared;
}
