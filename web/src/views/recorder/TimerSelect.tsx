import { timerButtonText, timerChoices, timerOptionText } from "../../lib/recorder/selfTimer";

export function TimerSelect({ label, value, onChange }: { label: string; value: number; onChange: (seconds: number) => void }) {
  return (
    <label className="bar-timer" title={label}>
      <span>{timerButtonText(value)}</span>
      <select aria-label={label} value={value} onChange={(event) => onChange(Number(event.target.value))}>
        {timerChoices(value).map((seconds) => (
          <option key={seconds} value={seconds}>
            {timerOptionText(seconds)}
          </option>
        ))}
      </select>
    </label>
  );
}
