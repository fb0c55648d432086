import { useState } from "react";
import { Icon } from "../common/icons";
import { setMirroredPref } from "../../shell/capturePrefs";
import { errorText } from "../../shell/errorText";
import { revealItem } from "../../shell/opener";
import { readStored } from "../../shell/storage";
import { toast } from "../../shell/toast";
import { ChoiceRow } from "./ChoiceRow";

const MODE_KEY = "tovrenic-default-mode";
const RECORD_MODE_KEY = "tovrenic-default-record-mode";

const modeChoices = [
  ["record", "Video tools"],
  ["screenshot", "Screenshot tools"],
  ["last", "The last one used"],
] as const;

const recordModeChoices = [
  ["last", "The last one used"],
  ["studio", "Record in Studio Mode"],
  ["quick", "Record Video"],
  ["gif", "Record GIF"],
] as const;

// "video" is an older spelling of "record".
const shownMode = (stored: string | null) => (stored === "last" || stored === "screenshot" ? stored : "record");
const shownRecordMode = (stored: string | null) =>
  stored === "studio" || stored === "quick" || stored === "gif" ? stored : "last";

interface Props {
  libraryDir: string;
}

export function GeneralSection({ libraryDir }: Props) {
  const [mode, setMode] = useState(() => shownMode(readStored(MODE_KEY)));
  const [recordMode, setRecordMode] = useState(() => shownRecordMode(readStored(RECORD_MODE_KEY)));

  const chooseMode = (value: string) => {
    const chosen = shownMode(value);
    setMode(chosen);
    setMirroredPref(MODE_KEY, chosen);
  };
  const chooseRecordMode = (value: string) => {
    setRecordMode(shownRecordMode(value));
    setMirroredPref(RECORD_MODE_KEY, value);
  };

  return (
    <>
      <h2>General</h2>
      <div className="settings-block">
        <h3>Library</h3>
        <div className="settings-row">
          <span className="settings-path" title={libraryDir} data-library-dir="">
            {libraryDir}
          </span>
          <button
            type="button"
            className="settings-icon-button"
            title="Show in file manager"
            aria-label="Show in file manager"
            disabled={libraryDir === ""}
            onClick={() =>
              revealItem(libraryDir).catch((failure) =>
                toast.error(errorText(failure, "Could not show the library folder")),
              )
            }
          >
            <Icon name="folder" />
          </button>
        </div>
      </div>
      <div className="settings-block">
        <h3>Recorder bar</h3>
        <ChoiceRow
          id="default-mode"
          label="When Tovrenic opens, show"
          value={mode}
          choices={modeChoices}
          onChange={chooseMode}
        />
        <ChoiceRow
          id="default-record-mode"
          label="Record shortcut and highlighted button"
          value={recordMode}
          choices={recordModeChoices}
          onChange={chooseRecordMode}
        />
        <p className="settings-note">
          Switch views on the bar with Recording or Screenshot. The tray icon has the same choices.
        </p>
      </div>
    </>
  );
}
