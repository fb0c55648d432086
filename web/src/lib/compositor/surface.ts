// The 2D context the compositor draws frames on. WebKitGTK draws a canvas through the GPU stack (in
// software where the machine has no GPU), where each video picture drawn is uploaded and each frame
// encoded or shown is read back, which costs more than drawing it in memory: there the canvas is
// kept in memory.
import { isGStreamerWebKit } from "../export/encoderConfig";

export function drawsBestInMemory(): boolean {
  return typeof navigator !== "undefined" && isGStreamerWebKit(navigator.userAgent);
}

export function frameContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  return canvas.getContext("2d", { willReadFrequently: drawsBestInMemory() });
}
