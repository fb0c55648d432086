import { useState, type ReactNode } from "react";
import { dragWindowFrom } from "../../shell/ownWindow";
import { visibleBanner } from "./updateStatus";
import { useUpdateStatus } from "./useUpdateStatus";
import "./update.css";
import { Icon } from "../common/icons";

interface Props {
  children?: ReactNode;
}

// Wraps a screen of the main window: the update strip above it while an update needs the user.
export function UpdateBanner({ children }: Props) {
  const { status, restart } = useUpdateStatus();
  // Forgotten when the page reloads, by design: the next start asks again.
  const [dismissedVersion, setDismissedVersion] = useState<string | null>(null);
  const banner = visibleBanner(status, dismissedVersion);
  return (
    <>
      {banner && (
        <div className="update-banner" role="status" data-update-banner={status.phase} onMouseDown={dragWindowFrom}>
          <Icon name="info" className="update-banner-icon" />
          <span className="update-banner-text">{banner.text}</span>
          {banner.restart && (
            <>
              <button type="button" className="update-button outline" onClick={() => void restart()}>
                <Icon name="refresh" /> Restart to update
              </button>
              <button
                type="button"
                className="update-banner-later"
                title="Later"
                aria-label="Later"
                onClick={() => setDismissedVersion(status.version)}
              >
                <Icon name="close" />
              </button>
            </>
          )}
        </div>
      )}
      {children}
    </>
  );
}
