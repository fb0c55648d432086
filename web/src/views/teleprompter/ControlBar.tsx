import type { ReactNode } from "react";
import { Icon } from "../common/icons";

interface ControlBarProps {
  autoScroll: boolean;
  playing: boolean;
  wordsPerMinute: number;
  timeLeft: string;
  onToggle(): void;
  onStart(): void;
  onBack(): void;
  onForward(): void;
  onSlower(): void;
  onFaster(): void;
  onSmaller(): void;
  onLarger(): void;
}

function ControlButton({ label, title, onClick, children }: { label: string; title?: string; onClick(): void; children: ReactNode }) {
  return (
    <button type="button" className="tp-control" aria-label={label} title={title ?? label} onClick={onClick}>
      {children}
    </button>
  );
}

export function ControlBar(props: ControlBarProps) {
  const toggle = props.playing ? "Pause scrolling" : "Start scrolling";
  return (
    <div className="tp-controls">
      {props.autoScroll && (
        <ControlButton label={toggle} title={`${toggle} (Space)`} onClick={props.onToggle}>
          <Icon name={props.playing ? "pause" : "play"} />
        </ControlButton>
      )}
      <ControlButton label="Back to the start" title="Back to the start (Home)" onClick={props.onStart}>
        <Icon name="skip-back" />
      </ControlButton>
      <ControlButton label="Back one line" title="Back one line (Up arrow)" onClick={props.onBack}>
        <Icon name="arrow-up" />
      </ControlButton>
      <ControlButton label="Forward one line" title="Forward one line (Down arrow)" onClick={props.onForward}>
        <Icon name="arrow-down" />
      </ControlButton>
      {props.autoScroll && (
        <div className="tp-control-group">
          <ControlButton label="Slower" title="Slower (Left arrow)" onClick={props.onSlower}>
            <Icon name="minus" />
          </ControlButton>
          <output className="tp-speed" aria-label="Scroll speed">
            {props.wordsPerMinute} wpm
          </output>
          <ControlButton label="Faster" title="Faster (Right arrow)" onClick={props.onFaster}>
            <Icon name="plus" />
          </ControlButton>
        </div>
      )}
      <div className="tp-control-group">
        <ControlButton label="Smaller text" onClick={props.onSmaller}>
          <span className="tp-glyph" data-glyph="A-" aria-hidden="true" />
        </ControlButton>
        <ControlButton label="Larger text" onClick={props.onLarger}>
          <span className="tp-glyph" data-glyph="A+" aria-hidden="true" />
        </ControlButton>
      </div>
      <span className="tp-time-left" title="Reading time left at this speed">
        {props.timeLeft}
      </span>
    </div>
  );
}
