import type { ReactNode } from "react";
import {
  settingRanges,
  type NumberSetting,
  type TeleprompterSettings,
} from "../../lib/teleprompter/settings";

type Change = (patch: Partial<TeleprompterSettings>) => void;

interface SliderProps {
  label: string;
  name: NumberSetting;
  settings: TeleprompterSettings;
  onChange: Change;
  shown: (value: number) => string;
}

function Slider({ label, name, settings, onChange, shown }: SliderProps) {
  const { min, max, step } = settingRanges[name];
  return (
    <label className="tp-field">
      <span className="tp-field-label">
        {label}
        <output>{shown(settings[name])}</output>
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={settings[name]}
        onChange={(event) => onChange({ [name]: Number(event.target.value) })}
      />
    </label>
  );
}

interface ChoiceProps<K extends keyof TeleprompterSettings> {
  label: string;
  name: K;
  options: readonly (readonly [TeleprompterSettings[K], string])[];
  settings: TeleprompterSettings;
  onChange: Change;
}

function Choice<K extends keyof TeleprompterSettings>({ label, name, options, settings, onChange }: ChoiceProps<K>) {
  return (
    <fieldset className="tp-field tp-choice">
      <legend className="tp-field-label">{label}</legend>
      <div className="tp-segments">
        {options.map(([value, text]) => (
          <label key={String(value)} className="tp-segment">
            <input
              type="radio"
              name={name}
              checked={settings[name] === value}
              onChange={() => onChange({ [name]: value } as Partial<TeleprompterSettings>)}
            />
            {text}
          </label>
        ))}
      </div>
    </fieldset>
  );
}

type SwitchSetting = "focusMode" | "mirror" | "flip";

function Switch({ label, name, settings, onChange }: { label: string; name: SwitchSetting; settings: TeleprompterSettings; onChange: Change }) {
  return (
    <label className="tp-switch">
      <input type="checkbox" role="switch" checked={settings[name]} onChange={(event) => onChange({ [name]: event.target.checked })} />
      {label}
    </label>
  );
}

const percent = (value: number) => `${Math.round(value * 100)}`;

export function SettingsForm({ settings, onChange }: { settings: TeleprompterSettings; onChange: Change }): ReactNode {
  const shared = { settings, onChange };
  return (
    <div className="tp-settings">
      <Choice label="Scrolling" name="scrollMode" options={[["auto", "Auto-scroll"], ["manual", "Manual"]]} {...shared} />
      <Slider label="Speed" name="wordsPerMinute" shown={(value) => `${value} words/min`} {...shared} />
      <Slider label="Text size" name="fontSize" shown={(value) => `${value}px`} {...shared} />
      <Slider label="Line width" name="lineWidth" shown={(value) => `${value}%`} {...shared} />
      <Slider label="Line spacing" name="lineHeight" shown={(value) => value.toFixed(2)} {...shared} />
      <Slider label="Reading marker" name="markerPosition" shown={(value) => `${percent(value)}% from top`} {...shared} />
      <Slider label="Background opacity" name="opacity" shown={(value) => `${percent(value)}%`} {...shared} />
      <Choice
        label="Theme"
        name="theme"
        options={[["dark", "Dark"], ["light", "Light"], ["contrast", "High contrast"]]}
        {...shared}
      />
      <Choice label="Align" name="align" options={[["left", "Left"], ["center", "Center"]]} {...shared} />
      <div className="tp-switches">
        <Switch label="Focus" name="focusMode" {...shared} />
        <Switch label="Mirror" name="mirror" {...shared} />
        <Switch label="Flip" name="flip" {...shared} />
      </div>
    </div>
  );
}
