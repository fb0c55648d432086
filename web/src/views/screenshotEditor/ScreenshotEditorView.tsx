import { useEffect, useState } from "react";
import { errorText } from "../../shell/errorText";
import { fragmentQuery } from "../helpers/fragmentQuery";
import { ScreenshotEditor } from "./ScreenshotEditor";
import { openFailure, pageImaging, type Imaging } from "./imaging";
import { openScreenshot, type OpenedScreenshot } from "./openScreenshot";
import "./screenshotEditor.css";

type Opening = { state: "loading" } | { state: "failed"; error: string } | { state: "open"; screenshot: OpenedScreenshot };

export function ScreenshotEditorView({ imaging = pageImaging }: { imaging?: Imaging }) {
  const [path] = useState(() => fragmentQuery().get("path") ?? "");
  const [opening, setOpening] = useState<Opening>({ state: "loading" });

  useEffect(() => {
    let current = true;
    openScreenshot(path, imaging).then(
      (screenshot) => current && setOpening({ state: "open", screenshot }),
      (failure) => current && setOpening({ state: "failed", error: errorText(failure, openFailure) }),
    );
    return () => {
      current = false;
    };
  }, [path, imaging]);

  return (
    <main data-view="screenshot-editor" className="shot-editor">
      {opening.state === "loading" && <p className="shot-note">Opening…</p>}
      {opening.state === "failed" && (
        <p className="shot-note shot-error" role="alert">
          {opening.error}
        </p>
      )}
      {opening.state === "open" && <ScreenshotEditor path={path} screenshot={opening.screenshot} imaging={imaging} />}
    </main>
  );
}
