import { useState } from "react";
import {
  clampSeconds,
  customSecondsFrom,
  FIXED_SECONDS,
  readSelfTimer,
  writeSelfTimer,
  type SelfTimer,
  type SelfTimerKind,
} from "./selfTimer";

const rows: readonly (readonly [SelfTimerKind, string])[] = [
  ["record", "Before recording"],
  ["screenshot", "Before a screenshot"],
];

const fixedLabel = (seconds: number) => (seconds === 0 ? "Off" : `${seconds} s`);

export function SelfTimerSection() {
  const [timer, setTimer] = useState<SelfTimer>(readSelfTimer);
  const [custom, setCustom] = useState<Record<SelfTimerKind, boolean>>(() => ({
    record: !FIXED_SECONDS.includes(timer.record),
    screenshot: !FIXED_SECONDS.includes(timer.screenshot),
  }));

  const set = (kind: SelfTimerKind, seconds: number) => {
    const next = { ...timer, [kind]: clampSeconds(seconds) };
    setTimer(next);
    writeSelfTimer(next);
  };

  const choose = (kind: SelfTimerKind, choice: string) => {
    if (choice === "custom") {
      setCustom({ ...custom, [kind]: true });
      set(kind, customSecondsFrom(timer[kind]));
      return;
    }
    setCustom({ ...custom, [kind]: false });
    set(kind, Number(choice));
  };

  const type = (kind: SelfTimerKind, text: string) => {
    const value = Number.parseFloat(text);
    if (Number.isFinite(value)) set(kind, value);
  };

  return (
    <>
      <h2>Self-timer</h2>
      {rows.map(([kind, label]) => (
        <div key={kind} className="settings-row" data-self-timer={kind}>
          <label className="settings-row-label" htmlFor={`timer-${kind}`}>
            {label}
          </label>
          <select
            id={`timer-${kind}`}
            value={custom[kind] ? "custom" : String(timer[kind])}
            onChange={(event) => choose(kind, event.target.value)}
          >
            {FIXED_SECONDS.map((seconds) => (
              <option key={seconds} value={String(seconds)}>
                {fixedLabel(seconds)}
              </option>
            ))}
            <option value="custom">Custom…</option>
          </select>
          {custom[kind] && (
            <span className="settings-seconds">
              <input
                type="number"
                min={1}
                max={60}
                aria-label={`${label}, seconds`}
                value={timer[kind]}
                onChange={(event) => type(kind, event.target.value)}
              />
              s
            </span>
          )}
        </div>
      ))}
      <p className="settings-note">
        A countdown shows over what is being captured and is never in the capture. Click Record or Capture again, or
        press the shortcut again, to cancel it.
      </p>
    </>
  );
}
