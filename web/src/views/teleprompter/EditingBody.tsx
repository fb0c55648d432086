import { formatReadingTime, readingTimeMs } from "../../lib/teleprompter/reading";
import { maxScriptLength } from "../../lib/teleprompter/script";
import { splitModes, type SplitMode, type TeleprompterSettings } from "../../lib/teleprompter/settings";
import { SettingsForm } from "./SettingsForm";

const placeholder = ["# Intro", "Hi, I'm… Today I'll show you…", "", "# The demo", "First, open…"].join("\n");

const splitModeNames: Record<SplitMode, string> = {
  auto: "Auto",
  headings: "Headings",
  paragraphs: "Paragraphs",
  lines: "Lines",
};

interface EditingProps {
  script: string;
  totalWords: number;
  settings: TeleprompterSettings;
  onScript(script: string): void;
  onSettings(patch: Partial<TeleprompterSettings>): void;
}

export function EditingBody({ script, totalWords, settings, onScript, onSettings }: EditingProps) {
  const reading = formatReadingTime(readingTimeMs(totalWords, settings.wordsPerMinute));
  return (
    <div className="tp-editing">
      <textarea
        className="tp-script"
        aria-label="Script"
        rows={7}
        maxLength={maxScriptLength}
        placeholder={placeholder}
        autoFocus
        value={script}
        onChange={(event) => onScript(event.target.value)}
      />
      <div className="tp-script-notes">
        <span>
          Start a line with <code>#</code> for a section heading. Leave a blank line between paragraphs.
        </span>
        <span className="tp-count">
          {totalWords} words · about {reading} at {settings.wordsPerMinute} wpm
        </span>
      </div>
      <SettingsForm settings={settings} onChange={onSettings} />
      <label className="tp-field">
        <span className="tp-field-label">Checklist items</span>
        <select value={settings.splitMode} onChange={(event) => onSettings({ splitMode: event.target.value as SplitMode })}>
          {splitModes.map((mode) => (
            <option key={mode} value={mode}>
              {splitModeNames[mode]}
            </option>
          ))}
        </select>
      </label>
      <p className="tp-note">
        Scrolling starts when the recording starts and pauses with it. This window is never recorded. The script is
        saved with the recording, so the editor can add titles from it.
      </p>
    </div>
  );
}
