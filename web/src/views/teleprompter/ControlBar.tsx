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

function ControlButton({ label, title, onClick, children }: { label: string; title?: string; onClick(): void; children: string }) {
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
          {props.playing ? "❚❚" : "▶"}
        </ControlButton>
      )}
      <ControlButton label="Back to the start" title="Back to the start (Home)" onClick={props.onStart}>
        ⏮
      </ControlButton>
      <ControlButton label="Back one line" title="Back one line (Up arrow)" onClick={props.onBack}>
        ↑
      </ControlButton>
      <ControlButton label="Forward one line" title="Forward one line (Down arrow)" onClick={props.onForward}>
        ↓
      </ControlButton>
      {props.autoScroll && (
        <div className="tp-control-group">
          <ControlButton label="Slower" title="Slower (Left arrow)" onClick={props.onSlower}>
            −
          </ControlButton>
          <span className="tp-speed" aria-label="Scroll speed">
            {props.wordsPerMinute} wpm
          </span>
          <ControlButton label="Faster" title="Faster (Right arrow)" onClick={props.onFaster}>
            +
          </ControlButton>
        </div>
      )}
      <div className="tp-control-group">
        <ControlButton label="Smaller text" onClick={props.onSmaller}>
          A-
        </ControlButton>
        <ControlButton label="Larger text" onClick={props.onLarger}>
          A+
        </ControlButton>
      </div>
      <span className="tp-time-left" title="Reading time left at this speed">
        {props.timeLeft}
      </span>
    </div>
  );
}
