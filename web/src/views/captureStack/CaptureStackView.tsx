import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { onCaptureStackChanged, useDesktopEvent } from "../../shell/events";
import { useTransparentPage } from "../helpers/fragmentQuery";
import { CaptureCard } from "./CaptureCard";
import { pageGifMaker } from "./gifMaker";
import type { GifMaker } from "./gifSettings";
import { collapseDistance, dragThreshold, emptyView, pillSwipe, pulseMs, readView, slideMs, type StackView } from "./stackModel";
import "./captureStack.css";
import { Icon } from "../common/icons";

const ignore = () => {};

// Where an element lies in the window once its slide animation is over: offsets ignore transforms.
function untransformedBox(element: HTMLElement) {
  let x = 0;
  let y = 0;
  for (let at: HTMLElement | null = element; at; at = at.offsetParent as HTMLElement | null) {
    x += at.offsetLeft;
    y += at.offsetTop;
  }
  return { x, y, width: element.offsetWidth, height: element.offsetHeight };
}

export function CaptureStackView({ gifMaker = pageGifMaker }: { gifMaker?: GifMaker }) {
  useTransparentPage();
  const [view, setView] = useState<StackView>(emptyView);
  const [hovered, setHovered] = useState<string | null>(null);
  const [slide, setSlide] = useState<"out" | "in" | null>(null);
  const [swipe, setSwipe] = useState(0);
  const [pulse, setPulse] = useState(false);
  const heard = useRef(false);
  const column = useRef<HTMLDivElement>(null);
  const reported = useRef<string | null>(null);
  const slideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pillShown = useRef<Set<string> | null>(null);

  useEffect(() => {
    desktopApi.captureStackView().then((reply) => heard.current || setView(readView(reply)), ignore);
  }, []);

  useDesktopEvent(onCaptureStackChanged, (payload: unknown) => {
    heard.current = true;
    setView(readView(payload));
  });

  const ids = view.cards.map((card) => card.capture.id).join("\n");

  // The column's height, and where the cards and an open menu are: a desktop without a compositing
  // manager shows only those parts of the window.
  const report = useCallback(() => {
    const element = column.current;
    if (!element || view.collapsed) return;
    const height = Math.ceil(element.getBoundingClientRect().height);
    if (height <= 0) return;
    const parts = [...document.querySelectorAll<HTMLElement>(".stack-card, .stack-menu")].map(untransformedBox);
    const key = JSON.stringify([height, parts]);
    if (key === reported.current) return;
    reported.current = key;
    desktopApi.setCaptureStackSize(height, parts).catch(ignore);
  }, [view.collapsed]);

  useLayoutEffect(() => {
    report();
  }, [report, ids]);

  useEffect(() => {
    const element = column.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => report());
    observer.observe(element);
    // A card's menu opening or closing changes what the window draws.
    const changes = typeof MutationObserver === "undefined" ? null : new MutationObserver(() => report());
    changes?.observe(element.closest("main") ?? element, { childList: true, subtree: true });
    // The column sits at the window's bottom: when the window takes the column's height, the cards move.
    window.addEventListener("resize", report);
    return () => {
      observer.disconnect();
      changes?.disconnect();
      window.removeEventListener("resize", report);
    };
  }, [report]);

  useEffect(() => () => clearTimeout(slideTimer.current), []);

  useEffect(() => {
    if (!view.collapsed) {
      pillShown.current = null;
      return;
    }
    const current = view.cards.map((card) => card.capture.id);
    const shown = pillShown.current;
    pillShown.current = new Set([...(shown ?? []), ...current]);
    if (!shown || current.every((id) => shown.has(id))) return;
    setPulse(true);
    const timer = setTimeout(() => setPulse(false), pulseMs);
    return () => clearTimeout(timer);
  }, [view.collapsed, ids]); // eslint-disable-line react-hooks/exhaustive-deps

  const close = useCallback((id: string) => {
    setView((v) => ({ ...v, cards: v.cards.filter((card) => card.capture.id !== id) }));
    desktopApi.closeCaptureCard(id).catch(ignore);
  }, []);

  const pin = useCallback((id: string, pinned: boolean) => {
    setView((v) => ({ ...v, cards: v.cards.map((card) => (card.capture.id === id ? { ...card, pinned } : card)) }));
    desktopApi.pinCaptureCard(id, pinned).catch(ignore);
  }, []);

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape" && hovered) close(hovered);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [hovered, close]);

  function collapse() {
    setSlide("out");
    clearTimeout(slideTimer.current);
    slideTimer.current = setTimeout(() => {
      setSlide(null);
      setSwipe(0);
      setView((v) => ({ ...v, collapsed: true }));
      reported.current = null;
      desktopApi.setCaptureStackCollapsed(true).catch(ignore);
    }, slideMs);
  }

  function expand() {
    setView((v) => ({ ...v, collapsed: false }));
    desktopApi.setCaptureStackCollapsed(false).catch(ignore);
    setSlide("in");
    clearTimeout(slideTimer.current);
    slideTimer.current = setTimeout(() => setSlide(null), slideMs);
  }

  function follow(start: ReactPointerEvent, handlers: { move(dx: number, dy: number): boolean; up(dx: number, dy: number): void; cancel(): void }) {
    const x0 = start.clientX;
    const y0 = start.clientY;
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
    const move = (event: PointerEvent) => {
      if (!handlers.move(event.clientX - x0, event.clientY - y0)) stop();
    };
    const up = (event: PointerEvent) => {
      stop();
      handlers.up(event.clientX - x0, event.clientY - y0);
    };
    const cancel = () => {
      stop();
      handlers.cancel();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
  }

  function cardGesture(event: ReactPointerEvent, id: string, makingGif: boolean) {
    if (event.button !== 0 || (event.target instanceof Element && event.target.closest("button"))) return;
    let swiping = false;
    follow(event, {
      move(dx, dy) {
        if (!swiping) {
          if (Math.hypot(dx, dy) < dragThreshold) return true;
          if (!(dy > 0 && dy > 1.5 * Math.abs(dx))) {
            if (!makingGif) desktopApi.dragCapture(id).catch(ignore);
            return false;
          }
          swiping = true;
        }
        setSwipe(Math.max(0, dy));
        return true;
      },
      up(_dx, dy) {
        if (swiping && dy >= collapseDistance) collapse();
        else setSwipe(0);
      },
      cancel: () => setSwipe(0),
    });
  }

  function pillGesture(event: ReactPointerEvent) {
    if (event.button !== 0) return;
    follow(event, {
      move(_dx, dy) {
        if (-dy <= pillSwipe) return true;
        expand();
        return false;
      },
      up: ignore,
      cancel: ignore,
    });
  }

  const count = view.cards.length;
  const left = view.settings.corner === "bottom-left";

  if (view.collapsed)
    return (
      <main data-view="capture-stack" className={left ? "stack stack-left" : "stack"}>
        <button
          type="button"
          className={pulse ? "stack-pill stack-pulse" : "stack-pill"}
          title="Show the captures"
          aria-label={`Show ${count} ${count === 1 ? "capture" : "captures"}`}
          onClick={expand}
          onPointerDown={pillGesture}
        >
          <Icon name="stack" /> {count}
        </button>
      </main>
    );

  return (
    <main data-view="capture-stack" className={left ? "stack stack-left" : "stack"}>
      <div
        ref={column}
        className={slide ? `stack-column stack-slide-${slide}` : "stack-column"}
        style={swipe > 0 ? { transform: `translateY(${swipe}px)` } : undefined}
      >
        {view.cards.map((card) => (
          <CaptureCard
            key={card.capture.id}
            card={card}
            hovered={hovered === card.capture.id}
            autoDismissSeconds={view.settings.autoDismissSeconds}
            gifMaker={gifMaker}
            onClose={close}
            onPin={pin}
            onHover={setHovered}
            onGesture={cardGesture}
          />
        ))}
      </div>
    </main>
  );
}
