// Draws a recording's thumbnail: a frame of the screen video and its title, laid out by the
// thumbnail style of a title theme, at 1280×720.
import type { TitleThemeId } from "../edit/titleThemes";

export const thumbnailWidth = 1280;
export const thumbnailHeight = 720;

type Style = "panel" | "half" | "full" | "inset" | "window" | "float" | "tilted";

interface ThemeDrawing {
  style: Style;
  background: string;
  text: string;
  align: "left" | "center";
  font: string;
}

const drawings: Record<TitleThemeId, ThemeDrawing> = {
  classic: { style: "panel", background: "#0f172a", text: "#ffffff", align: "left", font: "sans-serif" },
  paper: { style: "half", background: "#f5f0e6", text: "#1c1917", align: "left", font: "serif" },
  midnight: { style: "full", background: "#0b1437", text: "#f8fafc", align: "center", font: "sans-serif" },
  headline: { style: "full", background: "#dc2626", text: "#ffffff", align: "left", font: "sans-serif" },
  editorial: { style: "inset", background: "#ffffff", text: "#111827", align: "center", font: "serif" },
  console: { style: "window", background: "#0a0a0a", text: "#4ade80", align: "left", font: "monospace" },
  aurora: { style: "float", background: "#7c3aed", text: "#ffffff", align: "center", font: "sans-serif" },
  split: { style: "full", background: "#111827", text: "#ffffff", align: "left", font: "sans-serif" },
  cinema: { style: "full", background: "#000000", text: "#f5f5f4", align: "left", font: "serif" },
  poster: { style: "full", background: "#facc15", text: "#111827", align: "left", font: "sans-serif" },
  glass: { style: "full", background: "#ffffff", text: "#ffffff", align: "center", font: "sans-serif" },
  pop: { style: "tilted", background: "#ec4899", text: "#ffffff", align: "center", font: "sans-serif" },
};

export interface ThumbnailText {
  title: string;
  subtitle?: string;
  accent: string;
}

function wrap(context: CanvasRenderingContext2D, text: string, width: number, maxLines: number): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter((part) => part !== "")) {
    const next = line ? `${line} ${word}` : word;
    if (context.measureText(next).width <= width || line === "") line = next;
    else {
      lines.push(line);
      line = word;
    }
  }
  if (line) lines.push(line);
  if (lines.length > maxLines) {
    lines.length = maxLines;
    lines[maxLines - 1] = `${lines[maxLines - 1]}…`;
  }
  return lines;
}

function cover(context: CanvasRenderingContext2D, frame: CanvasImageSource, frameWidth: number, frameHeight: number, x: number, y: number, w: number, h: number) {
  const scale = Math.max(w / frameWidth, h / frameHeight);
  const sw = w / scale;
  const sh = h / scale;
  context.drawImage(frame, (frameWidth - sw) / 2, (frameHeight - sh) / 2, sw, sh, x, y, w, h);
}

function writeTitle(context: CanvasRenderingContext2D, drawing: ThemeDrawing, text: ThumbnailText, box: { x: number; y: number; w: number; h: number }) {
  // The title, its accent bar and the subtitle stacked: their height at a size of title.
  const heightAt = (size: number, lines: number) => lines * size * 1.1 + size * 0.5 + (text.subtitle ? size * 0.45 * 1.8 : 0);
  // The largest size at which the title fits the box in three lines, down to a floor where it is cut.
  let size = 96;
  const fits = () => {
    context.font = `800 ${size}px ${drawing.font}`;
    const lines = wrap(context, text.title, box.w, 4).length;
    return lines <= 3 && heightAt(size, lines) <= box.h;
  };
  while (size > 28 && !fits()) size -= 4;
  context.font = `800 ${size}px ${drawing.font}`;
  const lines = wrap(context, text.title, box.w, 3);
  const subtitleSize = Math.round(size * 0.45);
  const total = heightAt(size, lines.length);
  let y = box.y + Math.max(0, (box.h - total) / 2) + size;
  context.fillStyle = drawing.text;
  context.textAlign = drawing.align;
  const x = drawing.align === "center" ? box.x + box.w / 2 : box.x;
  context.shadowColor = "rgba(0,0,0,0.35)";
  context.shadowBlur = drawing.style === "full" ? 12 : 0;
  for (const line of lines) {
    context.fillText(line, x, y);
    y += size * 1.1;
  }
  context.shadowBlur = 0;
  context.fillStyle = text.accent;
  context.fillRect(drawing.align === "center" ? x - 60 : x, y - size * 0.7, 120, 8);
  if (text.subtitle) {
    context.font = `600 ${subtitleSize}px ${drawing.font}`;
    context.fillStyle = drawing.text;
    context.fillText(wrap(context, text.subtitle, box.w, 1)[0] ?? "", x, y + subtitleSize * 0.6);
  }
}

