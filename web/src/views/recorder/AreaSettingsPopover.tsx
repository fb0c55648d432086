import { useState } from "react";
import { desktopApi } from "../../shell/desktopApi";

const ratios = [
  { value: "free", label: "Free" },
  { value: "16:9", label: "16:9" },
  { value: "4:3", label: "4:3" },
  { value: "1:1", label: "1:1" },
];

/** The shape the area picker keeps while the user draws an area, shared through the area settings. */
export function AreaSettingsPopover() {
  const [ratio, setRatio] = useState(() => {
    const stored = desktopApi.getAreaState().aspectRatio;
    return typeof stored === "string" ? stored : "free";
  });
  const choose = (value: string) => {
    setRatio(value);
    desktopApi.setAreaSettings({ aspectRatio: value }).catch(() => {});
  };
  return (
    <div className="bar-popover" role="dialog" aria-label="Area settings">
      <div className="bar-segmented" role="radiogroup" aria-label="Aspect ratio">
        {ratios.map(({ value, label }) => (
          <button key={value} type="button" role="radio" aria-checked={ratio === value} onClick={() => choose(value)}>
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}
