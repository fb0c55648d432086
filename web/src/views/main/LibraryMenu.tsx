import { useEffect, useState } from "react";
import { activeLibraryName, useAccount } from "../../lib/account/account";
import { actOnOrgOnlySite, useOrgOnly } from "../../lib/account/orgOnly";
import { switcherShown } from "../../lib/account/organizations";
import { OrganizationSwitcher } from "../settings/OrganizationSwitcher";

/** The main window's library menu; on an org-only site it also takes the one automatic step. */
export function LibraryMenu() {
  const account = useAccount();
  const orgOnly = useOrgOnly();
  const [open, setOpen] = useState(false);
  const { orgOnly: isOrgOnly, mineKnown, defaultOrgId, personalHasContent } = orgOnly;
  useEffect(() => {
    void actOnOrgOnlySite({ orgOnly: isOrgOnly, mineKnown, defaultOrgId, personalHasContent });
  }, [isOrgOnly, mineKnown, defaultOrgId, personalHasContent, account.settings?.organizations, account.view?.signedIn]);

  if (!switcherShown(account.view)) return null;
  return (
    <div className="library-menu">
      <button type="button" aria-haspopup="true" aria-expanded={open} onClick={() => setOpen(!open)}>
        {activeLibraryName(account.view)}
      </button>
      {open && (
        <div className="library-menu-popup" onClick={() => setOpen(false)}>
          <OrganizationSwitcher label="Switch library" />
        </div>
      )}
    </div>
  );
}
