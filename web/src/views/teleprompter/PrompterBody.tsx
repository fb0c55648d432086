import { useEffect, useState, type CSSProperties, type RefObject } from "react";
import { formatTimeLeft, readingTimeMs, remainingMs } from "../../lib/teleprompter/reading";
import type { ScriptLine } from "../../lib/teleprompter/script";
import { contentPadding, focusMask } from "../../lib/teleprompter/scrolling";
import { prompterBackground, themeColors, type TeleprompterSettings } from "../../lib/teleprompter/settings";
import type { Take } from "../../lib/teleprompter/take";
import { ControlBar } from "./ControlBar";
import { usePrompterScroll, type PrompterControl } from "./usePrompterScroll";

export const timeLeftRefreshMs = 400;

interface PrompterProps {
  lines: readonly ScriptLine[];
  settings: TeleprompterSettings;
  totalWords: number;
  take: Take;
  playing: boolean;
  controlRef: RefObject<PrompterControl | null>;
  onEnd(): void;
  onReached(count: number): void;
  onToggle(): void;
  onStep(direction: 1 | -1): void;
  onSpeed(delta: number): void;
  onFontSize(delta: number): void;
}

function useTimeLeft(totalMs: number, take: Take, control: PrompterControl): string {
  const measure = () => formatTimeLeft(remainingMs(totalMs, take.position, control.scrollable()));
  const [text, setText] = useState(measure);
  useEffect(() => {
    const refresh = () => setText(formatTimeLeft(remainingMs(totalMs, take.position, control.scrollable())));
    refresh();
    const timer = setInterval(refresh, timeLeftRefreshMs);
    return () => clearInterval(timer);
  }, [totalMs, take, control]);
  return text;
}

function Marker({ top, color }: { top: number; color: string }) {
  return (
    <div className="tp-marker" style={{ top, color }} aria-hidden="true">
      <span className="tp-marker-left" />
      <span className="tp-marker-line" />
      <span className="tp-marker-right" />
    </div>
  );
}

function Line({ line, previous }: { line: ScriptLine; previous?: ScriptLine }) {
  const startsParagraph = previous !== undefined && previous.paragraphIndex !== line.paragraphIndex;
  const className = line.kind === "heading" ? "tp-line tp-line-heading" : "tp-line";
  return (
    <p className={className} data-key={line.key} style={startsParagraph ? { marginTop: "0.7em" } : undefined}>
      {line.text}
    </p>
  );
}

export function PrompterBody(props: PrompterProps) {
  const { lines, settings, take } = props;
  const colors = themeColors[settings.theme];
  const scroll = usePrompterScroll({
    take,
    playing: props.playing,
    totalWords: props.totalWords,
    wordsPerMinute: settings.wordsPerMinute,
    lines,
    settings,
    onEnd: props.onEnd,
    onReached: props.onReached,
  });
  const { controlRef } = props;
  useEffect(() => {
    controlRef.current = scroll.control;
    return () => {
      controlRef.current = null;
    };
  }, [controlRef, scroll.control]);

  const timeLeft = useTimeLeft(readingTimeMs(props.totalWords, settings.wordsPerMinute), take, scroll.control);
  const padding = contentPadding(scroll.viewportHeight, settings.markerPosition);
  const flips = [settings.mirror ? "scaleX(-1)" : "", settings.flip ? "scaleY(-1)" : ""].join(" ").trim();
  const mask = settings.focusMode ? focusMask(settings.markerPosition) : undefined;
  const areaStyle: CSSProperties = {
    transform: flips || undefined,
    maskImage: mask,
    WebkitMaskImage: mask,
  };
  const columnStyle: CSSProperties = {
    maxWidth: `${settings.lineWidth}%`,
    fontSize: settings.fontSize,
    lineHeight: settings.lineHeight,
    textAlign: settings.align,
    color: colors.text,
    ["--tp-heading" as string]: colors.heading,
  };

  return (
    <div className="tp-prompter" style={{ background: prompterBackground(settings) }}>
      <div className="tp-stage">
        <div ref={scroll.area} className="tp-scroll" style={areaStyle} onScroll={scroll.onScroll}>
          <div style={{ paddingTop: padding.top, paddingBottom: padding.bottom }}>
            <div ref={scroll.column} className="tp-column" style={columnStyle}>
              {lines.map((line, index) => (
                <Line key={line.key} line={line} previous={lines[index - 1]} />
              ))}
            </div>
          </div>
        </div>
        <Marker top={settings.flip ? scroll.viewportHeight - padding.top : padding.top} color={colors.marker} />
      </div>
      <ControlBar
        autoScroll={settings.scrollMode === "auto"}
        playing={props.playing}
        wordsPerMinute={settings.wordsPerMinute}
        timeLeft={timeLeft}
        onToggle={props.onToggle}
        onStart={() => scroll.control.moveTo(0)}
        onBack={() => props.onStep(-1)}
        onForward={() => props.onStep(1)}
        onSlower={() => props.onSpeed(-5)}
        onFaster={() => props.onSpeed(5)}
        onSmaller={() => props.onFontSize(-2)}
        onLarger={() => props.onFontSize(2)}
      />
    </div>
  );
}
