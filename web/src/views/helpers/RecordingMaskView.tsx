import { fragmentQuery, useTransparentPage } from "./fragmentQuery";
import "./helpers.css";

export interface Hole {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function parseHole(text: string | null): Hole | null {
  if (text === null) return null;
  const parts = text.split(",").map(Number);
  if (parts.length !== 4 || !parts.every(Number.isFinite)) return null;
  const [x, y, width, height] = parts;
  return { x, y, width, height };
}

export function RecordingMaskView() {
  useTransparentPage();
  const hole = parseHole(fragmentQuery().get("hole"));
  return (
    <main data-view="recording-mask" className={hole ? "mask" : "mask mask-full"}>
      {hole && (
        <div
          className="mask-hole"
          style={{ left: hole.x, top: hole.y, width: hole.width, height: hole.height }}
        />
      )}
    </main>
  );
}
