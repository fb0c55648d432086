// The screen of one guide on Tovrenic: the cloud gates, the guide's record read live, and the
// editor with the program as its host for images and text recognition.
import { useMemo, useRef, useState } from "react";
import { useBackend, useLiveQuery } from "../../lib/account/backendClient";
import { desktopGuideHost } from "../../lib/cloudGuides/host";
import { cloudGuideRecord, type CloudGuideRecord } from "../../lib/cloudGuides/records";
import { CloudGates, CloudLoadError } from "./CloudGate";
import { CloudGuideEditor } from "./CloudGuideEditor";
import "./cloudGuides.css";

interface Props {
  sopId: string;
  onLeave(): void;
}

export function CloudGuideScreen({ sopId, onLeave }: Props) {
  return (
    <section className="cloud-guide-screen" aria-label="Guide on Tovrenic">
      <CloudGates reason="to edit this guide">
        <GuideLoader sopId={sopId} onLeave={onLeave} />
      </CloudGates>
    </section>
  );
}

function GuideLoader({ sopId, onLeave }: Props) {
  const [attempt, setAttempt] = useState(0);
  return <LiveGuide key={attempt} sopId={sopId} onLeave={onLeave} onRetry={() => setAttempt((count) => count + 1)} />;
}

function LiveGuide({ sopId, onLeave, onRetry }: Props & { onRetry(): void }) {
  const backend = useBackend();
  const { value, error } = useLiveQuery<unknown>("sops:get", { sopId });
  const host = useMemo(() => desktopGuideHost(sopId), [sopId]);
  // The record the editor started from; a reload starts it again from the record of the moment.
  const [start, setStart] = useState<{ record: CloudGuideRecord; run: number } | null>(null);
  const live = value === undefined ? undefined : cloudGuideRecord(value);
  const latest = useRef(live);
  latest.current = live;

  if (error) return <CloudLoadError what="this guide" error={error} onRetry={onRetry} />;
  if (live === undefined || !backend)
    return (
      <div className="cloud-gate" role="status" aria-busy="true">
        <span className="cloud-spinner" aria-label="Loading the guide" />
      </div>
    );
  if (live === null)
    return (
      <div className="cloud-gate">
        <h3>Guide not found</h3>
        <p>It may have been deleted, or it belongs to another account.</p>
        <button type="button" onClick={onLeave}>
          All guides
        </button>
      </div>
    );
  // The editor starts again from the record as Tovrenic has it now.
  const reload = async () => {
    let record: CloudGuideRecord | null = null;
    try {
      record = cloudGuideRecord(await backend.client.query("sops:get", { sopId }));
    } catch {
      record = null;
    }
    setStart((current) => ({ record: record ?? latest.current ?? live, run: (current?.run ?? 0) + 1 }));
  };
  const begun = start ?? { record: live, run: 0 };
  if (!start) setStart(begun);
  return (
    <CloudGuideEditor
      key={begun.run}
      sopId={sopId}
      initial={begun.record}
      live={live}
      client={backend.client}
      host={host}
      onLeave={onLeave}
      onReload={() => void reload()}
    />
  );
}
