import { useEffect, useState } from "react";
import { errorText } from "../../shell/errorText";
import { toast } from "../../shell/toast";
import { aboutSummary } from "./updateStatus";
import { useUpdateStatus } from "./useUpdateStatus";
import "./update.css";
import { Icon } from "../common/icons";

export const aboutClockMs = 60_000;

const busyPhases = new Set(["checking", "downloading", "installing"]);

// The last section of the settings: the running version, the update state and its two actions.
export function AboutSection() {
  const { status, check, restart } = useUpdateStatus();
  const [checking, setChecking] = useState(false);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), aboutClockMs);
    return () => clearInterval(timer);
  }, []);

  const busy = checking || busyPhases.has(status.phase);
  const canRestart = status.phase === "ready" || status.phase === "restart_held";

  const checkNow = async () => {
    setChecking(true);
    try {
      const returned = await check();
      if (returned.phase === "up_to_date") toast.success("Tovrenic is up to date");
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      setChecking(false);
    }
  };

  return (
    <div className="about-section" data-about-section={status.phase}>
      <h2>About Tovrenic</h2>
      <div className="about-box">
        <div className="about-version" data-about-version="">
          Version {status.currentVersion === "" ? "—" : status.currentVersion}
        </div>
        <div className="about-summary" data-about-summary="">
          {aboutSummary(status, now)}
        </div>
      </div>
      {status.version !== null && status.notes !== null && (
        <div className="about-box about-notes" data-about-notes="">
          <div className="about-notes-title">What's new in {status.version}</div>
          <div className="about-notes-text">{status.notes}</div>
        </div>
      )}
      <div className="about-actions">
        {canRestart && (
          <button
            type="button"
            className="update-button"
            disabled={status.phase === "restart_held"}
            onClick={() => void restart()}
          >
            <Icon name="refresh" /> Restart to update
          </button>
        )}
        <button
          type="button"
          className="update-button outline"
          data-about-check=""
          disabled={!status.enabled || status.phase === "ready" || busy}
          onClick={() => void checkNow()}
        >
          <Icon name={busy ? "spinner" : "refresh"} spin={busy} className={busy ? "update-spinner" : undefined} />{" "}
          Check for updates
        </button>
      </div>
      {status.enabled && (
        <p className="about-footnote">
          Updates download in the background and install when Tovrenic restarts. A recording or capture is never
          interrupted.
        </p>
      )}
    </div>
  );
}
