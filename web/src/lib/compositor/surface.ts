// The 2D context the compositor draws rendered frames on. WebKitGTK draws a canvas through the GPU
// stack (in software where the machine has no GPU), from which each frame handed to the encoder is
// read back, which costs more than drawing it in memory: there the canvas is kept in memory.
import { isGStreamerWebKit } from "../export/encoderConfig";

export function drawsBestInMemory(): boolean {
  return typeof navigator !== "undefined" && isGStreamerWebKit(navigator.userAgent);
}

export function frameContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  return canvas.getContext("2d", { willReadFrequently: drawsBestInMemory() });
}
