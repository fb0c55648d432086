// The page's icons, drawn as SVG so that they look the same on every desktop: a pictograph from a
// font shows as an empty box where no installed font has it (a plain Debian desktop has no emoji
// font). Each icon is drawn on a 24 × 24 grid with round 2-unit strokes in the text colour; a few
// are filled shapes. Icons are decoration: the control that holds one names itself (aria-label or
// its text), so the SVG is hidden from assistive technology.

interface Shape {
  // Stroked path data.
  d?: string;
  // Filled path data.
  fill?: string;
  // Stroked circles: [cx, cy, r].
  circles?: readonly (readonly [number, number, number])[];
  // Stroked rectangles: [x, y, width, height, corner radius].
  rects?: readonly (readonly [number, number, number, number, number])[];
}

const shapes = {
  play: { fill: "M7.5 4.6v14.8a.8.8 0 0 0 1.2.7l11.6-7.4a.8.8 0 0 0 0-1.4L8.7 3.9a.8.8 0 0 0-1.2.7z" },
  pause: { fill: "M6.5 4.5h3.6v15H6.5zM13.9 4.5h3.6v15h-3.6z" },
  "skip-back": { d: "M5.5 5v14", fill: "M19 5.6v12.8a.7.7 0 0 1-1.1.6L8.6 12.6a.7.7 0 0 1 0-1.2l9.3-6.4a.7.7 0 0 1 1.1.6z" },
  "arrow-up": { d: "M12 19V5M6 11l6-6 6 6" },
  "arrow-down": { d: "M12 5v14M6 13l6 6 6-6" },
  "arrow-left": { d: "M19 12H5M11 18l-6-6 6-6" },
  "chevron-left": { d: "M15 18l-6-6 6-6" },
  "chevron-down": { d: "M6 9l6 6 6-6" },
  minus: { d: "M5 12h14" },
  plus: { d: "M12 5v14M5 12h14" },
  close: { d: "M6 6l12 12M18 6L6 18" },
  check: { d: "M5 12.5l4.5 4.5L19 7.5" },
  enter: { d: "M19 5v6a3 3 0 0 1-3 3H5M9 10l-4 4 4 4" },
  info: { d: "M12 11v5.5M12 7.6v.1", circles: [[12, 12, 9]] },
  alert: { d: "M12 7.5v5.5M12 16.4v.1", circles: [[12, 12, 9]] },
  dot: { fill: "M12 8a4 4 0 1 1 0 8 4 4 0 0 1 0-8z" },
  more: { fill: "M4.2 12a1.8 1.8 0 1 0 3.6 0 1.8 1.8 0 0 0-3.6 0zM10.2 12a1.8 1.8 0 1 0 3.6 0 1.8 1.8 0 0 0-3.6 0zM16.2 12a1.8 1.8 0 1 0 3.6 0 1.8 1.8 0 0 0-3.6 0z" },
  refresh: { d: "M20 12a8 8 0 1 1-2.4-5.7M20 4v4.5h-4.5" },
  reset: { d: "M4 12a8 8 0 1 0 2.4-5.7M4 4v4.5h4.5" },
  spinner: { d: "M12 3.5a8.5 8.5 0 1 0 8.5 8.5" },
  settings: {
    d: "M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7",
    circles: [
      [12, 12, 3],
      [12, 12, 6.8],
    ],
  },
  timer: { d: "M12 9v4.5l2.8 2M9.5 2.5h5M18.4 6.6l1.4-1.4", circles: [[12, 13.5, 8]] },
  stack: { d: "M12 3.5 3 8.2l9 4.8 9-4.8zM3 12.2l9 4.8 9-4.8M3 16.2l9 4.8 9-4.8" },
  keyboard: { d: "M6.5 10h.1M10 10h.1M13.5 10h.1M17 10h.1M7.5 14h9", rects: [[2.5, 6, 19, 12, 2.5]] },
  pencil: { d: "M4 20h4.2L19.3 8.9a2.1 2.1 0 0 0 0-3l-1.2-1.2a2.1 2.1 0 0 0-3 0L4 15.8zM13.5 6.5l4 4" },
  type: { d: "M5 7V5h14v2M12 5v14M9 19h6" },
  list: { d: "M9.5 6H20M9.5 12H20M9.5 18H20M4.5 6h.1M4.5 12h.1M4.5 18h.1" },
  sparkle: { d: "M12 3.5l1.9 5.4 5.6 2.1-5.6 2.1L12 18.5l-1.9-5.4L4.5 11l5.6-2.1zM18.5 16.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z" },
  voice: { d: "M4 10v4M8 7v10M12 4v16M16 7v10M20 10v4" },
  user: { d: "M4.5 20.5a7.5 7.5 0 0 1 15 0", circles: [[12, 8, 4]] },
  server: {
    d: "M7 7.5h.1M7 16.5h.1",
    rects: [
      [3, 4, 18, 7, 2],
      [3, 13, 18, 7, 2],
    ],
  },
  folder: { d: "M3 7.5A2.5 2.5 0 0 1 5.5 5h3.6l2.2 2.2h7.2A2.5 2.5 0 0 1 21 9.7v7.8a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z" },
  trash: { d: "M4 7h16M10 11v6M14 11v6M6 7l1 12.5a1.5 1.5 0 0 0 1.5 1.5h7a1.5 1.5 0 0 0 1.5-1.5L18 7M9 7V4.5h6V7" },
  pin: { d: "M9 3.5h6M10 3.5v5.2L6.5 12.5v2h11v-2L14 8.7V3.5M12 14.5v6" },
  link: { d: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" },
  "scroll-down": { d: "M12 4v11M7 10.5l5 5 5-5M5 20h14" },
  record: { fill: "M12 5.5a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13z" },
  camera: { d: "M15.5 10l5-3v10l-5-3", rects: [[3, 6, 12.5, 12, 2.5]] },
  microphone: { d: "M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21", rects: [[9, 3, 6, 11, 3]] },
  display: { d: "M8 21h8M12 17v4", rects: [[2.5, 4, 19, 13, 2]] },
  image: { d: "M21 15.5l-5-5-9 9", circles: [[8.5, 9, 1.8]], rects: [[3, 4, 18, 16, 2.5]] },
  video: { fill: "M10 9.2v5.6l4.8-2.8z", rects: [[3, 5, 18, 14, 2.5]] },
  window: { d: "M3 8.5h18", rects: [[3, 4, 18, 16, 2]] },
  teleprompter: { d: "M6.5 9h11M6.5 12.5h8M6.5 16h9.5", rects: [[2.5, 4, 19, 16, 3]] },
} satisfies Record<string, Shape>;

export type IconName = keyof typeof shapes;

export const iconNames = Object.keys(shapes) as IconName[];

export interface IconProps {
  name: IconName;
  // Turns the icon round and round (a spinner, a refresh in progress).
  spin?: boolean;
  className?: string;
  // A size in CSS pixels; by default the icon follows the font size.
  size?: number;
}

export function Icon({ name, spin = false, className, size }: IconProps) {
  const shape: Shape = shapes[name];
  const classes = ["tv-icon", `tv-icon-${name}`, spin ? "tv-icon-spin" : "", className ?? ""].filter(Boolean).join(" ");
  const dimensions = size === undefined ? {} : { width: size, height: size };
  return (
    <svg className={classes} viewBox="0 0 24 24" aria-hidden="true" focusable="false" {...dimensions}>
      {shape.rects?.map(([x, y, width, height, radius]) => (
        <rect key={`r${x},${y}`} x={x} y={y} width={width} height={height} rx={radius} />
      ))}
      {shape.circles?.map(([cx, cy, r]) => <circle key={`c${cx},${cy},${r}`} cx={cx} cy={cy} r={r} />)}
      {shape.d && <path d={shape.d} />}
      {shape.fill && <path d={shape.fill} fill="currentColor" stroke="none" />}
    </svg>
  );
}
