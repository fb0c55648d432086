// The export's size measured from a render of a few stretches of the edit with the chosen
// settings, once the settings have stayed put for a moment; undefined until it is known.
import { useEffect, useState } from "react";
import { hasWebCodecs } from "../../lib/export/encoderConfig";
import { measuredExportBytes } from "../../lib/export/sizeProbe";
import type { RenderSources } from "../../lib/export/renderEditedVideo";
import { burnedInCaptions, type RenderSettings } from "./publishing";
import type { Session } from "./useEditorSession";

const settleMs = 800;

export function useMeasuredSize(active: boolean, session: Session, media: RenderSources, settings: RenderSettings): number | undefined {
  const [measured, setMeasured] = useState<{ key: string; bytes: number }>();
  const { edit, zooms } = session.document;
  const captions = burnedInCaptions(session);
  const durationMs = session.facts.durationMs;
  const key = JSON.stringify([media, settings, edit, zooms, captions, durationMs]);
  useEffect(() => {
    if (!active || !hasWebCodecs()) return;
    const abort = new AbortController();
    const timer = setTimeout(() => {
      measuredExportBytes({ sources: media, editState: edit, durationMs, zoomEffects: zooms, captions, ...settings, signal: abort.signal }).then(
        (bytes) => {
          if (!abort.signal.aborted && bytes > 0) setMeasured({ key, bytes });
        },
        // Without a measure the estimate from the bit rate asked stays.
        () => {},
      );
    }, settleMs);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
    // The key stands for everything the measure reads.
  }, [active, key]);
  return measured?.key === key ? measured.bytes : undefined;
}
