import { useEffect, useState } from "react";

interface NumberProps {
  label: string;
  value: number;
  decimals: number;
  onCommit(value: number): void;
}

// A number that is taken when the field is left or Enter is pressed; text that is not a number
// puts the last value back.
export function NumberField({ label, value, decimals, onCommit }: NumberProps) {
  const shown = value.toFixed(decimals);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const commit = () => {
    const typed = Number(text.replace(",", "."));
    if (text.trim() === "" || !Number.isFinite(typed)) return setText(shown);
    if (typed.toFixed(decimals) === shown) return setText(shown);
    onCommit(typed);
  };
  return (
    <input
      className="number-field"
      aria-label={label}
      inputMode="decimal"
      value={text}
      onChange={(event) => setText(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit();
      }}
    />
  );
}

// A time in milliseconds, shown and typed in seconds.
export function TimeField({ label, valueMs, onCommit }: { label: string; valueMs: number; onCommit(ms: number): void }) {
  return <NumberField label={label} value={valueMs / 1000} decimals={2} onCommit={(seconds) => onCommit(Math.round(seconds * 1000))} />;
}
