import { useState } from "react";
import { onCountdownValue, useDesktopEvent } from "../../shell/events";
import { fragmentQuery, useTransparentPage } from "./fragmentQuery";
import "./helpers.css";

function initialNumber(): number | null {
  const text = fragmentQuery().get("n");
  const value = text === null ? NaN : Number(text);
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function CountdownView() {
  useTransparentPage();
  const [value, setValue] = useState(initialNumber);
  useDesktopEvent(onCountdownValue, (payload) =>
    setValue(typeof payload === "number" && Number.isFinite(payload) ? payload : null),
  );
  return (
    <main data-view="countdown" className="countdown">
      {value !== null && (
        // A new key for each new number restarts the pop; the same number keeps the element.
        <div key={value} className="countdown-disc" role="timer" aria-label={`Recording starts in ${value}`}>
          {value}
        </div>
      )}
    </main>
  );
}
