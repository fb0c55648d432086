import { useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { ChoiceRow } from "./ChoiceRow";

export type StackCorner = "bottom-right" | "bottom-left";

export interface StackSettings {
  corner: StackCorner;
  autoDismissSeconds: number;
}

const fallback: StackSettings = {
  corner: "bottom-right",
  autoDismissSeconds: 0,
};

const cornerChoices: readonly (readonly [StackCorner, string])[] = [
  ["bottom-right", "Bottom-right corner"],
  ["bottom-left", "Bottom-left corner"],
];

const dismissChoices = [0, 10, 30, 60, 120] as const;

/** What the choice of closing unpinned cards after `seconds` reads. */
export function dismissLabel(seconds: number): string {
  if (seconds === 0) return "Never (close them yourself)";
  if (seconds < 60) return `After ${seconds} seconds`;
  const minutes = seconds / 60;
  return `After ${minutes}${seconds === 60 ? " minute" : " minutes"}`;
}

/** The offered times: the fixed ones, and the stored one among them when it is none of these. */
export function dismissOptions(stored: number): number[] {
  const fixed: number[] = [...dismissChoices];
  return fixed.includes(stored) ? fixed : [...fixed, stored].sort((a, b) => a - b);
}

/** The settings as the native side answers them; anything unusable reads as the defaults. */
function readSettings(reply: unknown): StackSettings {
  const { corner, autoDismissSeconds } = (reply ?? {}) as Record<string, unknown>;
  return {
    corner: corner === "bottom-left" ? "bottom-left" : "bottom-right",
    autoDismissSeconds:
      typeof autoDismissSeconds === "number" && Number.isInteger(autoDismissSeconds) && autoDismissSeconds >= 0
        ? autoDismissSeconds
        : 0,
  };
}

// Where the capture cards stack and when unpinned ones close by themselves. Both choices wait for
// the stored settings; every change is sent whole at once.
export function PreviewStackSection() {
  const [settings, setSettings] = useState<StackSettings | null>(null);

  useEffect(() => {
    let live = true;
    desktopApi.captureStackSettings().then(
      (reply) => live && setSettings(readSettings(reply)),
      () => live && setSettings(fallback),
    );
    return () => {
      live = false;
    };
  }, []);

  const change = (next: Partial<StackSettings>) => {
    if (!settings) return;
    const whole = { ...settings, ...next };
    setSettings(whole);
    desktopApi.saveCaptureStackSettings({ ...whole }).catch(() => {});
  };

  const shown = settings ?? fallback;
  return (
    <>
      <h2>Preview stack</h2>
      <ChoiceRow
        id="stack-corner"
        label="Show captures in the"
        value={shown.corner}
        choices={cornerChoices}
        disabled={!settings}
        onChange={(value) =>
          change({
            corner: value === "bottom-left" ? "bottom-left" : "bottom-right",
          })
        }
      />
      <ChoiceRow
        id="stack-auto-dismiss"
        label="Close unpinned cards"
        value={String(shown.autoDismissSeconds)}
        choices={dismissOptions(shown.autoDismissSeconds).map(
          (seconds) => [String(seconds), dismissLabel(seconds)] as const,
        )}
        disabled={!settings}
        onChange={(value) => change({ autoDismissSeconds: Number(value) })}
      />
      <p className="settings-note">
        Up to four screenshots and recordings stack in that corner of the display they came from. Hover a card for Copy
        and Save; its corners close, pin, edit and share it. Drag a card out to drop the file, or down to tuck the stack
        away.
      </p>
    </>
  );
}