/** Draws the thumbnail on a 1280×720 canvas context. */
export function drawThumbnail(context: CanvasRenderingContext2D, frame: CanvasImageSource, frameWidth: number, frameHeight: number, theme: TitleThemeId, text: ThumbnailText): void {
  const drawing = drawings[theme];
  const W = thumbnailWidth;
  const H = thumbnailHeight;
  context.save();
  context.fillStyle = drawing.background;
  context.fillRect(0, 0, W, H);
  switch (drawing.style) {
    case "panel":
      cover(context, frame, frameWidth, frameHeight, 0, 0, W, H);
      context.fillStyle = `${drawing.background}e6`;
      context.fillRect(0, 0, W * 0.46, H);
      writeTitle(context, drawing, text, { x: 64, y: 40, w: W * 0.46 - 112, h: H - 80 });
      break;
    case "half":
      cover(context, frame, frameWidth, frameHeight, W / 2, 0, W / 2, H);
      writeTitle(context, drawing, text, { x: 64, y: 40, w: W / 2 - 112, h: H - 80 });
      break;
    case "inset":
      cover(context, frame, frameWidth, frameHeight, W * 0.15, 40, W * 0.7, H * 0.55);
      writeTitle(context, drawing, text, { x: 80, y: H * 0.55 + 60, w: W - 160, h: H * 0.45 - 80 });
      break;
    case "window":
      context.fillStyle = "#1f2937";
      context.fillRect(W * 0.42, 60, W * 0.54, H - 120);
      for (const [index, colour] of ["#ef4444", "#f59e0b", "#22c55e"].entries()) {
        context.fillStyle = colour;
        context.beginPath();
        context.arc(W * 0.42 + 24 + index * 24, 80, 7, 0, Math.PI * 2);
        context.fill();
      }
      cover(context, frame, frameWidth, frameHeight, W * 0.42, 100, W * 0.54, H - 160);
      writeTitle(context, drawing, text, { x: 56, y: 40, w: W * 0.36, h: H - 80 });
      break;
    case "float": {
      const gradient = context.createLinearGradient(0, 0, W, H);
      gradient.addColorStop(0, drawing.background);
      gradient.addColorStop(1, text.accent);
      context.fillStyle = gradient;
      context.fillRect(0, 0, W, H);
      context.shadowColor = "rgba(0,0,0,0.4)";
      context.shadowBlur = 40;
      cover(context, frame, frameWidth, frameHeight, W * 0.22, H * 0.47, W * 0.56, H * 0.48);
      context.shadowBlur = 0;
      writeTitle(context, drawing, text, { x: 80, y: 20, w: W - 160, h: H * 0.42 });
      break;
    }
    case "tilted":
      context.translate(W * 0.62, H * 0.55);
      context.rotate((-4 * Math.PI) / 180);
      cover(context, frame, frameWidth, frameHeight, -W * 0.3, -H * 0.3, W * 0.6, H * 0.6);
      context.setTransform(1, 0, 0, 1, 0, 0);
      writeTitle(context, { ...drawing, align: "left" }, text, { x: 48, y: 20, w: W * 0.28, h: H - 40 });
      break;
    default: {
      cover(context, frame, frameWidth, frameHeight, 0, 0, W, H);
      if (theme === "poster") {
        // Dark type needs a solid band of the poster's colour under it.
        context.fillStyle = drawing.background;
        context.fillRect(0, H * 0.42, W, H * 0.58);
      } else {
        const shade = context.createLinearGradient(0, H * 0.35, 0, H);
        shade.addColorStop(0, "rgba(0,0,0,0)");
        shade.addColorStop(1, "rgba(0,0,0,0.75)");
        context.fillStyle = shade;
        context.fillRect(0, 0, W, H);
      }
      writeTitle(context, drawing, text, { x: 72, y: H * 0.45, w: W - 144, h: H * 0.5 });
    }
  }
  context.restore();
}
