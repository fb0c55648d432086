import { useEffect, useState } from "react";
import { exportFormatChoices } from "../../lib/export/formatOffer";
import type { ExportFormat, ExportQuality, ExportResolution } from "../../lib/export/renderEditedVideo";

const allFormats: ExportFormat[] = ["mp4", "mov", "webm"];

// The formats this engine can render, all three until it has answered.
export function useExportFormats(resolution: ExportResolution, quality: ExportQuality): ExportFormat[] {
  const [formats, setFormats] = useState<ExportFormat[]>(allFormats);
  useEffect(() => {
    let current = true;
    exportFormatChoices(resolution, quality)
      .then((offered) => current && setFormats(offered.length > 0 ? offered : allFormats))
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [resolution, quality]);
  return formats;
}
