import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { bridge, windowLabel } from "../../shell/bridge";
import { areaLastKey, areaSettingsKey } from "../../shell/areaState";
import { setMirroredPref } from "../../shell/capturePrefs";
import { desktopApi } from "../../shell/desktopApi";
import { readStoredJson } from "../../shell/storage";
import { useTransparentPage } from "../helpers/fragmentQuery";
import {
  aspectOf,
  displayOfPoint,
  displayOfRect,
  drawnRect,
  handleDirection,
  handles,
  moveInside,
  normalizeRect,
  normalizeSettings,
  parseAddress,
  resizeRect,
  sizeLimits,
  snapLinesOf,
  snapMove,
  snapped,
  smallestSide,
  type AreaSettings,
  type Display,
  type Handle,
  type Rect,
  type SnapLines,
} from "./areaGeometry";
import { confirmLabels, hintLines, noteText, pixelSize, sizeText } from "./areaTexts";
import "./areaPicker.css";
import { Icon } from "../common/icons";
import { useBackdrop } from "./useBackdrop";

type Mode = "none" | "draw" | "move" | "resize";

interface Gesture {
  mode: Mode;
  start: { x: number; y: number };
  before: Rect | null;
  rect: Rect | null;
  bounds?: Display;
  offset?: { x: number; y: number };
  handle?: Handle;
  placed?: boolean;
}

const smallestDrawn = 6;

function send(event: string, payload: unknown) {
  Promise.resolve()
    .then(() => bridge().emit(event, payload))
    .catch(() => {});
}

const intersects = (r: Rect, d: Rect) =>
  r.x < d.x + d.width && r.x + r.width > d.x && r.y < d.y + d.height && r.y + r.height > d.y;

