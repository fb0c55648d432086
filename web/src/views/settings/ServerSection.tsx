import { useEffect, useRef, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { loadCloudSettings, saveCloudSettings, useAccount, type CloudSettings } from "../../lib/account/account";

export function ServerSection() {
  const { settings } = useAccount();
  const [webUrl, setWebUrl] = useState("");
  const [convexUrl, setConvexUrl] = useState("");
  const [busy, setBusy] = useState(false);
  // The addresses the fields were last filled with: while the user has not edited them, they
  // follow settings saved elsewhere (another window), so a later Save cannot put the old server back.
  const filled = useRef<{ webUrl: string; convexUrl: string } | null>(null);
  const fill = (next: CloudSettings) => {
    filled.current = { webUrl: next.webUrl, convexUrl: next.convexUrl };
    setWebUrl(next.webUrl);
    setConvexUrl(next.convexUrl);
  };

  useEffect(() => {
    loadCloudSettings().then(
      (loaded) => {
        if (loaded) fill(loaded);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const shown = filled.current;
    if (settings && shown && webUrl === shown.webUrl && convexUrl === shown.convexUrl) fill(settings);
    // Only a change of the saved addresses matters here, not each keystroke.
  }, [settings?.webUrl, settings?.convexUrl]);

  const organizations = settings?.organizations ?? false;

  const save = async () => {
    setBusy(true);
    const saved = await saveCloudSettings({ webUrl, convexUrl, organizations });
    if (saved) fill(saved);
    setBusy(false);
  };

  // Saves the stored addresses with the switch changed; the edited fields stay as they are.
  const toggleOrganizations = async () => {
    setBusy(true);
    try {
      const current = (await desktopApi.getSettings()) as CloudSettings;
      const on = !current.organizations;
      await saveCloudSettings({ ...current, organizations: on }, on ? "Organizations turned on" : "Organizations turned off");
    } catch {
      // The save shows its own error; a failed read leaves the switch as it was.
    }
    setBusy(false);
  };

  return (
    <>
      <h2>Server</h2>
      <div className="settings-block">
        <label className="settings-field">
          Tovrenic web address
          <input type="text" inputMode="url" spellCheck={false} value={webUrl} onChange={(event) => setWebUrl(event.target.value)} />
        </label>
        <label className="settings-field">
          Convex deployment URL
          <input type="text" inputMode="url" spellCheck={false} value={convexUrl} onChange={(event) => setConvexUrl(event.target.value)} />
        </label>
        <p className="settings-note">Must be the deployment that web address uses. Changing the web address signs you out.</p>
        <button type="button" className="settings-button" disabled={busy} onClick={() => void save()}>
          Save
        </button>
      </div>
      <div className="settings-block">
        <label className="settings-row">
          <span>Organizations</span>
          <input
            type="checkbox"
            role="switch"
            checked={organizations}
            disabled={busy}
            onChange={() => void toggleOrganizations()}
          />
        </label>
        <p className="settings-note">
          Switch between your Personal account and your Tovrenic organizations. Needs organizations turned on for the site.
        </p>
      </div>
    </>
  );
}
