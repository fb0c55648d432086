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

/**
 * Dims what is not recorded. Without a compositing manager ("outline=1") the window is shaped to a
 * ring and can dim nothing: it draws only the ring around the hole, or along the display's edges.
 */
export function RecordingMaskView() {
  useTransparentPage();
  const query = fragmentQuery();
  const hole = parseHole(query.get("hole"));
  const outline = query.get("outline") === "1";
  const look = hole ? "mask" : outline ? "mask mask-edge" : "mask mask-full";

  if (hole && outline) {
    // A border rather than the outline the dimmed look draws: its band is exactly the window's
    // shape, 2 to 4 units outside the hole.
    return (
      <main data-view="recording-mask" className="mask">
        <div
          className="mask-hole mask-hole--outline"
          style={{ left: hole.x - 4, top: hole.y - 4, width: hole.width + 8, height: hole.height + 8 }}
        />
      </main>
    );
  }
  return (
    <main data-view="recording-mask" className={look}>
      {hole && (
        <div
          className="mask-hole"
          style={{ left: hole.x, top: hole.y, width: hole.width, height: hole.height }}
        />
      )}
    </main>
  );
}