export function AreaPickerView() {
  useTransparentPage();
  const address = useMemo(() => parseAddress(window.location.hash, window.devicePixelRatio || 1), []);
  const label = windowLabel();
  const backdrop = useBackdrop(address.backdrop);
  const displays = address.displays;
  const own = displays.find((d) => d.id === address.displayId) ?? displays[0];
  const first = displays[0];
  const [settings, setSettings] = useState<AreaSettings>(() => normalizeSettings(readStoredJson(areaSettingsKey)));
  const [rect, setRectState] = useState<Rect | null>(() =>
    address.area ? normalizeRect(address.area, settings, displays) : null,
  );
  const [mode, setMode] = useState<Mode>("none");
  const [hover, setHover] = useState(false);
  const rectRef = useRef(rect);
  const settingsRef = useRef(settings);
  const adjusted = useRef(address.area !== null && !address.restored);
  const lines = useRef<SnapLines>(snapLinesOf(displays));
  const gesture = useRef<Gesture | null>(null);

  const setRect = useCallback((next: Rect | null) => {
    rectRef.current = next;
    setRectState(next);
  }, []);

  const holds = useCallback(
    (r: Rect | null) => r !== null && own !== undefined && displayOfRect(displays, r)?.id === own.id,
    [displays, own],
  );

  const statePayload = useCallback(
    (r: Rect | null, pickerOpen: boolean) => {
      const current = settingsRef.current;
      const d = r ? displayOfRect(displays, r) : undefined;
      let area: { [member: string]: number } | null = null;
      let pixels: { width: number; height: number } | null = null;
      if (r && d) {
        pixels = pixelSize(r, d.scale, current);
        area = { displayId: d.id, x: r.x - d.x, y: r.y - d.y, width: r.width, height: r.height };
        if (current.exactSize) Object.assign(area, { pixelWidth: pixels.width, pixelHeight: pixels.height });
      }
      return {
        ...current,
        area,
        pixelWidth: pixels?.width ?? null,
        pixelHeight: pixels?.height ?? null,
        scale: d?.scale ?? null,
        label: r && d ? sizeText(r, d, current) : null,
        readout: pixels ? `${pixels.width}×${pixels.height}` : null,
        pickerOpen,
        source: label,
      };
    },
    [displays, label],
  );

  const settle = useCallback(
    (next: Rect | null) => {
      setRect(next);
      send("area-rect", { from: label, rect: next, settled: true });
      send("area-state", statePayload(next, true));
    },
    [label, setRect, statePayload],
  );

  const unsettled = useCallback(
    (next: Rect | null) => {
      setRect(next);
      send("area-rect", { from: label, rect: next, settled: false });
    },
    [label, setRect],
  );

  const confirm = useCallback(() => {
    const current = rectRef.current;
    if (!current) return;
    const r = normalizeRect(current, settingsRef.current, displays);
    const d = displayOfRect(displays, r);
    if (!d) return;
    if (d.id !== own?.id) {
      send("area-confirm", {});
      return;
    }
    const exact = settingsRef.current.exactSize;
    const area = {
      displayId: d.id,
      x: r.x - d.x,
      y: r.y - d.y,
      width: r.width,
      height: r.height,
      ...(exact ? { pixelWidth: exact.width, pixelHeight: exact.height } : {}),
    };
    if (address.purpose !== "text") setMirroredPref(areaLastKey, JSON.stringify({ area, scale: d.scale }));
    send("area-state", statePayload(r, false));
    desktopApi
      .areaSelected({
        x: area.x,
        y: area.y,
        width: area.width,
        height: area.height,
        pixelWidth: exact?.width ?? null,
        pixelHeight: exact?.height ?? null,
      })
      .catch(() => {});
  }, [address.purpose, displays, own, statePayload]);

  const cancel = useCallback(() => {
    send("area-state", { ...statePayload(null, false), area: null });
    desktopApi.closeAreaPicker().catch(() => {});
  }, [statePayload]);

  const afterPlacing = useCallback(
    (shift: boolean) => {
      if (address.purpose === "record" || !settingsRef.current.quickCapture || adjusted.current) return;
      if (shift) adjusted.current = true;
      else confirm();
    },
    [address.purpose, confirm],
  );

  // Start: snap to other windows too, and tell the recorder bar the pickers are open.
  useEffect(() => {
    let live = true;
    desktopApi
      .areaSnapTargets()
      .then((targets) => {
        if (!live || !Array.isArray(targets)) return;
        const extra = snapLinesOf(targets as Rect[]);
        lines.current = { xs: [...lines.current.xs, ...extra.xs], ys: [...lines.current.ys, ...extra.ys] };
      })
      .catch(() => {});
    if (own && first && own.id === first.id) send("area-state", statePayload(rectRef.current, true));
    return () => {
      live = false;
    };
    // Once, for the address the window was opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // What the other windows say.
  useEffect(() => {
    const reshape = () => {
      const current = rectRef.current;
      const next = settingsRef.current;
      if (!current) {
        if (own && first && own.id === first.id) send("area-state", statePayload(null, true));
        return;
      }
      if (!holds(current)) return;
      const q = aspectOf(next);
      let { width, height } = current;
      if (q && !next.exactSize) {
        height = width / q;
        if (height > current.height) {
          height = current.height;
          width = height * q;
        }
        if (width < smallestSide) [width, height] = [smallestSide, smallestSide / q];
        if (height < smallestSide) [width, height] = [smallestSide * q, smallestSide];
      }
      const centred = {
        x: current.x + current.width / 2 - width / 2,
        y: current.y + current.height / 2 - height / 2,
        width,
        height,
      };
      settle(normalizeRect(centred, next, displays));
    };
    const unlisteners = [
      bridge().listen("area-rect", ({ payload }) => {
        const message = payload as { from?: string; rect?: Rect | null } | null;
        if (message && message.from !== label) setRect(message.rect ?? null);
      }),
      bridge().listen("area-state", ({ payload }) => {
        const message = payload as { source?: string } | null;
        if (!message || message.source === label) return;
        const next = normalizeSettings(message);
        settingsRef.current = next;
        setSettings(next);
        if (message.source === "api") reshape();
      }),
      bridge().listen("area-confirm", () => {
        if (holds(rectRef.current)) confirm();
      }),
      bridge().listen("area-cancel", () => {
        if (own && first && own.id === first.id) cancel();
      }),
      bridge().listen("area-resize", ({ payload }) => {
        const size = payload as { width?: number; height?: number } | null;
        const current = rectRef.current;
        if (!own || !current || !holds(current) || typeof size?.width !== "number" || typeof size.height !== "number")
          return;
        adjusted.current = true;
        const resized = {
          x: current.x,
          y: current.y,
          width: Math.round(size.width / own.scale),
          height: Math.round(size.height / own.scale),
        };
        settle(normalizeRect(resized, settingsRef.current, displays));
      }),
    ];
    return () => {
      for (const unlisten of unlisteners) void unlisten.then((stop) => stop()).catch(() => {});
    };
  }, [cancel, confirm, displays, first, holds, label, own, setRect, settle, statePayload]);

  // Keyboard.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        cancel();
        return;
      }
      const current = rectRef.current;
      if (event.key === "Enter") {
        if (current) confirm();
        return;
      }
      const arrows: { [key: string]: [number, number] } = {
        ArrowLeft: [-1, 0],
        ArrowRight: [1, 0],
        ArrowUp: [0, -1],
        ArrowDown: [0, 1],
      };
      const arrow = arrows[event.key];
      if (!arrow || !current) return;
      event.preventDefault();
      const bounds = displayOfRect(displays, current);
      if (!bounds) return;
      const step = event.shiftKey ? 10 : 1;
      const [dx, dy] = arrow;
      let next: Rect;
      if (event.altKey) {
        if (settingsRef.current.exactSize) return;
        next = resizeRect(current, {
          hx: dx !== 0 ? 1 : 0,
          hy: dy !== 0 ? 1 : 0,
          travelX: dx * step,
          travelY: dy * step,
          bounds,
          aspect: aspectOf(settingsRef.current),
          limits: sizeLimits(settingsRef.current, bounds.scale),
        });
      } else {
        next = moveInside({ ...current, x: current.x + dx * step, y: current.y + dy * step }, bounds);
      }
      adjusted.current = true;
      settle(next);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [cancel, confirm, displays, settle]);

  const globalPoint = useCallback(
    (event: { clientX: number; clientY: number }) => ({
      x: (own?.x ?? 0) + event.clientX,
      y: (own?.y ?? 0) + event.clientY,
    }),
    [own],
  );

  const follow = useCallback(
    (event: MouseEvent) => {
      const g = gesture.current;
      if (!g) return;
      const point = globalPoint(event);
      const snapping = !event.metaKey;
      const current = settingsRef.current;
      if (g.mode === "draw" && g.bounds) {
        const pointer = snapping
          ? { x: snapped(point.x, lines.current.xs), y: snapped(point.y, lines.current.ys) }
          : point;
        g.rect = drawnRect(g.start, pointer, g.bounds, current);
      } else if (g.mode === "move" && g.rect && g.offset) {
        const moved = { ...g.rect, x: point.x - g.offset.x, y: point.y - g.offset.y };
        g.rect = snapping ? snapMove(moved, lines.current) : moved;
      } else if (g.mode === "resize" && g.before && g.handle && g.bounds) {
        const { hx, hy } = handleDirection(g.handle);
        const before = g.before;
        const edge = (start: number, size: number, h: number) => (h > 0 ? start + size : start);
        const travel = (start: number, size: number, h: number, delta: number, along: number[]) => {
          if (h === 0) return 0;
          const moved = edge(start, size, h) + delta;
          return (snapping ? snapped(moved, along) : moved) - edge(start, size, h);
        };
        g.rect = resizeRect(before, {
          hx,
          hy,
          travelX: travel(before.x, before.width, hx, point.x - g.start.x, lines.current.xs),
          travelY: travel(before.y, before.height, hy, point.y - g.start.y, lines.current.ys),
          bounds: g.bounds,
          aspect: aspectOf(current),
          limits: sizeLimits(current, g.bounds.scale),
        });
      }
      unsettled(g.rect);
    },
    [globalPoint, unsettled],
  );

  const finish = useCallback(
    (event: MouseEvent) => {
      const g = gesture.current;
      gesture.current = null;
      setMode("none");
      if (!g) return;
      const current = settingsRef.current;
      if (g.mode === "draw") {
        if (!g.rect || g.rect.width < smallestDrawn || g.rect.height < smallestDrawn) {
          settle(g.before);
          return;
        }
        settle(normalizeRect(g.rect, current, displays));
        afterPlacing(event.shiftKey);
        return;
      }
      if (g.rect) settle(normalizeRect(g.rect, current, displays));
      if (g.placed) afterPlacing(event.shiftKey);
    },
    [afterPlacing, displays, settle],
  );
  const followRef = useRef(follow);
  const finishRef = useRef(finish);
  followRef.current = follow;
  finishRef.current = finish;

  const begin = (event: ReactMouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const point = globalPoint(event);
    const current = rectRef.current;
    const handle = (event.target as HTMLElement).dataset?.handle as Handle | undefined;
    const inside =
      current !== null &&
      point.x >= current.x &&
      point.x <= current.x + current.width &&
      point.y >= current.y &&
      point.y <= current.y + current.height;
    const exact = settingsRef.current.exactSize;
    let g: Gesture;
    if (handle && current && !exact) {
      g = { mode: "resize", start: point, before: current, rect: current, handle, bounds: displayOfRect(displays, current) };
    } else if (inside && current) {
      g = { mode: "move", start: point, before: current, rect: current, offset: { x: point.x - current.x, y: point.y - current.y } };
    } else if (exact) {
      const d = displayOfPoint(displays, point.x, point.y);
      if (!d) return;
      const width = exact.width / d.scale;
      const height = exact.height / d.scale;
      const placed = moveInside({ x: point.x - width / 2, y: point.y - height / 2, width, height }, d);
      g = {
        mode: "move",
        start: point,
        before: current,
        rect: placed,
        offset: { x: point.x - placed.x, y: point.y - placed.y },
        placed: true,
      };
      unsettled(placed);
    } else {
      const bounds = displayOfPoint(displays, point.x, point.y);
      if (!bounds) return;
      g = { mode: "draw", start: point, before: current, rect: null, bounds };
      unsettled({ x: point.x, y: point.y, width: 0, height: 0 });
    }
    gesture.current = g;
    setMode(g.mode);
    const move = (moved: MouseEvent) => followRef.current(moved);
    const up = (released: MouseEvent) => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      finishRef.current(released);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  if (!own) return <main className="area-picker area-picker--dim" data-view="area-picker" />;
  const picture = backdrop && (
    <img className="area-picker-backdrop" src={backdrop} alt="" draggable={false} data-testid="area-backdrop" />
  );

  const local = rect && intersects(rect, own) ? { ...rect, x: rect.x - own.x, y: rect.y - own.y } : null;
  const holder = holds(rect);
  const big = (r: Rect) => r.width >= 16 && r.height >= 16;
  const cursor = mode === "move" ? "grabbing" : mode === "draw" ? "crosshair" : hover ? "grab" : "crosshair";
  const [hint, hintMore] = hintLines(address.purpose, settings);
  const confirmLabel = confirmLabels[address.purpose];

  return (
    <main
      className={`area-picker${local ? "" : " area-picker--dim"}`}
      data-view="area-picker"
      style={{ cursor }}
      onMouseDown={begin}
      onMouseMove={(event) => {
        const r = rectRef.current;
        const p = globalPoint(event);
        setHover(r !== null && p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height);
      }}
    >
      {picture}
      {picture && !local && <div className="area-picker-shade" />}
      {!rect && (
        <div className="area-picker-hint">
          <p>{hint}</p>
          <p>{hintMore}</p>
        </div>
      )}
      {local && (
        <div
          className="area-picker-rect"
          data-testid="area-rect"
          style={{ left: local.x, top: local.y, width: local.width, height: local.height }}
        >
          {(mode === "move" || mode === "resize") && <div className="area-picker-grid" />}
          {big(local) &&
            !settings.exactSize &&
            (mode === "none" || mode === "resize") &&
            handles.map((handle) => (
              <div key={handle} className={`area-picker-handle area-picker-handle--${handle}`} data-handle={handle} />
            ))}
          {mode === "none" && local.width > 320 && local.height > 120 && (
            <div className="area-picker-note">{noteText(settings)}</div>
          )}
        </div>
      )}
      {local && holder && rect && (
        <div
          className="area-picker-size"
          role="status"
          style={{ left: local.x, top: local.y > 30 ? local.y - 28 : local.y + 6 }}
        >
          {sizeText(rect, own, settings)}
        </div>
      )}
      {local && holder && big(local) && mode === "none" && (
        <ConfirmBar rect={local} window={own} label={confirmLabel} onConfirm={confirm} onCancel={cancel} />
      )}
    </main>
  );
}

function ConfirmBar(props: {
  rect: Rect;
  window: Rect;
  label: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { rect, window: win } = props;
  const centre = Math.min(Math.max(rect.x + rect.width / 2, 158), win.width - 158);
  let top: number;
  if (rect.y + rect.height + 64 <= win.height) top = rect.y + rect.height + 10;
  else if (rect.y > 88) top = rect.y - 10 - 48;
  else top = rect.y + rect.height - 10 - 48;
  const stop = (event: ReactMouseEvent) => event.stopPropagation();
  return (
    <div className="area-picker-bar" style={{ left: centre, top }} onMouseDown={stop}>
      <button type="button" className="area-picker-confirm" title={`${props.label} (↩)`} onClick={props.onConfirm}>
        {props.label}{" "}
        <kbd>
          <Icon name="enter" />
        </kbd>
      </button>
      <button type="button" className="area-picker-cancel" title="Cancel (Esc)" aria-label="Cancel" onClick={props.onCancel}>
        <Icon name="close" />
      </button>
    </div>
  );
}
