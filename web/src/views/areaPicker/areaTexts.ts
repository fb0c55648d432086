// What the pickers say, written once.
import type { AreaSettings, Display, Purpose, Rect } from "./areaGeometry";

export const confirmLabels: { [purpose in Purpose]: string } = {
  record: "Record this area",
  screenshot: "Capture",
  text: "Capture Text",
  scrolling: "Start Scrolling Capture",
};

const verbs: { [purpose in Purpose]: string } = {
  record: "record",
  screenshot: "capture",
  scrolling: "capture",
  text: "read text from",
};

export function hintLines(purpose: Purpose, settings: AreaSettings): [string, string] {
  let first: string;
  if (purpose === "scrolling") first = "Drag over the part of the page to capture, then scroll it";
  else if (settings.exactSize)
    first = `Click to place the ${settings.exactSize.width} × ${settings.exactSize.height} px area to ${
      purpose === "record" ? "record" : "capture"
    }`;
  else first = `Drag to select the area to ${verbs[purpose]}`;
  const middle = settings.quickCapture
    ? "Hold ⇧ when releasing to adjust first"
    : `Adjust it, then ${confirmLabels[purpose]} or ↩`;
  return [first, `On any display · ${middle} · Esc to cancel`];
}

export function pixelSize(rect: Rect, scale: number, settings: AreaSettings): { width: number; height: number } {
  if (settings.exactSize) return settings.exactSize;
  return { width: Math.round(rect.width * scale), height: Math.round(rect.height * scale) };
}

export function sizeText(rect: Rect, display: Display, settings: AreaSettings): string {
  const pixels = pixelSize(rect, display.scale, settings);
  let text = `${pixels.width} × ${pixels.height} px`;
  if (display.scale > 1) text += ` (${Math.round(rect.width)} × ${Math.round(rect.height)} pt on HiDPI)`;
  const exact = settings.exactSize;
  if (exact && (exact.width / display.scale > display.width || exact.height / display.scale > display.height))
    text += " · larger than this display, scaled";
  return text;
}

export function noteText(settings: AreaSettings): string {
  return settings.exactSize
    ? "Drag to move · size locked · arrows nudge"
    : "Drag to move · edges and corners resize · arrows nudge, Alt resizes";
}
