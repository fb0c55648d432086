import { activeLibraryName, activeOrganization, accountStatus, useAccount, webAppPage } from "../../lib/account/account";
import { useLiveQuery } from "../../lib/account/backendClient";
import { useOrgOnly } from "../../lib/account/orgOnly";
import { personalEntryShown, switcherShown } from "../../lib/account/organizations";
import { openUrl } from "../../shell/opener";
import { toast } from "../../shell/toast";
import { OrganizationSwitcher } from "./OrganizationSwitcher";

interface CloudVideo {
  _id: string;
  title?: string | null;
}

/** The active library's videos on Tovrenic, live: changes made elsewhere show without a reload. */
export function CloudVideoList() {
  const { value, error, unavailable } = useLiveQuery<CloudVideo[]>("videos:list");
  if (error) return <p className="settings-note">Could not read your videos on Tovrenic.</p>;
  if (value === undefined) return <p className="settings-note">{unavailable ?? "Loading your videos on Tovrenic…"}</p>;
  if (value.length === 0) return <p className="settings-note">No videos on Tovrenic yet.</p>;
  return (
    <ul className="cloud-video-list" aria-label="On Tovrenic">
      {value.map((video) => (
        <li key={video._id}>{video.title || "Untitled"}</li>
      ))}
    </ul>
  );
}

export async function openWebAppPage(base: string, path: string): Promise<void> {
  try {
    await openUrl(webAppPage(base, path));
  } catch {
    toast.error("Could not open the browser");
  }
}

export function LibrarySection() {
  const account = useAccount();
  const orgOnly = useOrgOnly();
  const view = account.view;
  const signedIn = accountStatus(account) === "signedIn";
  const active = activeOrganization(view);
  const webUrl = account.settings?.webUrl;
  const separate = switcherShown(view) && personalEntryShown(view, orgOnly);

  return (
    <>
      <h2>Library</h2>
      {signedIn ? (
        <>
          <div className="settings-block">
            <OrganizationSwitcher />
            <p className="settings-note">
              Uploads, SOPs and the workspace pages use {activeLibraryName(view)}.
              {separate && " Personal and organization libraries are separate."}
            </p>
            {active && webUrl && (
              <button type="button" className="settings-button" onClick={() => void openWebAppPage(webUrl, "/settings/organization")}>
                Manage organization
              </button>
            )}
          </div>
          <div className="settings-block">
            <h3>On Tovrenic</h3>
            <CloudVideoList />
          </div>
        </>
      ) : (
        <div className="settings-block">
          <p className="settings-note">Sign in to see your library on Tovrenic.</p>
        </div>
      )}
    </>
  );
}
